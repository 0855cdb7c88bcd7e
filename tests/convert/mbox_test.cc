// weft-mbox run as a program: the sample's mbox as checked in, every message
// read back by Python's mail modules and by notmuch against weft's own
// output and thread table, hostile bodies and headers, and each failure as
// one line with nothing left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "convert/mbox_support.h"

namespace weft::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A message in code page 437 that no other message shares a word with.
const std::string kMunichWord = "M\xC3\xBCnchen";  // as UTF-8
std::string munich_message(const std::string& head) {
  return message_text({.head = head, .subject = "Gr\x81\xE1" "e",
                       .body = "Gr\x81\xE1" "e aus M\x81" "nchen, caf\x82 \x9B 5\xF8",
                       .from = "J\x94rg M\x81" "ller 70000,7"});
}

// A generated capture of several sections with every sixth message left
// out, so that many replies answer a message that is not in the capture
// and some answer one such message together; and the message above.
std::string thinned_capture(const ScratchDir& dir) {
  make_capture("--sections=4 --recaptures=30 --body-lines=1-4 3000", dir.file("gen.mes"), "5");
  const std::string whole = read_file(dir.file("gen.mes"));
  std::string kept;
  size_t at = 0;
  for (int i = 0; at < whole.size(); ++i) {
    size_t next = whole.find("\r\n#: ", at);
    next = next == std::string::npos ? whole.size() : next + 2;
    if (i == 0 || i % 6 != 0) kept += whole.substr(at, next - at);
    at = next;
  }
  return kept + munich_message("9000001 S2/Utilities");
}

// examples/sample.mbox is what weft-mbox writes for examples/sample.mes,
// to a file or to standard output; the capture is left as it was, and
// neither work files nor temporaries are left anywhere.
TEST(MboxSample, IsWhatWeftMboxWrites) {
  ScratchDir dir;
  ScratchDir tmp;
  put_sample(dir, "sample.mes");
  const MboxRun r = run_mbox(dir.path(), {"sample"}, tmp.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.file("sample.mbox")), source_file("examples/sample.mbox"))
      << "examples/sample.mbox differs from what weft-mbox writes; run make examples";
  EXPECT_EQ(read_file(dir.file("sample.mes")), source_file("examples/sample.mes"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"sample.mbox", "sample.mes"}));
  EXPECT_TRUE(names_in(tmp.path()).empty());

  const MboxRun to_stdout = run_mbox(dir.path(), {"-o", "-", "sample.mes"}, tmp.path());
  ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, source_file("examples/sample.mbox"));
  EXPECT_EQ(to_stdout.err, "");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"sample.mbox", "sample.mes"}));
}

