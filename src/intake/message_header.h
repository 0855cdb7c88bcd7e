// The message header parser: one message per call, from the input scanner
// into the msgtable record buffer.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "platform/dos_file.h"
#include "worktables/work_tables.h"

namespace weft {

// Clears the msgtable buffer and fills it from the next message; when no
// further message start exists, leaves the cleared buffer (blank current).
// Afterwards the scanner stands on the next message start or at its end.
void parse_message();
// DD-MMM-YY -> MM/DD/YY.
Text date_from_header(const Text& date);
// MM/DD/YY -> DD-Mon-YY.
Text date_to_header(const Text& date);

// Given the offset of a message start in the open input file, returns the
// offset of the next message start, or file_size when there is none, found by
// the very moves parse_message makes; so file_ptr + msg_size for every
// message the parser reads (capped at file_size).  Reads through `input` by
// position and leaves its position, the scanner and the tables alone.
int64_t find_message_end(FileHandle input, int64_t file_ptr, int64_t file_size);

// Where the parts of one message lie in its bytes, found by the moves of
// parse_message: the subject line (tag included, line end not) and the body,
// which begins after the recipient's line and the line ends that follow it.
struct MessageLayout {
  size_t subject_begin = 0;
  size_t subject_end = 0;
  size_t body_begin = 0;
};
// REQUIRES: `message` begins at a message start.  Offsets past the bytes
// are cut to their end.
MessageLayout message_layout(std::string_view message);

}  // namespace weft
