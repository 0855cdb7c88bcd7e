#include "engine/input_name.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal_report.h"
#include "base/file_info.h"
#include "base/text.h"
#include "intake/input_scanner.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/plain_words.h"
#include "platform/process.h"

namespace weft {
namespace {

const char* const kDefaultExtension = ".mes";
const char* const kNameTooLong = ";full file name longer than 64 characters";
// Drives from this letter on are offered for mapping a deep directory.
inline constexpr char kFirstOfferedDrive = 'D';

// The full path of `path` on a drive the platform cannot reach.  Such a
// drive's current directory is its root, and a path without a drive can only
// fail on C:, the current drive when no mapped drive holds the working
// directory.  Its look-up then finds nothing.
std::string expand_unreachable(const std::string& path) {
  const DosPathText text = dos_split_path(path);
  std::string full = text.drive.empty() ? "c:" : text.drive;
  std::vector<std::string> parts;
  for (const std::string& part : text.parts) {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      parts.push_back(part);
    }
  }
  full += '\\';
  for (size_t i = 0; i < parts.size(); ++i) full += (i > 0 ? "\\" : "") + parts[i];
  if (text.directory && !parts.empty()) full += '\\';
  return full;
}

// A host path as one shell word: quoted unless every character is plain.
std::string shell_word(const std::string& s) {
  auto plain = [](char c) {
    return ascii_is_alnum(c) || std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
  };
  if (!s.empty() && std::all_of(s.begin(), s.end(), plain)) return s;
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The remedy line, or the empty text when no drive is free or the
// directory is not on the host.
std::string remedy_line(const Remedy& remedy) {
  const char letter = dos_free_drive(kFirstOfferedDrive);
  DosResolved dir;
  if (letter == 0 || dos_resolve(remedy.dos_dir, &dir) != kDosOk) return {};
  const char drive = ascii_lower(letter);
  return std::string("map a drive to that directory: WEFT_DRIVE_") + letter + "=" +
         shell_word(dir.host) + " and " + remedy.how + drive + ":\\" + remedy.rest;
}

// True when `path` names an existing entry of any kind.
bool names_entry(const std::string& path) {
  DosDirEntry entry;
  return dos_find_first(path, kAnyEntry, &entry) == kDosOk;
}

// True when the last component of the path as typed has an extension.
bool has_extension(const std::string& typed) {
  const DosNameParts parts = dos_split_name(typed);
  return !parts.ext.empty() && parts.ext != "." && parts.ext != "..";
}

}  // namespace

std::string expand_lower(const std::string& path) {
  std::string full;
  if (dos_expand_path(path, &full) != kDosOk) full = expand_unreachable(path);
  return ascii_lower(full);
}

std::string base_of(const std::string& full) {
  const DosNameParts parts = dos_split_name(full);
  return parts.dir + parts.base;
}

std::string last_component(const std::string& path) {
  const DosNameParts parts = dos_split_name(path);
  return parts.base + parts.ext;
}

void require_full_name_fits(const std::string& name, const Remedy& remedy) {
  if (name.size() <= kMaxFullName) return;
  const size_t room = kMaxText - 1 - std::char_traits<char>::length(kNameTooLong);
  const Text message = ";" + cut_text(name, room) + kNameTooLong;
  size_t begin = 0;
  for (;;) {
    size_t end = message.find(';', begin);
    console_line(expand_report_line(message.substr(begin, end == Text::npos ? end : end - begin)));
    if (end == Text::npos) break;
    begin = end + 1;
  }
  const std::string remedy_text = remedy_line(remedy);
  say(name + " is " + std::to_string(name.size()) + " characters long; names are limited to " +
      std::to_string(kMaxFullName));
  if (!remedy_text.empty()) say(remedy_text);
  end_run(1);
}

Remedy input_remedy(const std::string& input_full, const std::string& typed) {
  return {dos_split_name(input_full).dir, "name the file ", last_component(typed)};
}

std::string settle_input(const std::string& typed) {
  std::string chosen = typed;
  std::string full = expand_lower(chosen);
  require_full_name_fits(full, input_remedy(full, typed));
  if (!names_entry(chosen)) {
    if (!has_extension(typed)) {
      chosen = typed + kDefaultExtension;
      full = expand_lower(chosen);
      require_full_name_fits(full, input_remedy(full, typed));
    }
    if (!names_entry(chosen))
      FatalReport(";" + full + " not found.", 1, {full, {}, kDosFileNotFound});
  }
  dos_bind_input(chosen);
  scanner::attach(*the_scanner, full);
  if (!scanner::exists(*the_scanner))
    FatalReport(";" + full + " not found.", 1, {full, {}, kDosFileNotFound});
  return full;
}

}  // namespace weft