// A second run replaces its own mbox whole; --domain names the ids and the
// addresses, and -o another file.
TEST(MboxSample, ReplacesItsOwnMboxAndTakesTheDomain) {
  ScratchDir dir;
  put_sample(dir, "sample.mes");
  write_file(dir.file("sample.mbox"), "From old\n");
  ASSERT_EQ(run_mbox(dir.path(), {"sample"}).exit_code, 0);
  EXPECT_EQ(read_file(dir.file("sample.mbox")), source_file("examples/sample.mbox"));
  const MboxRun r = run_mbox(dir.path(), {"--domain", "ibm.forum.example", "-o", "other", "sample"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string other = read_file(dir.file("other"));
  EXPECT_EQ(count_of(other, "forum.invalid"), 0u);
  EXPECT_EQ(count_of(other, "@ibm.forum.example>"),
            count_of(source_file("examples/sample.mbox"), "@sample.forum.invalid>"));
  EXPECT_EQ(count_of(other, "\nFrom 70000,"), 16u);
}

// Python's mailbox and email modules read every message back, as weft
// threads it: its place, ids, parents, names, subject, date and body, on
// the sample, the hostile capture and a generated one with missing parents.
TEST(MboxReadBack, PythonReadsEveryMessageAsWeftHasIt) {
  ScratchDir dir;
  put_sample(dir, "sample.mes");
  write_file(dir.file("thin.mes"), thinned_capture(dir));
  for (const char* name : {"sample", "thin"}) {
    SCOPED_TRACE(name);
    const std::string capture = std::string(name) + ".mes";
    const MboxRun r = run_mbox(dir.path(), {capture});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const WeftProducts weft = weft_products(dir, capture);
    std::string report;
    EXPECT_EQ(mail_check({"mbox", dir.file(std::string(name) + ".mbox"), weft.output, weft.table},
                         &report),
              0)
        << report;
  }
}

// Bodies and headers that try to break the mailbox: lines that begin
// "From " and ">From ", a sender's name that holds ':' and a CR, NUL bytes
// and a lone CR, a line of 2,000 bytes, a subject of 200 characters, code
// page 437 text; and a capture that ends in Ctrl-Z.
std::string hostile_capture() {
  std::string subject;
  for (int i = 0; subject.size() < 200; ++i) subject += "word" + std::to_string(100 + i) + " ";
  subject.resize(200);
  std::string nul = "NUL[";
  nul += '\0';
  nul += "] and a lone CR[\r] too";
  return message_text({.head = "5001 S2/Hostile", .subject = "From lines",
                       .body = "From the start\r\n>From quoted\r\n>>From twice\r\nFromage\r\n From inside"}) +
         message_text({.head = "5002 S2/Hostile", .subject = "#5001-From lines", .body = nul,
                        .from = "Eve: \rInjected: yes 70000,666"}) +
         message_text({.head = "5003 S2/Hostile", .subject = "#5001-" + subject,
                       .body = std::string(2000, 'x') + "\r\nshort line"}) +
         munich_message("5004 S2/Hostile") + "\x1a";
}

TEST(MboxHostile, BodiesAndHeadersStayInsideTheirMessage) {
  ScratchDir dir;
  write_file(dir.file("evil.mes"), hostile_capture());
  const MboxRun r = run_mbox(dir.path(), {"evil"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("evil.mes")), hostile_capture());
  const std::string mbox = read_file(dir.file("evil.mbox"));
  const std::vector<std::string> lines = lines_of(mbox);
  size_t messages = 0;
  for (const std::string& line : lines) {
    messages += line.rfind("From ", 0) == 0;
    EXPECT_LE(line.size(), 78u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\0'), std::string::npos);
    EXPECT_NE(line.rfind("Injected:", 0), 0u) << "a header field came out of a name";
  }
  EXPECT_EQ(messages, 4u);
  EXPECT_NE(mbox.find("\n\n>From the start\n>>From quoted\n>>>From twice\nFromage\n From inside\n"),
            std::string::npos);
  EXPECT_NE(mbox.find("\nFrom: \"Eve:  Injected: yes\" <70000.666@evil.forum.invalid>\n"),
            std::string::npos);
  EXPECT_NE(mbox.find("quoted-printable\n\nNUL[=00] and a lone CR[=0D] too\n"), std::string::npos);
  EXPECT_NE(mbox.find("\nSubject: word100 word101"), std::string::npos);
  EXPECT_NE(mbox.find("Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\n"), std::string::npos);
  EXPECT_NE(mbox.find("\n\nGr\xC3\xBC\xC3\x9F" "e aus " + kMunichWord + ", caf\xC3\xA9 \xC2\xA2 5\xC2\xB0\n"),
            std::string::npos);

  // Python reads each back whole: the quoting undone, the long line and the
  // control bytes decoded, the subject unfolded.
  const WeftProducts weft = weft_products(dir, "evil.mes");
  std::string report;
  EXPECT_EQ(mail_check({"mbox", dir.file("evil.mbox"), weft.output, weft.table}, &report), 0)
      << report;

  // A maildir's messages are files of their own: no From_ line, no quoting.
  ASSERT_EQ(run_mbox(dir.path(), {"--maildir", "M", "evil"}).exit_code, 0);
  std::string bodies;
  for (const std::string& name : names_in(dir.file("M/new"))) {
    const std::string text = read_file(dir.file("M/new/" + name));
    EXPECT_EQ(text.rfind("Message-ID: <", 0), 0u) << name;
    bodies += text;
  }
  EXPECT_NE(bodies.find("\n\nFrom the start\n>From quoted\n>>From twice\n"), std::string::npos);
}

// A real mail reader's index over the maildir: every message, weft's
// threads less those that share a missing parent, each message under its
// parent, and a word of code page 437 text found in its body.
TEST(MboxNotmuch, IndexesTheMaildirAsWeftThreadsIt) {
  REQUIRE_TOOL("notmuch", "notmuch");
  ScratchDir dir;
  write_file(dir.file("thin.mes"), thinned_capture(dir));
  const MboxRun r = run_mbox(dir.path(), {"--maildir", "M", "thin"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(names_in(dir.file("M")), (std::vector<std::string>{"cur", "new", "tmp"}));
  EXPECT_TRUE(names_in(dir.file("M/tmp")).empty());
  EXPECT_TRUE(names_in(dir.file("M/cur")).empty());
  struct stat st;
  ASSERT_EQ(stat(dir.file("M").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const WeftProducts weft = weft_products(dir, "thin.mes");
  std::string report;
  ASSERT_EQ(mail_check({"notmuch", dir.file("M"), weft.output, weft.table, kMunichWord, "9000001"},
                       &report),
            0)
      << report;
  // The capture has replies that share a missing parent: notmuch joins them.
  int messages = 0, threads = 0, wefts = 0;
  ASSERT_EQ(std::sscanf(report.c_str(), "notmuch: %d messages, %d threads (%d", &messages, &threads,
                        &wefts),
            3)
      << report;
  EXPECT_EQ(size_t(messages), names_in(dir.file("M/new")).size());
  EXPECT_LT(threads, wefts);
  EXPECT_GT(messages, 2000);
}

// Each failure: its exit code, one line on standard error that names it,
// and nothing left: no mbox, no temporary, no work directory, no maildir
// part that was not there before.
TEST(MboxFailures, EachIsOneLineAndLeavesNothing) {
  struct Case {
    const char* name;
    void (*make)(const ScratchDir& dir);
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  auto sample = [](const ScratchDir& d) { put_sample(d); };
  const Case cases[] = {
      {"missing", [](const ScratchDir&) {}, {"nothere"}, 1, "nothere: no such capture (nor nothere.mes)"},
      {"no header", [](const ScratchDir& d) { write_file(d.file("x.mes"), "just text\r\n"); }, {"x"}, 1,
       "not a capture: no message header in it"},
      {"unknown charset", sample, {"--charset", "NO-SUCH-SET", "x"}, 2, "unknown charset \"NO-SUCH-SET\""},
      {"unknown option", sample, {"--colour", "x"}, 2, "unknown option --colour"},
      {"two outputs", sample, {"-o", "a", "--maildir", "b", "x"}, 2, "-o and --maildir name two outputs"},
      {"bad domain", sample, {"--domain", "a..b", "x"}, 2, "--domain a..b is no host name"},
      {"no capture", [](const ScratchDir&) {}, {}, 2, "no capture named"},
      {"not writable",
       [](const ScratchDir& d) {
         put_sample(d);
         write_file(d.file("plain"), "a file");
       },
       {"-o", "plain/box", "x"}, 3, "box: cannot write there: Not a directory"},
      {"not an mbox",
       [](const ScratchDir& d) {
         put_sample(d);
         write_file(d.file("x.mbox"), "keep me");
       },
       {"x"}, 3, "x.mbox: not an mbox"},
      {"the capture itself", sample, {"-o", "x.mes", "x"}, 3, "is the capture itself"},
      {"a directory", [](const ScratchDir& d) {
         put_sample(d);
         mkdir(d.file("x.mbox").c_str(), 0755);
       },
       {"x"}, 3, "x.mbox: is a directory"},
      {"not a maildir",
       [](const ScratchDir& d) {
         put_sample(d);
         mkdir(d.file("M").c_str(), 0755);
         write_file(d.file("M/mine.txt"), "keep me");
       },
       {"--maildir", "M", "x"}, 3, "M: not a maildir"},
      {"maildir in a file",
       [](const ScratchDir& d) {
         put_sample(d);
         write_file(d.file("plain"), "a file");
       },
       {"--maildir", "plain/M", "x"}, 3, "plain/M: cannot make it: Not a directory"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ScratchDir tmp;
    c.make(dir);
    const std::vector<std::string> before = names_in(dir.path());
    const MboxRun r = run_mbox(dir.path(), c.args, tmp.path());
    expect_one_failure_line(c.name, "weft-mbox", r.exit_code, r.err, c.code, c.says);
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(names_in(dir.path()), before) << c.name;
    EXPECT_TRUE(names_in(tmp.path()).empty()) << c.name;
    if (file_exists(dir.file("M"))) {
      EXPECT_EQ(names_in(dir.file("M")), std::vector<std::string>{"mine.txt"}) << c.name;
    }
  }

  // With standard output closed, -o - has nowhere to write.
  ScratchDir dir;
  put_sample(dir);
  const MboxRun r = run_mbox(dir.path(), {"-o", "-", "x"}, "", true);
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find("standard output: it is closed"), std::string::npos) << r.err;
}

// A disk that fills while the messages are written (a file may grow to
// 100,000 bytes, and the last message is larger): the mbox's temporary
// goes, and a maildir gets back every message of the run and loses the
// parts the run made, while what was there stays.
TEST(MboxFailures, DiskFullLeavesNothingOfTheRun) {
  std::string capture;
  for (int i = 0; i < 6; ++i) {
    capture += message_text({.head = std::to_string(7001 + i) + " S1/Big",
                             .subject = i == 0 ? "Long" : "#7001-Long",
                             .size = size_t(i < 5 ? 30000 : 120000)});
  }
  const std::vector<std::string> cases[] = {{"x"}, {"--maildir", "M", "x"}, {"--maildir", "old", "x"}};
  for (const std::vector<std::string>& args : cases) {
    ScratchDir dir;
    ScratchDir tmp;
    write_file(dir.file("x.mes"), capture);
    mkdir(dir.file("old").c_str(), 0700);
    for (const char* part : {"cur", "new", "tmp"}) mkdir(dir.file(std::string("old/") + part).c_str(), 0700);
    write_file(dir.file("old/new/1.earlier"), "Message-ID: <earlier@x>\n\nkept\n");
    MboxRun r;
    {
      FileSizeLimit limit(100000);
      ASSERT_TRUE(limit.in_force());
      r = run_mbox(dir.path(), args, tmp.path());
    }
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
    EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"old", "x.mes"}));
    EXPECT_EQ(names_in(dir.file("old/new")), std::vector<std::string>{"1.earlier"});
    EXPECT_TRUE(names_in(dir.file("old/tmp")).empty());
    EXPECT_TRUE(names_in(tmp.path()).empty());
  }
}

// The man page renders cleanly and tells of every option the usage names.
TEST(MboxDocs, ManPageRendersAndNamesEveryOption) {
  const MboxRun help = run_mbox(WEFT_SOURCE_DIR, {"--help"});
  ASSERT_EQ(help.exit_code, 0) << help.err;
  const std::string page = source_file("weft-mbox.1");
  for (const char* option : {"-o", "--output", "--maildir", "--domain", "--charset", "--help",
                             "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
    std::string escaped;
    for (char c : std::string(option)) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(escaped), std::string::npos) << option << " is not in weft-mbox.1";
  }
  REQUIRE_TOOL("groff", "groff-base");
  std::string out;
  EXPECT_EQ(shell("groff -man -ww -z '" + std::string(WEFT_SOURCE_DIR) + "/weft-mbox.1' 2>&1", &out), 0);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace weft::test
