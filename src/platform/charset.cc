#include "platform/charset.h"

#include <iconv.h>

#include <cerrno>

namespace weft {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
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
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* from = const_cast<char*>(in.data());
  size_t left = in.size();
  char chunk[kChunk];
  while (left > 0) {
    char* to = chunk;
    size_t room = sizeof chunk;
    const size_t done = iconv(cd, &from, &left, &to, &room);
    out.append(chunk, size_t(to - chunk));
    if (done != size_t(-1) || errno == E2BIG) continue;
    // An invalid or cut-off sequence: one byte of it is shown and passed.
    out.append(kReplacement);
    ++from;
    --left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* to = chunk;
  size_t room = sizeof chunk;
  iconv(cd, nullptr, nullptr, &to, &room);
  out.append(chunk, size_t(to - chunk));
}

void charset_close(Charset* charset) {
  if (charset->converter != nullptr) iconv_close(static_cast<iconv_t>(charset->converter));
  charset->converter = nullptr;
}

}  // namespace weft
