#include "convert/mail_message.h"

#include <algorithm>
#include <vector>

#include "convert/mail_body.h"
#include "convert/mail_header.h"
#include "convert/mail_text.h"

namespace weft {
namespace {

// The From_ line's sender when a message names no identifier.
constexpr std::string_view kNoSender = "MAILER-DAEMON";
constexpr size_t kSubjectTagLength = 4;  // "Sb: "
constexpr std::string_view kEncodingField = "Content-Transfer-Encoding: ";

// A message above the current one in its thread.
struct Above {
  int32_t number;
  std::string section;
};

struct MailRun {
  std::string domain;
  std::vector<Above> chain;  // by level, the current message's thread
  std::string text;          // header text, decoded
  std::string references;
  std::string in_reply_to;
  std::string body;  // a body that goes quoted-printable
  std::string encoded;
};

MailRun g_mail;

// The subject as the line gives it: after the tag, and for a reply after
// the reply's "#N-" too.
std::string_view subject_text(const WalkedMessage& m) {
  std::string_view line = m.subject_line;
  line.remove_prefix(std::min(line.size(), kSubjectTagLength));
  if (m.parent != 0) {
    const size_t hyphen = line.find('-');
    if (hyphen != std::string_view::npos) line.remove_prefix(hyphen + 1);
  }
  return line;
}

const std::string& decoded_header(std::string_view bytes) {
  g_mail.text.clear();
  append_header_text(g_mail.text, bytes);
  return g_mail.text;
}

// Gathers In-Reply-To and References: the message `m` answers and all above
// it, its thread's first message's parent first.  Keeps the chain.
void refer_to_above(const WalkedMessage& m) {
  MailRun& r = g_mail;
  if (m.level >= 1 && size_t(m.level) - 1 <= r.chain.size()) r.chain.resize(size_t(m.level) - 1);
  r.references.clear();
  auto refer = [&](int32_t number, std::string_view section) {
    if (!r.references.empty()) r.references += ' ';
    r.in_reply_to.clear();
    append_message_id(r.in_reply_to, number, section, r.domain);
    r.references += r.in_reply_to;
  };
  if (r.chain.empty() && m.parent != 0) refer(m.parent, m.section_number);
  for (const Above& a : r.chain) refer(a.number, a.section);
  r.chain.push_back({m.number, m.section_number});
}

}  // namespace

void mail_messages_begin(const std::string& domain) {
  g_mail = MailRun();
  g_mail.domain = domain;
}

void append_mail(std::string& out, const WalkedMessage& m, MailForm form) {
  MailRun& r = g_mail;
  refer_to_above(m);
  const MailDate date = mail_date(m.date, m.time);
  const bool mbox = form == MailForm::kMboxrd;
  if (mbox) {
    out += "From ";
    out += m.from_id.empty() ? kNoSender : std::string_view(m.from_id);
    out += ' ';
    append_asctime_date(out, date);
    out += '\n';
  }
  out += "Message-ID: ";
  append_message_id(out, m.number, m.section_number, r.domain);
  out += "\nDate: ";
  append_rfc5322_date(out, date);
  out += '\n';
  append_participant_field(out, "From", decoded_header(m.from_name), m.from_id, r.domain);
  append_participant_field(out, "To", decoded_header(m.to_name), m.to_id, r.domain);
  append_text_field(out, "Subject", decoded_header(subject_text(m)));
  if (!r.references.empty()) {
    out += "In-Reply-To: ";
    out += r.in_reply_to;
    out += '\n';
    append_field(out, "References", r.references);
  }
  std::string_view section = m.section_number;
  while (!section.empty() && section.back() == ' ') section.remove_suffix(1);
  std::string& name = r.body;
  name.assign(section);
  name += '/';
  name += m.section_name;
  append_text_field(out, "X-Forum-Section", decoded_header(name));
  out += "X-Forum-Message: ";
  out += std::to_string(m.number);
  out += "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n";
  out += kEncodingField;

  // The body goes straight after an 8-bit encoding field; one that cannot
  // be sent so is taken back and sent quoted-printable.
  const size_t encoding_at = out.size();
  out += "8bit\n\n";
  const size_t body_at = out.size();
  const BodyFacts facts = append_body_text(out, m.body, mbox);
  if (needs_quoted_printable(facts)) {
    out.resize(encoding_at);
    out += "quoted-printable\n\n";
    r.body.clear();
    (void)append_body_text(r.body, m.body, false);
    r.encoded.clear();
    append_quoted_printable(r.encoded, r.body);
    if (mbox) {
      append_mboxrd(out, r.encoded);
    } else {
      out += r.encoded;
    }
  }
  if (out.size() > body_at) out += '\n';
}

}  // namespace weft
