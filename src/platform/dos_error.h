// DOS error numbers, the one status type of the platform layer.
#pragma once

namespace weft {

// A DOS error number; 0 means success.
using DosError = int;

inline constexpr DosError kDosOk = 0;
inline constexpr DosError kDosInvalidFunction = 1;
inline constexpr DosError kDosFileNotFound = 2;
inline constexpr DosError kDosPathNotFound = 3;
inline constexpr DosError kDosTooManyOpenFiles = 4;
inline constexpr DosError kDosAccessDenied = 5;
inline constexpr DosError kDosInvalidHandle = 6;
inline constexpr DosError kDosNotEnoughMemory = 8;
inline constexpr DosError kDosInvalidDrive = 15;
inline constexpr DosError kDosNoMoreFiles = 18;
// An exclusive create found the name taken.
inline constexpr DosError kDosFileExists = 80;
// Run-time numbers the program uses for its own failed operations.
inline constexpr DosError kDiskReadError = 100;
inline constexpr DosError kDiskWriteError = 101;
inline constexpr DosError kDiskWriteProtected = 150;
inline constexpr DosError kDiskSeekError = 156;
// A console write that fails ends the run with this number.
inline constexpr DosError kDeviceWriteFault = 160;
inline constexpr DosError kFileInUse = 162;
inline constexpr DosError kRangeCheckError = 201;
inline constexpr DosError kHeapOverflowError = 203;

// Maps a host errno value to the nearest DOS error number (the one table of
// that mapping in the program).
DosError dos_error_from_errno(int host_errno);
// The same mapping for a failed write: a host I/O error is a disk write error
// there instead of a read error.
DosError dos_write_error_from_errno(int host_errno);

}  // namespace weft
