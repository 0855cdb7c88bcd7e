// Shared set-up of the fuzz targets: a scratch directory seen as drive D:,
// the console captured so that reports go nowhere, and one run-end guard.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/process.h"

namespace weft::fuzz {

// Makes the scratch drive on the first call; returns its host directory.  The
// working directory stays where it is: libFuzzer reads its corpus through it.
inline const std::string& scratch_drive() {
  static std::string dir = [] {
    char pattern[] = "/tmp/weft-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) abort();
    setenv("WEFT_DRIVE_D", made, 1);
    setenv("TZ", "UTC", 1);
    setenv("SOURCE_DATE_EPOCH", "731495102", 1);
    dos_init_drives();
    console_open();
    console_capture_begin();
    return std::string(made);
  }();
  return dir;
}

// Writes bytes to a file of the scratch drive by its host name.
inline void put_file(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(scratch_drive() + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Runs `body` as a run does: an end of the run (a report of the layers) is a
// normal outcome for hostile input; the exit steps run and the console text
// is dropped.
inline void guarded(void (*body)()) {
  (void)run_guarded(body);
  (void)console_capture_end();
  console_capture_begin();
}

// Crashes when a run left one of its files open.
inline void require_no_open_files() {
  if (dos_open_handle_count() != 0) {
    fprintf(stderr, "a run left %d files open\n", dos_open_handle_count());
    abort();
  }
}

}  // namespace weft::fuzz
