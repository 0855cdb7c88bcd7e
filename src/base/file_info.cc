/*
 * Keeps a file's name parts together with a snapshot of its directory entry. describe_file fills
 * both from a path; refresh_file repeats only the look-up, from the stored parts, and leaves
 * position and note alone. The snapshot does not follow the disk by itself, so delete_file and
 * next_free_extension refresh it after they change the file or the extension. Code that reads size
 * or exists relies on the last look-up.
 */
#include "base/file_info.h"

#include <limits>

#include "base/fatal_report.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"

namespace weft {
namespace {

inline constexpr size_t kMaxPath = 79;
inline constexpr size_t kMaxDirPart = 67;
inline constexpr size_t kMaxDrive = 2;
inline constexpr size_t kMaxExt = 4;
inline constexpr size_t kMaxNote = 64;
// Every kind of directory entry: read-only, hidden, system, volume, directory, archive.
inline constexpr uint8_t kAnyEntry = 63;
inline constexpr int kFirstNumberedExt = 1;
inline constexpr int kLastNumberedExt = 999;
inline constexpr int kNumberedExtDigits = 3;

const Text kNoDate = "  /  /    ";
const Text kNoTime = "  :  :  ";

// Fills size, attr, exists, date and time from the first entry matching path.
void look_up(FileInfo& file, const Text& path) {
  DosDirEntry entry;
  if (dos_find_first(path, kAnyEntry, &entry) != kDosOk) {
    file.size = 0;
    file.attr = 0;
    file.exists = false;
    file.date = kNoDate;
    file.time = kNoTime;
    return;
  }
  // A size past the 32-bit range shows as the largest one, so size checks
  // still see it as too large.
  constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();
  file.size = static_cast<int32_t>(entry.size > kMaxSize ? kMaxSize : entry.size);
  file.attr = entry.attr;
  file.exists = true;
  // The entry packs the date as years since 1980, month and day in 7, 4 and 5 bits: 6759 gives 13,
  // 3 and 7, so 03/07/1993.
  const int year = (entry.date >> 9) + 1980;
  const int month = (entry.date >> 5) & 0x0F;
  const int day = entry.date & 0x1F;
  const int hour = entry.time >> 11;
  const int minute = (entry.time >> 5) & 0x3F;
  // Seconds are stored halved, so an odd second cannot appear: time 18593 gives 09:05:02.
  const int second = (entry.time & 0x1F) * 2;
  file.date = zero_padded(month, 2) + "/" + zero_padded(day, 2) + "/" + zero_padded(year, 4);
  file.time = zero_padded(hour, 2) + ":" + zero_padded(minute, 2) + ":" + zero_padded(second, 2);
}

// drive + dir + name + ext as stored, cut to the path limit.
Text stored_path(const FileInfo& file) {
  return cut_text(file.drive + file.dir + file.name + file.ext, kMaxPath);
}

}  // namespace

void describe_file(FileInfo& file, const Text& path, const Text& note) {
  const Text p = cut_text(path, kMaxPath);
  const DosNameParts parts = dos_split_name(p);
  Text dir_part = cut_text(parts.dir, kMaxDirPart);
  // The first two characters are taken as the drive, so "e:\msgs\" splits into "e:" and "\msgs\".
  file.drive = cut_text(dir_part, kMaxDrive);
  file.dir = dir_part.size() > kMaxDrive ? dir_part.substr(kMaxDrive) : Text();
  file.name = cut_text(parts.base, kMaxBaseName);
  file.ext = cut_text(parts.ext, kMaxExt);
  file.note = cut_text(note, kMaxNote);
  look_up(file, p);
  file.position = 0;
  file.reserved1 = 0;
  file.reserved2 = 0;
}

void refresh_file(FileInfo& file) { look_up(file, stored_path(file)); }

std::string file_full_name_uncut(const FileInfo& file) {
  return trim_text(file.drive, ' ', 'B') + trim_text(file.dir, ' ', 'B') +
         trim_text(file.name, ' ', 'B') + trim_text(file.ext, ' ', 'B');
}

Text file_full_name(const FileInfo& file) {
  return cut_text(file_full_name_uncut(file), kMaxFullName);
}

bool delete_file(FileInfo& file) {
  const Text name = file_full_name(file);
  bool failed = false;
  FileHandle handle = kNoHandle;
  // A file that cannot be opened for reading and writing is not erased; last_error then says why.
  // On success last_error keeps its old value, so only the return value tells the outcome.
  DosError err = dos_open(name, OpenMode::kReadWrite, &handle);
  if (err != kDosOk) {
    last_error = static_cast<int16_t>(err);
    failed = true;
  } else {
    err = dos_close(handle);
    if (err != kDosOk) fail_operation(err, "close", name);
    err = dos_erase(name);
    if (err != kDosOk) {
      last_error = static_cast<int16_t>(err);
      failed = true;
    }
  }
  refresh_file(file);
  return failed;
}

// A missing or empty file has size 0 and is at its end from the start.
bool position_at_end(const FileInfo& file) { return file.position >= file.size; }

void set_file_position(FileInfo& file, int32_t position) { file.position = position; }

void next_free_extension(FileInfo& file) {
  for (int k = kFirstNumberedExt; k <= kLastNumberedExt; ++k) {
    file.ext = "." + zero_padded(k, kNumberedExtDigits);
    refresh_file(file);
    // Nothing is created here, so a second call before the file exists picks the same name. With
    // .001 and .002 present the loop stops at .003.
    if (!file.exists) return;
  }
  FileInfo base = file;
  base.ext.clear();
  FatalReport(";no free output file name " + file_full_name(base) + ".001 to .999", 1,
              {file_full_name(base) + ".999", "every name from .001 to .999 is taken"});
}

}  // namespace weft
