/*
 * Case conversion of whole strings, made in the by-value parameter and returned.
 */
#include "platform/ascii.h"

namespace weft {

std::string ascii_upper(std::string s) {
  for (char& c : s) c = ascii_upper(c);
  return s;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

}  // namespace weft
