/*
 * Keeps an iconv descriptor in each Charset from open to close. Decoding runs the input through it
 * in a loop, collecting output in a fixed chunk; the byte-by-byte probe compares results of that
 * same decoding.
 */
#include "platform/charset.h"

#include <iconv.h>

#include <cerrno>

namespace weft {
namespace {

constexpr size_t kChunk = 4096;
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

}  // namespace

bool charset_open(const std::string& name, Charset* charset) {
  const iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == kNoConverter) return false;
  charset->converter = cd;
  return true;
}

void charset_decode(Charset& charset, std::string_view in, std::string& out) {
  const iconv_t cd = static_cast<iconv_t>(charset.converter);
  // Drops any shift state an earlier decode left in the descriptor, which is reused between calls.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* from = const_cast<char*>(in.data());
  size_t left = in.size();
  char chunk[kChunk];
  while (left > 0) {
    char* to = chunk;
    size_t room = sizeof chunk;
    const size_t done = iconv(cd, &from, &left, &to, &room);
    out.append(chunk, size_t(to - chunk));
    // E2BIG only means the chunk is full: from and left have already advanced, so the loop resumes
    // there.
    if (done != size_t(-1) || errno == E2BIG) continue;
    // An invalid or cut-off sequence: one byte of it is shown and passed.
    out.append(kReplacement);
    ++from;
    --left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* to = chunk;
  size_t room = sizeof chunk;
  // Without input, iconv hands out any character it still holds back.
  iconv(cd, nullptr, nullptr, &to, &room);
  out.append(chunk, size_t(to - chunk));
}

bool charset_decodes_by_bytes(Charset& charset, unsigned char first, unsigned char last) {
  auto decoded = [&](std::string_view bytes) {
    std::string out;
    charset_decode(charset, bytes, out);
    return out;
  };
  for (int b = first; b <= last; ++b) {
    const char c = char(b);
    if (decoded(std::string_view(&c, 1)) != std::string_view(&c, 1)) return false;
  }
  // Followers that would join a lead byte into a longer sequence in the
  // usual multi-byte charsets.
  constexpr char kFollowers[] = {'A', char(0xA1), char(0xC3)};
  for (int b = 0x80; b < 0x100; ++b) {
    const char c = char(b);
    const std::string alone = decoded(std::string_view(&c, 1));
    for (char f : kFollowers) {
      const char pair[2] = {c, f};
      // In Shift_JIS, 0x81 before 'A' gives one character, but decoded apart they give U+FFFD and
      // 'A', so the answer is false.
      if (decoded(std::string_view(pair, 2)) != alone + decoded(std::string_view(&f, 1))) {
        return false;
      }
    }
  }
  return true;
}

// Clearing the converter makes a second close do nothing.
void charset_close(Charset* charset) {
  if (charset->converter != nullptr) iconv_close(static_cast<iconv_t>(charset->converter));
  charset->converter = nullptr;
}

}  // namespace weft
