// Each message of the capture as a mail message: header fields that name
// it, its sender, its addressee and the messages it answers, and its body
// decoded.
//
// A message is named <NUMBER.SSECTION@DOMAIN>, so the same forum message
// has the same id in every capture of the forum under one domain.  A reply
// names, in In-Reply-To, the message it answers and, in References, every
// message from its thread's first on, and before them the message that
// first one answers where it answers one; those named need not be in the
// capture.
#pragma once

#include <string>

#include "engine/message_walk.h"

namespace weft {

// Starts the messages of a run under `domain`.
void mail_messages_begin(const std::string& domain);

enum class MailForm {
  kMboxrd,  // a From_ line first, the lines quoted as an mboxrd file holds them
  kPlain,   // the message alone, as a file of a maildir holds it
};

// Appends the mail message of `m` to `out`: header fields, an empty line
// and the body, lines ended by LF.
// REQUIRES: the messages are visited in walk order, with their bytes, and
// the decoder is open (mail_text_open).
void append_mail(std::string& out, const WalkedMessage& m, MailForm form);

}  // namespace weft
