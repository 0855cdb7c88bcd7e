// Where weft-mbox puts its messages: an mboxrd file, standard output, or a
// maildir.
//
// An mbox file is written under a temporary name beside its final one and
// renamed into place when complete; the temporary goes at any end before
// that.  An existing file there is replaced only when it is empty or an
// mbox (it begins "From "); anything else is refused and left alone.
//
// A maildir gets cur/, new/ and tmp/ where it lacks them (an existing
// directory must be empty or a maildir).  Each message is written to tmp/
// under a name of its own and renamed into new/.  A run that fails takes
// back every message it delivered and the directories it made.
#pragma once

#include <string>
#include <string_view>

namespace weft {

enum class MailboxKind { kMboxFile, kStandardOutput, kMaildir };

// Checks the place `path` (absolute; unused for standard output) and makes
// what the writing needs.  `capture` is the capture's absolute path, never
// to be replaced.  Ends the run (kExitOutput) when the place is refused.
void mailbox_begin(MailboxKind kind, const std::string& path, const std::string& capture);

// The mbox text gathered so far; it reaches the file or standard output as
// it fills, once mailbox_flush_if_full sees it hold enough.
std::string& mailbox_buffer();
void mailbox_flush_if_full();

// Delivers one message to the maildir.
void maildir_deliver(std::string_view message);

// Completes the output: the rest of the text written, the file closed and
// renamed into place.  A failed write ends the run (kExitOutput).
void mailbox_finish();

}  // namespace weft
