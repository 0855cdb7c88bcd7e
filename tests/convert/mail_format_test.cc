// The mail forms of a message's fields: dates, addresses and names, folded
// and encoded header text, quoted-printable bodies and mboxrd quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/mail_body.h"
#include "convert/mail_header.h"

namespace weft::test {
namespace {

// The pivot lies between 68 and 69: 12/31/69 is in 1969, 01/01/68 in 2068. Date and time fall back
// separately, so 02/29/93 becomes the start of 1970 but keeps its 12:00:00. The asctime form pads
// the day to two columns, the RFC 5322 form does not.
TEST(MailDate, ReadsTheTableFormWithTheTablesPivot) {
  struct Case {
    const char* date;
    const char* time;
    const char* rfc5322;
    const char* asctime;
  };
  const Case cases[] = {
      {"03/10/92", "08:12:45", "Tue, 10 Mar 1992 08:12:45 -0000", "Tue Mar 10 08:12:45 1992"},
      {"12/31/69", "23:59:59", "Wed, 31 Dec 1969 23:59:59 -0000", "Wed Dec 31 23:59:59 1969"},
      {"01/01/68", "00:00:00", "Sun, 1 Jan 2068 00:00:00 -0000", "Sun Jan  1 00:00:00 2068"},
      {"02/29/00", "12:00:00", "Tue, 29 Feb 2000 12:00:00 -0000", "Tue Feb 29 12:00:00 2000"},
      // No calendar day, and no time of day: the start of 1970, midnight.
      {"02/29/93", "12:00:00", "Thu, 1 Jan 1970 12:00:00 -0000", "Thu Jan  1 12:00:00 1970"},
      {"13/01/92", "25:00:00", "Thu, 1 Jan 1970 00:00:00 -0000", "Thu Jan  1 00:00:00 1970"},
      {"  /  /  ", "", "Thu, 1 Jan 1970 00:00:00 -0000", "Thu Jan  1 00:00:00 1970"},
  };
  for (const Case& c : cases) {
    const MailDate d = mail_date(c.date, c.time);
    std::string rfc, asc;
    append_rfc5322_date(rfc, d);
    append_asctime_date(asc, d);
    EXPECT_EQ(rfc, c.rfc5322) << c.date << " " << c.time;
    EXPECT_EQ(asc, c.asctime) << c.date << " " << c.time;
  }
}

// A participant without an id has no address, so the name is written as an empty group, "All:;".
// The comma of an id turns into a dot, but "70000," would then end in a dot, so it is kept as it
// is in quotes. A plain name that looks like an encoded word must itself be encoded, or a mail
// reader would decode it.
TEST(MailAddress, NamesIdsAndDomains) {
  struct Case {
    const char* name;
    const char* id;
    const char* field;
  };
  const Case cases[] = {
      {"Ann Example", "70000,101", "To: Ann Example <70000.101@d.invalid>\n"},
      {"All", "", "To: All:;\n"},
      {"", "", "To: unknown:;\n"},
      {"", "70000,101", "To: 70000.101@d.invalid\n"},
      {"J. Smith", "7,1", "To: \"J. Smith\" <7.1@d.invalid>\n"},
      {"Eve \"x\" \\ y:", "70000,", "To: \"Eve \\\"x\\\" \\\\ y:\" <\"70000,\"@d.invalid>\n"},
      {"J\xC3\xB6rg", "1,2", "To: =?utf-8?q?J=C3=B6rg?= <1.2@d.invalid>\n"},
      {"a =?x?q?y?= b", "", "To: =?utf-8?q?a_=3D=3Fx=3Fq=3Fy=3F=3D_b?=:;\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_participant_field(out, "To", c.name, c.id, "d.invalid");
    EXPECT_EQ(out, c.field) << c.name;
  }
  // Letters are lowered and other signs dropped, so "My_Forum 2.x" gives myforum2x. "___" leaves
  // nothing, and the label goes away with its dot.
  EXPECT_EQ(default_domain("IBMCOM"), "ibmcom.forum.invalid");
  EXPECT_EQ(default_domain("My_Forum 2.x"), "myforum2x.forum.invalid");
  EXPECT_EQ(default_domain("___"), "forum.invalid");
  for (const char* good : {"a", "ibm.forum.invalid", "x-1.example"}) EXPECT_TRUE(valid_domain(good)) << good;
  for (const char* bad : {"", ".a", "a.", "a..b", "a b", "a_b", "a@b"}) EXPECT_FALSE(valid_domain(bad)) << bad;
  std::string id;
  // The section number comes from a two-character field, and its padding blank must not reach the
  // id.
  append_message_id(id, 412205, "0 ", "d.invalid");
  EXPECT_EQ(id, "<412205.S0@d.invalid>");
}

// Undoes the Q encoding of encoded words, and unfolds.
std::string decoded_words(std::string value) {
  std::string out;
  for (size_t at = value.find("=?utf-8?q?"); at != std::string::npos;
       at = value.find("=?utf-8?q?", at)) {
    // 10 is the length of "=?utf-8?q?". A question mark within the word is written =3F, so the
    // first "?=" is its end.
    const size_t end = value.find("?=", at + 10);
    for (size_t i = at + 10; i < end; ++i) {
      if (value[i] == '_') {
        out += ' ';
      } else if (value[i] == '=') {
        out += char(std::stoi(value.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += value[i];
      }
    }
    // What stands between two encoded words, the line break and blank of a fold, is skipped by the
    // next search and does not reach the result.
    at = end + 2;
  }
  return out;
}

std::vector<std::string> lines_in(const std::string& text) {
  std::vector<std::string> lines;
  // A newline at the end of the text adds no empty last line, while empty lines in between are
  // kept.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Folded and encoded fields keep their lines short and give back their text.
TEST(MailField, FoldsAndEncodesWithinTheLineLimits) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  words.pop_back();
  std::string accented;
  // Characters of two and three bytes make the folding meet many byte positions. The trailing
  // blank stays, so the encoded form has to carry it as well.
  for (int i = 0; i < 30; ++i) accented += "caf\xC3\xA9 \xE2\x82\xAC ";
  // Plain ASCII, but with no blank to fold at, so only encoding can keep its lines short.
  const std::string no_blank(1500, 'x');
  struct Case {
    std::string text;
    bool encoded;
    size_t widest;
  };
  // Lines with encoded words may be 76 wide, plain ones 78. The 9 for the empty text is the length
  // of "Subject: ".
  const Case cases[] = {{words, false, 78}, {accented, true, 76}, {no_blank, true, 76},
                        {"=?utf-8?q?x?=", true, 76}, {"", false, 9}};
  for (const Case& c : cases) {
    std::string out;
    append_text_field(out, "Subject", c.text);
    ASSERT_EQ(out.back(), '\n');
    for (const std::string& line : lines_in(out)) EXPECT_LE(line.size(), c.widest) << line;
    // Cuts off the 9 characters of "Subject: " and the final newline.
    std::string value = out.substr(9, out.size() - 10);
    if (c.text.empty()) value.clear();
    // Unfolding removes just the newlines. The blank that opens a continuation line belongs to the
    // text, so a fold that added or lost one would show in the comparison.
    for (size_t at; (at = value.find('\n')) != std::string::npos;) value.erase(at, 1);
    EXPECT_EQ(c.encoded ? decoded_words(value) : value, c.text) << out;
  }
}

// Undoes quoted-printable.
std::string decoded_qp(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An equals sign before a newline is a soft break and vanishes with it; before two hex digits
    // it stands for one byte. Other characters, hard newlines among them, pass through.
    if (text[i] != '=') {
      out += text[i];
    } else if (text[i + 1] == '\n') {
      ++i;
    } else {
      out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

TEST(MailBody, QuotedPrintableGivesBackEveryByteInShortLines) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  // The last case puts an equals sign after 75 characters: =3D would end at column 78, so the line
  // has to break before it, and the escape may not be split. The 80 blanks after it must wrap
  // without leaving a bare blank at a line's end.
  const std::string cases[] = {all, std::string(2000, 'y') + "\nend", "trailing blank \nand tab\t",
                               "a=b\n\n=\n", std::string(75, 'z') + "=" + std::string(80, ' ')};
  for (const std::string& text : cases) {
    std::string out;
    append_quoted_printable(out, text);
    for (const std::string& line : lines_in(out)) {
      EXPECT_LE(line.size(), 76u) << line;
      EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
      // Tabs fail this check as well, so they have to be escaped even in the middle of a line.
      for (char c : line) EXPECT_TRUE(c >= 32 && c < 127) << int(c);
    }
    EXPECT_EQ(decoded_qp(out), text);
  }
  // Either reason is enough by itself: control characters in a short line, or a line over 998
  // characters.
  EXPECT_TRUE(needs_quoted_printable({.controls = true, .longest_line = 10}));
  EXPECT_TRUE(needs_quoted_printable({.controls = false, .longest_line = 999}));
  EXPECT_FALSE(needs_quoted_printable({.controls = false, .longest_line = 998}));
}

// One more > goes before any line made of zero or more > and then "From ", so taking one away
// restores the text. The blank is part of the match: "Fromage" and a bare "From" stay as they are,
// and so does a line that starts with a blank.
TEST(MailBody, MboxrdQuotesEveryFromLineOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"From x\n", ">From x\n"},
      {">From x\n>>From y\n", ">>From x\n>>>From y\n"},
      {"a\nFrom \nFrom", "a\n>From \nFrom"},
      {" From x\nFromage\n>From", " From x\nFromage\n>From"},
  };
  for (const auto& [text, quoted] : cases) {
    std::string out;
    append_mboxrd(out, text);
    EXPECT_EQ(out, quoted) << text;
  }
}

}  // namespace
}  // namespace weft::test
