#include "convert/mail_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/charset.h"

namespace weft {
namespace {

constexpr uint8_t kTab = 9;
constexpr uint8_t kLF = 10;
constexpr uint8_t kCR = 13;
constexpr uint8_t kBlank = 32;
constexpr uint8_t kDelete = 0x7F;
constexpr std::string_view kFromLine = "From ";

// What each byte becomes, and the bytes that stay themselves and need no
// look: neither a line end nor a control byte.
struct ByteTable {
  std::array<std::string, 256> text;
  std::array<bool, 256> plain{};
};

// The decoder of the run.  A charset that decodes byte by byte (each byte on
// its own, whatever stands beside it) is read through its table; any other
// is decoded whole first and its UTF-8 then read through the table of bytes
// that stay themselves.
struct Decoder {
  Charset charset;
  bool by_table = false;
  ByteTable table;
  ByteTable identity;
  std::string scratch;
};

Decoder g_decoder;

bool is_control(uint8_t b) { return (b < kBlank && b != kTab && b != kLF) || b == kDelete; }

std::string decoded(std::string_view bytes) {
  std::string out;
  charset_decode(g_decoder.charset, bytes, out);
  return out;
}

void fill_plain(ByteTable& t) {
  for (int b = 0; b < 0x100; ++b) {
    const uint8_t u = uint8_t(b);
    t.plain[u] = u != kCR && u != kLF && !is_control(u) && t.text[u] == std::string(1, char(u));
  }
}

// Whether the line at `line` is one that an mboxrd file quotes.
bool quoted_in_mbox(std::string_view line) {
  size_t k = 0;
  while (k < line.size() && line[k] == '>') ++k;
  return line.substr(k, kFromLine.size()) == kFromLine;
}

// The body pass: `bytes` through table `t`, CR LF made LF, and the lines
// quoted for an mbox when asked.  Line lengths leave the quoting out.
BodyFacts body_pass(std::string& out, std::string_view bytes, const ByteTable& t, bool mboxrd) {
  BodyFacts facts;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t line_start = out.size();
  auto start_line = [&](size_t at) {
    line_start = out.size();
    if (mboxrd && (p[at] == '>' || p[at] == 'F') && quoted_in_mbox(bytes.substr(at))) {
      out += '>';
      ++line_start;
    }
  };
  if (n > 0) start_line(0);
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && t.plain[p[j]]) ++j;
    out.append(bytes.data() + i, j - i);
    if (j == n) break;
    const uint8_t b = p[j];
    i = j + 1;
    if (b == kLF || (b == kCR && i < n && p[i] == kLF)) {
      if (b == kCR) ++i;
      facts.longest_line = std::max(facts.longest_line, out.size() - line_start);
      out += '\n';
      if (i < n) start_line(i);
      continue;
    }
    if (is_control(b) || b == kCR) facts.controls = true;
    out += t.text[b];
  }
  facts.longest_line = std::max(facts.longest_line, out.size() - line_start);
  return facts;
}

// Header text from UTF-8: line ends and tabs as blanks, controls as U+FFFD.
void header_pass(std::string& out, std::string_view utf8) {
  bool in_break = false;
  for (char c : utf8) {
    const uint8_t b = uint8_t(c);
    if (b == kCR || b == kLF || b == kTab) {
      if (!in_break) out += ' ';
      in_break = true;
      continue;
    }
    in_break = false;
    if (is_control(b)) {
      out += kReplacement;
    } else {
      out += c;
    }
  }
}

}  // namespace

bool mail_text_open(const std::string& charset) {
  mail_text_close();
  if (!charset_open(charset, &g_decoder.charset)) return false;
  for (int b = 0; b < 0x100; ++b) g_decoder.identity.text[size_t(b)] = std::string(1, char(b));
  fill_plain(g_decoder.identity);
  g_decoder.by_table = charset_decodes_by_bytes(g_decoder.charset, 0x00, 0x7F);
  if (!g_decoder.by_table) return true;
  for (int b = 0; b < 0x100; ++b) {
    const char c = char(b);
    g_decoder.table.text[size_t(b)] = decoded(std::string_view(&c, 1));
  }
  fill_plain(g_decoder.table);
  return true;
}

void mail_text_close() {
  charset_close(&g_decoder.charset);
  g_decoder.by_table = false;
}

BodyFacts append_body_text(std::string& out, std::string_view bytes, bool mboxrd) {
  if (g_decoder.by_table) return body_pass(out, bytes, g_decoder.table, mboxrd);
  g_decoder.scratch.clear();
  charset_decode(g_decoder.charset, bytes, g_decoder.scratch);
  return body_pass(out, g_decoder.scratch, g_decoder.identity, mboxrd);
}

void append_header_text(std::string& out, std::string_view bytes) {
  // Printable ASCII is itself in every charset read by table.
  if (g_decoder.by_table &&
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
    out += bytes;
    return;
  }
  g_decoder.scratch.clear();
  if (g_decoder.by_table) {
    for (char c : bytes) g_decoder.scratch += g_decoder.table.text[uint8_t(c)];
  } else {
    charset_decode(g_decoder.charset, bytes, g_decoder.scratch);
  }
  header_pass(out, g_decoder.scratch);
}

}  // namespace weft
