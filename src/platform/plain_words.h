// Standard error: the host's channel to a Linux user, apart from the console.
//
// Every line begins with the program's name and ": ", and says in plain words
// what happened, with host paths and the host's reasons.  A failed write to
// standard error is passed over: it never changes how a run ends.
#pragma once

#include <string>

#include "platform/dos_error.h"

namespace weft {

// The name that begins every line ("weft" unless set).
void plain_words_program(const char* name);
// Writes "<program>: " + words and a line end to standard error; while the
// words are kept, keeps them instead (the last one said).
void say(const std::string& words);
// Keeps what say is given instead of writing it, for a program that sums up
// a failure in a line of its own.
void plain_words_keep();
// The last words kept, or empty.
const std::string& plain_words_kept();

// Notes the errno that the file services just turned into `error`; the
// mapping from errno calls it, so the last failure's reason can be told.
void note_host_errno(int host_errno, DosError error);
// Forgets the last noted errno (at the start of a run).
void forget_host_errno();

// What a failure of the file services on `dos_path` with `error` means on
// the host: "<host path>: <reason>".  The reason comes from what the host
// shows of the path now (a missing directory, a directory, a read-only or
// empty file, an unmapped drive), else from the errno noted for that error,
// else from the program's own words for the error number.
std::string host_failure_words(const std::string& dos_path, DosError error);

// Why a drive letter is unmapped: "WEFT_DRIVE_E: /mnt/ram does not exist",
// or "drive E: is not mapped; set WEFT_DRIVE_E" when no variable names it.
std::string unmapped_drive_words(char letter);

// The name plain words give a file by: its host path, or the DOS path as
// given where no mapped drive holds it.
std::string host_name_for(const std::string& dos_path);

// The host's own words for an errno (strerror), as one short line.
std::string host_reason(int host_errno);

// The plain words for an error number that the program makes itself, with
// no errno behind it ("is not a dBASE table"); empty for an unknown number.
std::string own_words(int error);

}  // namespace weft
