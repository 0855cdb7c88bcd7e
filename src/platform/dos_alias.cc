// The DOS names of host entries: 8.3 names, and the alias made from a host
// name that is none.
#include "platform/dos_alias.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_path.h"

namespace weft {
namespace {

constexpr size_t kMaxBaseLength = 8;
constexpr size_t kMaxExtLength = 3;
// An alias base is this many characters of the cleaned long base, the mark
// and kHashDigits base-36 digits of the long base's hash.
constexpr size_t kAliasPrefixLength = 3;
constexpr int kHashDigits = 4;
constexpr uint32_t kHashValues = 36 * 36 * 36 * 36;
constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr char kAliasMark = '~';
constexpr char kAliasFiller = '_';
// Characters besides letters, digits and bytes above 127 that a DOS name may hold.
constexpr std::string_view kDosNamePunctuation = "!#$%&'()-@^_`{}~";

bool valid_name_char(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c > 127) return true;
  if (ascii_is_alnum(ch)) return true;
  return c != 0 && kDosNamePunctuation.find(ch) != std::string_view::npos;
}

bool all_valid(std::string_view s) { return std::all_of(s.begin(), s.end(), valid_name_char); }

// A host name split at its last dot; a name without a dot, or whose only
// dot is its first character, is all base.
struct LongName {
  std::string base;
  std::string ext;
};

LongName split_long(const std::string& host) {
  size_t last_dot = host.rfind('.');
  if (last_dot == std::string::npos || last_dot == 0) return {host, {}};
  return {host.substr(0, last_dot), host.substr(last_dot + 1)};
}

// Letters upper-cased, spaces and dots dropped, anything else a DOS name may
// not hold turned into the filler.
std::string alias_clean(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == ' ' || c == '.') continue;
    r += valid_name_char(c) ? ascii_upper(c) : kAliasFiller;
  }
  return r;
}

// FNV-1a (32 bits) of the long base with its ASCII letters lower-cased.
uint32_t long_base_hash(std::string_view long_base) {
  uint32_t h = kFnvOffsetBasis;
  for (char c : long_base) {
    h ^= static_cast<unsigned char>(ascii_lower(c));
    h *= kFnvPrime;
  }
  return h;
}

// The alias base for a prefix and a hash value: "IBM" and 224179 give IBM~4SZ7.
std::string alias_base_for(const std::string& prefix, uint32_t value) {
  static constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string digits(kHashDigits, '0');
  for (int i = kHashDigits - 1; i >= 0; --i) {
    digits[i] = kDigits[value % kDigits.size()];
    value /= static_cast<uint32_t>(kDigits.size());
  }
  return prefix + kAliasMark + digits;
}

// What an alias is made from: the prefix of the cleaned base, the hash value
// and the cleaned extension.
struct AliasSeed {
  std::string prefix;
  uint32_t value = 0;
  std::string ext;
};

AliasSeed alias_seed(const std::string& host) {
  LongName name = split_long(host);
  AliasSeed seed;
  seed.prefix = alias_clean(name.base).substr(0, kAliasPrefixLength);
  if (seed.prefix.empty()) seed.prefix = std::string(1, kAliasFiller);
  seed.value = long_base_hash(name.base) % kHashValues;
  seed.ext = alias_clean(name.ext).substr(0, kMaxExtLength);
  return seed;
}

// The first value after `value` (wrapping) whose alias base is not taken;
// the value itself when every one is.
uint32_t next_free_value(const std::string& prefix, uint32_t value,
                         const std::set<std::string>& taken) {
  for (uint32_t step = 1; step < kHashValues; ++step) {
    uint32_t candidate = (value + step) % kHashValues;
    if (!taken.count(alias_base_for(prefix, candidate))) return candidate;
  }
  return value;
}

}  // namespace

void dos_assign_names(std::vector<DosComponent>* entries) {
  std::set<std::string> taken;             // real DOS bases and every alias base given out or due
  std::map<std::string, AliasSeed> seeds;  // by long base, in byte order (extension unused)
  for (DosComponent& c : *entries) {
    std::string up = ascii_upper(c.host);
    if (dos_is_valid_name(up)) {
      c.dos = up;
      taken.insert(dos_name_base(up));
    } else {
      seeds.try_emplace(split_long(c.host).base, alias_seed(c.host));
    }
  }
  const std::set<std::string> real_bases = taken;
  for (const auto& [long_base, seed] : seeds) taken.insert(alias_base_for(seed.prefix, seed.value));

  std::map<std::string, uint32_t> value_of;  // the value each long base is seen under
  std::set<std::string> kept;
  for (const auto& [long_base, seed] : seeds) {
    std::string natural = alias_base_for(seed.prefix, seed.value);
    uint32_t value = seed.value;
    if (real_bases.count(natural) || kept.count(natural)) {
      value = next_free_value(seed.prefix, seed.value, taken);
      taken.insert(alias_base_for(seed.prefix, value));
    } else {
      kept.insert(natural);
    }
    value_of[long_base] = value;
  }

  // Entries of one long base whose extensions clean alike: the later moves.
  std::set<std::string> given;
  for (DosComponent& c : *entries) {
    if (!c.dos.empty()) continue;
    const AliasSeed seed = alias_seed(c.host);
    uint32_t value = value_of[split_long(c.host).base];
    std::string alias = dos_with_ext(alias_base_for(seed.prefix, value), seed.ext);
    if (given.count(alias)) {
      value = next_free_value(seed.prefix, value, taken);
      taken.insert(alias_base_for(seed.prefix, value));
      alias = dos_with_ext(alias_base_for(seed.prefix, value), seed.ext);
    }
    given.insert(alias);
    c.dos = alias;
  }
}

std::string dos_long_base(const std::string& host) { return split_long(host).base; }

std::string dos_name_base(const std::string& dos) { return dos.substr(0, dos.find('.')); }

std::string dos_with_ext(const std::string& base, const std::string& ext) {
  return ext.empty() ? base : base + "." + ext;
}

bool dos_is_valid_name(const std::string& name) {
  size_t dot = name.find('.');
  std::string_view view(name);
  std::string_view base = view.substr(0, dot);
  if (base.empty() || base.size() > kMaxBaseLength || !all_valid(base)) return false;
  if (dot == std::string::npos) return true;
  std::string_view ext = view.substr(dot + 1);
  return !ext.empty() && ext.size() <= kMaxExtLength && all_valid(ext);
}

}  // namespace weft
