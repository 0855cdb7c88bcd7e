/*
 * Turns host errno values into DOS error numbers by searching one constant table, and adjusts that
 * result for failed writes; the errno comes in as an argument, so no state is kept between calls.
 */
#include "platform/dos_error.h"

#include <cerrno>

namespace weft {
namespace {

// Host errno values and the DOS error numbers nearest to them.
struct ErrnoMapping {
  int host_errno;
  DosError dos;
};

// Several errno values share one DOS number, so the mapping cannot be reversed.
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
  // The first match wins, so a second row for the same errno would have no effect.
  for (const ErrnoMapping& m : kErrnoTable) {
    if (m.host_errno == host_errno) return m.dos;
  }
  return kUnlistedErrno;
}

DosError dos_write_error_from_errno(int host_errno) {
  DosError error = dos_error_from_errno(host_errno);
  // EIO and EOVERFLOW both map to 100 and become 101 here; other results pass through, so EROFS
  // stays 150 and 0 stays success.
  return error == kDiskReadError ? kDiskWriteError : error;
}

}  // namespace weft
