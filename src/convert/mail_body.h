// A message body as mail carries it, and a message as an mboxrd file holds
// it.
//
// A body is sent as it is ("8bit") unless it holds a control byte (NUL, a
// lone CR, ...) or a line longer than mail allows (998 bytes), which 8-bit
// text may not (RFC 2045); such a body is sent quoted-printable, which
// gives back every byte.
//
// An mboxrd file parts messages by lines that begin "From ": each line of a
// message that begins with any number of '>' and then "From " gets one more
// '>', which a reader takes off again.
#pragma once

#include <string>
#include <string_view>

#include "convert/mail_text.h"

namespace weft {

// Whether a body with these facts must be sent quoted-printable.
bool needs_quoted_printable(const BodyFacts& facts);

// Appends `text` (lines parted by LF) quoted-printable (RFC 2045): every
// byte outside printable ASCII, '=' and a blank or tab that ends a line as
// "=XX", and lines kept to 76 characters by soft line breaks.  Each LF stays
// a line end.
void append_quoted_printable(std::string& out, std::string_view text);

// Appends `text` with the mboxrd quoting of its lines.
void append_mboxrd(std::string& out, std::string_view text);

}  // namespace weft
