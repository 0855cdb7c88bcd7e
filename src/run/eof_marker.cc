#include "run/eof_marker.h"

#include <cstdint>

#include "base/fatal_report.h"
#include "intake/input_scanner.h"
#include "platform/console.h"
#include "platform/dos_file.h"

namespace weft {
namespace {

inline constexpr uint8_t kBlank = 0x20;

// Closes a handle on the way to a report; the run ends anyway.
void close_quietly(FileHandle handle) { (void)dos_close(handle); }

}  // namespace

void check_eof_marker() {
  const Text name = scanner::full_name(*the_scanner);
  const int64_t last = static_cast<int64_t>(scanner::file_size(*the_scanner)) - 1;

  // The file is read first and opened for writing only to remove a marker,
  // so an input that may not be changed is threaded unless it ends in one.
  FileHandle handle = kNoHandle;
  if (io_failed(dos_open(name, OpenMode::kRead, &handle))) {
    FatalReport(";problem opening " + name + " to check for Ctrl-Z;# : $", 1, {name, {}});
  }

  // An empty file has no last byte: that read counts as a failed one.
  uint8_t byte = 0;
  DosError err = last < 0 ? kDiskReadError : dos_seek(handle, last);
  if (err == kDosOk) {
    size_t got = 0;
    err = dos_read(handle, &byte, 1, &got);
    if (err == kDosOk && got != 1) err = kDiskReadError;
  }
  if (io_failed(err)) {
    close_quietly(handle);
    FatalReport(";problem reading last byte of " + name + ";# : $", 1, {name, {}});
  }

  if (byte == kEndOfFileMarker) {
    err = dos_close(handle);
    if (err != kDosOk) fail_operation(err, "close", name);
    if (io_failed(dos_open(name, OpenMode::kReadWrite, &handle))) {
      FatalReport(";problem opening " + name + " to check for Ctrl-Z;# : $", 1, {name, {}});
    }
    console_line("EOF marker found and removed");
    err = dos_seek(handle, last);
    if (err == kDosOk) {
      size_t put = 0;
      err = dos_write(handle, &kBlank, 1, &put);
      if (err == kDosOk && put != 1) err = kDiskWriteError;
    }
    if (io_failed(err)) {
      close_quietly(handle);
      FatalReport(";problem writing last byte of " + name + ";# : $", 1, {name, {}});
    }
  }

  err = dos_close(handle);
  if (err != kDosOk) fail_operation(err, "close", name);
}

}  // namespace weft
