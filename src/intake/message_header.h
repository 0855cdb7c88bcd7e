// The message header parser: one message per call, from the input scanner
// into the msgtable record buffer.
#pragma once

#include "run/text.h"

namespace weft {

// Clears the msgtable buffer and fills it from the next message; when no
// further message start exists, leaves the cleared buffer (blank current).
// Afterwards the scanner stands on the next message start or at its end.
void parse_message();
// Moves the scanner to the next message start ("#: " at a line start) or its end.
void find_message_start();
// DD-MMM-YY -> MM/DD/YY.
Text date_from_header(const Text& date);
// MM/DD/YY -> DD-Mon-YY.
Text date_to_header(const Text& date);

}  // namespace weft
