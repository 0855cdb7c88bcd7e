#include "convert/html_text.h"

#include <array>
#include <cstdint>

#include "platform/charset.h"

namespace weft {
namespace {

constexpr uint8_t kTab = 9;
constexpr uint8_t kLF = 10;
constexpr uint8_t kCR = 13;
constexpr uint8_t kDelete = 0x7F;

// Code page 437's glyphs of the bytes 1 to 31 and 127.
constexpr const char* kControlGlyphs[32] = {
    "\xEF\xBF\xBD", "\xE2\x98\xBA", "\xE2\x98\xBB", "\xE2\x99\xA5", "\xE2\x99\xA6", "\xE2\x99\xA3",
    "\xE2\x99\xA0", "\xE2\x80\xA2", "\xE2\x97\x98", "\xE2\x97\x8B", "\xE2\x97\x99", "\xE2\x99\x82",
    "\xE2\x99\x80", "\xE2\x99\xAA", "\xE2\x99\xAB", "\xE2\x98\xBC", "\xE2\x96\xBA", "\xE2\x97\x84",
    "\xE2\x86\x95", "\xE2\x80\xBC", "\xC2\xB6",     "\xC2\xA7",     "\xE2\x96\xAC", "\xE2\x86\xA8",
    "\xE2\x86\x91", "\xE2\x86\x93", "\xE2\x86\x92", "\xE2\x86\x90", "\xE2\x88\x9F", "\xE2\x86\x94",
    "\xE2\x96\xB2", "\xE2\x96\xBC"};
constexpr const char* kDeleteGlyph = "\xE2\x8C\x82";

// The decoder of the run.  A charset that decodes byte by byte (each byte on
// its own, whatever stands beside it) is read through a table of its 256
// bytes; any other is decoded whole and then escaped.
struct Decoder {
  Charset charset;
  bool by_table = false;
  std::array<std::string, 256> table;  // what each byte becomes
  std::array<bool, 256> plain{};       // bytes that stay themselves
};

Decoder g_decoder;

std::string decoded(std::string_view bytes) {
  std::string out;
  charset_decode(g_decoder.charset, bytes, out);
  return out;
}

bool is_control(uint8_t b) {
  return (b < 0x20 && b != kTab && b != kLF && b != kCR) || b == kDelete;
}

// What a decoded character becomes: a C1 control shows as U+FFFD.
std::string shown(std::string utf8) {
  if (utf8.empty()) return std::string(kReplacement);
  if (utf8.size() == 2 && uint8_t(utf8[0]) == 0xC2 && uint8_t(utf8[1]) < 0xA0) {
    return std::string(kReplacement);
  }
  return utf8;
}

std::string escaped_ascii(uint8_t b, bool glyphs) {
  switch (b) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    default:
      break;
  }
  if (b == kDelete) return glyphs ? kDeleteGlyph : std::string(kReplacement);
  if (is_control(b)) return glyphs ? kControlGlyphs[b] : std::string(kReplacement);
  return std::string(1, char(b));
}

// Appends text whose high bytes are UTF-8 already.
void append_escaped_utf8(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (b == kCR) {
      out += '\n';
      if (i + 1 < n && p[i + 1] == kLF) ++i;
    } else if (b == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] < 0xA0) {
      out += kReplacement;
      ++i;
    } else if (b < 0x80) {
      out += escaped_ascii(b, false);
    } else {
      out += char(b);
    }
  }
}

}  // namespace

bool html_text_open(const std::string& charset) {
  html_text_close();
  if (!charset_open(charset, &g_decoder.charset)) return false;
  g_decoder.by_table = charset_decodes_by_bytes(g_decoder.charset, 0x20, 0x7E);
  if (!g_decoder.by_table) return true;
  // Control bytes show as code page 437's glyphs when that is the charset.
  bool glyphs = false;
  Charset cp437;
  if (charset_open(kDefaultCharset, &cp437)) {
    glyphs = true;
    for (int b = 0x80; b < 0x100 && glyphs; ++b) {
      const char c = char(b);
      std::string theirs;
      charset_decode(cp437, std::string_view(&c, 1), theirs);
      glyphs = theirs == decoded(std::string_view(&c, 1));
    }
    charset_close(&cp437);
  }
  for (int b = 0; b < 0x100; ++b) {
    const char c = char(b);
    g_decoder.table[size_t(b)] =
        b < 0x80 ? escaped_ascii(uint8_t(b), glyphs) : shown(decoded(std::string_view(&c, 1)));
    g_decoder.plain[size_t(b)] = b != kCR && g_decoder.table[size_t(b)] == std::string(1, c);
  }
  return true;
}

void html_text_close() {
  charset_close(&g_decoder.charset);
  g_decoder.by_table = false;
}

void append_text(std::string& out, std::string_view bytes) {
  if (!g_decoder.by_table) {
    append_escaped_utf8(out, decoded(bytes));
    return;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && g_decoder.plain[p[j]]) ++j;
    out.append(bytes.data() + i, j - i);
    if (j == n) break;
    if (p[j] == kCR) {
      out += '\n';
      if (j + 1 < n && p[j + 1] == kLF) ++j;
    } else {
      out += g_decoder.table[p[j]];
    }
    i = j + 1;
  }
}

void append_utf8(std::string& out, std::string_view text) { append_escaped_utf8(out, text); }

}  // namespace weft
