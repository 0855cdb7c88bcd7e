/*
 * Translates host errno values into the DOS error numbers the platform layer returns. A lookup
 * scans a small table in order and falls back to access denied. Each translation is also handed to
 * note_host_errno with the number chosen, so the host's reason is noted beside it. Failed writes
 * go through the same table and then have one result adjusted.
 */
#include "platform/dos_error.h"

#include <cerrno>

#include "platform/plain_words.h"

namespace weft {
namespace {

// Host errno values and the DOS error numbers nearest to them.
struct ErrnoMapping {
  int host_errno;
  DosError dos;
};

constexpr ErrnoMapping kErrnoTable[] = {
    {0, kDosOk},
    {ENOENT, kDosFileNotFound},
    {ENOTDIR, kDosPathNotFound},
    {ENAMETOOLONG, kDosPathNotFound},
    {ELOOP, kDosPathNotFound},
    {EMFILE, kDosTooManyOpenFiles},
    {ENFILE, kDosTooManyOpenFiles},
    {EACCES, kDosAccessDenied},
    {EPERM, kDosAccessDenied},
    {EISDIR, kDosAccessDenied},
    {EEXIST, kDosAccessDenied},
    {EBADF, kDosInvalidHandle},
    {ENOMEM, kDosNotEnoughMemory},
    {ENODEV, kDosInvalidDrive},
    {ENXIO, kDosInvalidDrive},
    {EINVAL, kDosInvalidFunction},
    {ESPIPE, kDiskSeekError},
    {EIO, kDiskReadError},
    {EOVERFLOW, kDiskReadError},
    {ENOSPC, kDiskWriteError},
    {EFBIG, kDiskWriteError},
    {EDQUOT, kDiskWriteError},
    {EPIPE, kDeviceWriteFault},
    {EROFS, kDiskWriteProtected},
    {ETXTBSY, kFileInUse},
    {EBUSY, kFileInUse},
    {EAGAIN, kFileInUse},
};

// Any errno not in the table is refused access: the caller cannot do more.
constexpr DosError kUnlistedErrno = kDosAccessDenied;

}  // namespace

DosError dos_error_from_errno(int host_errno) {
  DosError error = kUnlistedErrno;
  for (const ErrnoMapping& m : kErrnoTable) {
    if (m.host_errno == host_errno) {
      error = m.dos;
      break;
    }
  }
  note_host_errno(host_errno, error);
  return error;
}

DosError dos_write_error_from_errno(int host_errno) {
  DosError error = dos_error_from_errno(host_errno);
  // EIO and EOVERFLOW come out of the table as 100 and become 101 here; ENOSPC is already 101, and
  // EROFS stays 150.
  if (error == kDiskReadError) error = kDiskWriteError;
  // The call above noted this errno with the unadjusted number, so it is noted again with the
  // final one.
  note_host_errno(host_errno, error);
  return error;
}

}  // namespace weft
