// weft-mbox's entry point: a capture as a threaded mailbox for mail readers.
#include <string>
#include <vector>

#include "convert/command_options.h"
#include "convert/converter.h"
#include "convert/mail_header.h"
#include "convert/mail_message.h"
#include "convert/mail_text.h"
#include "convert/mailbox_out.h"
#include "engine/message_walk.h"
#include "platform/host_files.h"
#include "platform/process.h"

namespace weft {
namespace {

constexpr const char* kProgram = "weft-mbox";
constexpr const char* kVersion = "weft-mbox 1.0";
constexpr const char* kStandardOutputName = "-";

// The defaults told here are set elsewhere: kMailDefaultCharset, default_domain and the ".mbox" in
// run_mbox. A change to one of them needs a change to this text.
constexpr const char* kUsage =
    "usage: weft-mbox [-o FILE | --maildir DIR] [--domain NAME] [--charset NAME] CAPTURE\n"
    "\n"
    "Writes the capture CAPTURE (a .mes file, raw or threaded by weft) as an\n"
    "mboxrd mailbox, or a maildir, in weft's order, each reply naming the\n"
    "messages it answers so that mail readers thread it as weft does.\n"
    "\n"
    "  -o, --output FILE  the mbox file, - for standard output (default:\n"
    "                     CAPTURE's base name with .mbox, beside it)\n"
    "  --maildir DIR      write a maildir DIR instead\n"
    "  --domain NAME      the domain of addresses and message ids (default:\n"
    "                     CAPTURE's base name with .forum.invalid); give every\n"
    "                     capture of one forum the same one\n"
    "  --charset NAME     the capture's charset, any iconv name (default CP437)\n"
    "  -h, --help         this text\n"
    "  --version          the version\n";

// An empty output, maildir or domain means that none was given; run_mbox then picks the default.
struct MboxOptions {
  std::string output;
  std::string maildir;
  std::string domain;
  std::string charset = kMailDefaultCharset;
  std::string capture;
};

MboxOptions read_options(const std::vector<std::string>& params) {
  MboxOptions o;
  bool output_given = false;
  // The table points into `o`, so read_command_options fills the fields directly and returns the
  // capture's name.
  const ValuedOption options[] = {{"-o", "--output", &o.output, &output_given, false},
                                  {nullptr, "--maildir", &o.maildir, nullptr, false},
                                  {nullptr, "--domain", &o.domain, nullptr, false},
                                  {nullptr, "--charset", &o.charset, nullptr, false}};
  o.capture = read_command_options(params, options, kUsage, kVersion);
  if (output_given && !o.maildir.empty())
    usage_error("-o and --maildir name two outputs; give one");
  // An empty domain skips the check, since run_mbox puts default_domain in its place.
  if (!o.domain.empty() && !valid_domain(o.domain)) {
    usage_error("--domain " + o.domain +
                " is no host name (letters, digits and '-', parted by dots)");
  }
  return o;
}

void run_mbox() {
  const MboxOptions o = read_options(command_params());
  // Tried before the capture is opened or any output made, so an unknown charset ends the run with
  // nothing to undo.
  if (!mail_text_open(o.charset)) {
    converter_fail("unknown charset \"" + o.charset + "\" (iconv --list names those known)",
                   kExitUsage);
  }
  const Capture& capture = open_capture(o.capture);
  MailboxKind kind = MailboxKind::kMboxFile;
  std::string place;
  if (!o.maildir.empty()) {
    kind = MailboxKind::kMaildir;
    place = host_absolute(o.maildir);
  } else if (o.output == kStandardOutputName) {
    kind = MailboxKind::kStandardOutput;
  } else {
    // Without -o, a capture /a/forum.mes with the base "forum" goes to /a/forum.mbox, whatever the
    // working directory is. For standard output `place` stays empty.
    place = host_absolute(o.output.empty()
                              ? host_parent(capture.host_path) + "/" + capture.base + ".mbox"
                              : o.output);
  }
  mailbox_begin(kind, place, capture.host_path);
  // Must come before the walk: it empties the thread chain and sets the domain that append_mail
  // puts into each message id.
  mail_messages_begin(o.domain.empty() ? default_domain(capture.base) : o.domain);
  // Kept outside the callback so that its memory serves one maildir message after another.
  std::string message;
  walk_messages(WalkBytes::kYes, [kind, &message](const WalkedMessage& m) {
    if (kind == MailboxKind::kMaildir) {
      message.clear();
      append_mail(message, m, MailForm::kPlain);
      maildir_deliver(message);
      return;
    }
    // Messages of an mbox are parted by an empty line.
    std::string& out = mailbox_buffer();
    // Written straight into the shared buffer. append_mail may cut the buffer back to an earlier
    // size to redo a body as quoted-printable, so a flush has to wait until the message is
    // complete.
    append_mail(out, m, MailForm::kMboxrd);
    out += '\n';
    mailbox_flush_if_full();
  });
  close_capture();
  // Reached only after the whole walk, so a run that ends early leaves the output unpublished and
  // take_back removes its files.
  mailbox_finish();
  // The decoder has to stay open until the last append_mail, which reads names, subjects and
  // bodies through it.
  mail_text_close();
}

}  // namespace
}  // namespace weft

int main(int argc, char** argv) {
  return weft::converter_main(weft::kProgram, argc, argv, weft::run_mbox);
}
