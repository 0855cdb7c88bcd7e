#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ascii.h"
#include "platform/host_door.h"

namespace weft {
namespace {

constexpr int kDriveCount = 26;
constexpr int kDefaultDrive = 'C' - 'A';
constexpr const char* kDefaultDriveRoot = "/";
constexpr const char* kDriveVariablePrefix = "WEFT_DRIVE_";
constexpr size_t kMaxBaseLength = 8;
constexpr size_t kMaxExtLength = 3;
constexpr size_t kAliasBaseLength = 6;
constexpr char kDosSeparator = '\\';
constexpr char kAliasMark = '~';
constexpr char kAliasFiller = '_';
// Characters besides letters, digits and bytes above 127 that a DOS name may hold.
constexpr std::string_view kDosNamePunctuation = "!#$%&'()-@^_`{}~";

// One step of a path: the host entry's name and the DOS name it is seen under.
struct Component {
  std::string host;
  std::string dos;
  bool exists = false;
};

struct Drive {
  bool mapped = false;
  std::string root;                // canonical host directory
  std::vector<Component> current;  // current directory below the root
};

struct DriveTable {
  std::array<Drive, kDriveCount> drives;
  int current = kDefaultDrive;
  bool ready = false;
};

DriveTable g_drives;

std::string upper(std::string_view s) { return ascii_upper(std::string(s)); }
std::string lower(std::string_view s) { return ascii_lower(std::string(s)); }

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool valid_name_char(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c > 127) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && kDosNamePunctuation.find(ch) != std::string_view::npos;
}

bool all_valid(std::string_view s) { return std::all_of(s.begin(), s.end(), valid_name_char); }

// The base and extension an alias is made from.
struct AliasParts {
  std::string base;
  std::string ext;
};

std::string alias_clean(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == ' ' || c == '.') continue;
    r += valid_name_char(c) ? ascii_upper(c) : kAliasFiller;
  }
  return r;
}

AliasParts alias_parts(const std::string& host) {
  size_t last_dot = host.rfind('.');
  std::string_view name(host);
  AliasParts parts;
  if (last_dot == std::string::npos) {
    parts.base = alias_clean(name);
  } else {
    parts.base = alias_clean(name.substr(0, last_dot));
    parts.ext = alias_clean(name.substr(last_dot + 1));
  }
  // A name such as ".profile" has nothing before its dot: its tail is the base.
  if (parts.base.empty()) std::swap(parts.base, parts.ext);
  if (parts.base.empty()) parts.base = std::string(1, kAliasFiller);
  if (parts.base.size() > kAliasBaseLength) parts.base.resize(kAliasBaseLength);
  if (parts.ext.size() > kMaxExtLength) parts.ext.resize(kMaxExtLength);
  return parts;
}

// BASE~N.EXT; the base gives up characters when the number needs them.
std::string alias_name(const AliasParts& parts, int number) {
  std::string tail = std::string(1, kAliasMark) + std::to_string(number);
  size_t keep = tail.size() < kMaxBaseLength ? kMaxBaseLength - tail.size() : 0;
  std::string name = parts.base.substr(0, keep) + tail;
  if (!parts.ext.empty()) name += "." + parts.ext;
  return name;
}

// The entries of one host directory in byte order of their names, each with
// its DOS name, and the first entry each name finds (DOS name or upper-cased
// host name).
struct Listing {
  std::vector<Component> entries;
  std::unordered_map<std::string, size_t> first_named;
  // The directory as it was when listed; a listing is used again only while
  // the directory shows the same identity and times.
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified {};
  struct timespec changed {};
  // False when the directory's entries had changed too shortly before it was
  // listed for its modification time to tell a later change apart.
  bool settled = false;
};

// A directory whose last change is at least this old when it is listed keeps
// its listing until its time stamps move (they have a coarse resolution).
constexpr time_t kSettledSeconds = 2;

// Listings by host directory path: every open resolves its path, and the
// scanner opens the input once per window, so directories are read again only
// when they have changed.
std::map<std::string, Listing> g_listings;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool still_valid(const Listing& l, const struct stat& st) {
  return l.settled && l.device == st.st_dev && l.inode == st.st_ino &&
         same_time(l.modified, st.st_mtim) && same_time(l.changed, st.st_ctim);
}

// Why the last directory listing failed (kDosOk when it did not): a path
// whose listing failed for want of descriptors gives that error, not 3.
DosError g_listing_error = kDosOk;

bool read_directory(const std::string& dir, const struct stat& st, Listing* listing) {
  const time_t listed_at = std::time(nullptr);
  if (DosError error = host_call_enter(HostCall::kList).error) {
    g_listing_error = error;
    return false;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) {
    // An unreadable directory shows as empty; running out of descriptors is
    // a failure of its own.
    if (dos_error_from_errno(errno) == kDosTooManyOpenFiles) g_listing_error = kDosTooManyOpenFiles;
    return false;
  }
  std::vector<Component> entries;
  while (struct dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back(Component{std::string(name), {}, true});
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const Component& a, const Component& b) { return a.host < b.host; });

  std::set<std::string> real_names;
  for (Component& c : entries) {
    std::string up = upper(c.host);
    if (dos_is_valid_name(up)) {
      c.dos = up;
      real_names.insert(up);
    }
  }
  std::map<std::string, int> next_number;
  std::set<std::string> aliases;
  for (Component& c : entries) {
    if (!c.dos.empty()) continue;
    AliasParts parts = alias_parts(c.host);
    int& next = next_number.try_emplace(parts.base, 1).first->second;
    int number = next;
    std::string alias = alias_name(parts, number);
    while (real_names.count(alias) || aliases.count(alias)) alias = alias_name(parts, ++number);
    next = number + 1;
    aliases.insert(alias);
    c.dos = alias;
  }

  listing->entries = std::move(entries);
  listing->first_named.clear();
  for (size_t i = 0; i < listing->entries.size(); ++i) {
    const Component& c = listing->entries[i];
    listing->first_named.try_emplace(c.dos, i);
    listing->first_named.try_emplace(upper(c.host), i);
  }
  listing->device = st.st_dev;
  listing->inode = st.st_ino;
  listing->modified = st.st_mtim;
  listing->changed = st.st_ctim;
  listing->settled = st.st_mtim.tv_sec + kSettledSeconds <= listed_at;
  return true;
}

// The listing of a host directory; nullptr when it cannot be read.  The
// result stays valid until the next call.
const Listing* list_directory(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    g_listings.erase(dir);
    return nullptr;
  }
  Listing& listing = g_listings[dir];
  if (still_valid(listing, st)) return &listing;
  if (read_directory(dir, st, &listing)) return &listing;
  g_listings.erase(dir);
  return nullptr;
}

// The first entry (in byte order) that `given` names, by DOS name or by host
// name without regard to case.
const Component* find_entry(const Listing& listing, std::string_view given) {
  auto found = listing.first_named.find(upper(given));
  return found == listing.first_named.end() ? nullptr : &listing.entries[found->second];
}

std::string join_host(const std::string& root, const std::vector<Component>& comps) {
  std::string path = root;
  for (const Component& c : comps) {
    if (path.empty() || path.back() != '/') path += '/';
    path += c.host;
  }
  return path;
}

bool is_directory(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string canonical(const std::string& host) {
  char buffer[PATH_MAX];
  if (!realpath(host.c_str(), buffer)) return {};
  return buffer;
}

std::string working_directory() {
  std::vector<char> buffer(PATH_MAX);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// True when `root` holds `path` on a component boundary.
bool holds(const std::string& root, const std::string& path) {
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

// The current directory below `root`, each component under its DOS name.
std::vector<Component> current_below(const std::string& root, const std::string& cwd) {
  std::vector<Component> comps;
  size_t pos = root.size();
  while (pos < cwd.size()) {
    while (pos < cwd.size() && cwd[pos] == '/') ++pos;
    size_t end = cwd.find('/', pos);
    if (end == std::string::npos) end = cwd.size();
    if (end == pos) break;
    std::string name = cwd.substr(pos, end - pos);
    Component c{name, upper(name), true};
    if (const Listing* listing = list_directory(join_host(root, comps))) {
      for (const Component& e : listing->entries) {
        if (e.host == name) c.dos = e.dos;
      }
    }
    comps.push_back(c);
    pos = end;
  }
  return comps;
}

void ensure_drives() {
  if (!g_drives.ready) dos_init_drives();
}

// A DOS path taken apart: drive, whether it starts at the root, its parts.
struct ParsedPath {
  int drive = kDefaultDrive;
  bool absolute = false;
  bool directory = false;  // ends in a separator, or names no component at all
  std::vector<std::string> parts;
};

DosError parse_path(const std::string& path, ParsedPath* parsed) {
  ensure_drives();
  parsed->drive = g_drives.current;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = ascii_upper(path[0]);
    if (letter < 'A' || letter > 'Z') return kDosInvalidDrive;
    parsed->drive = letter - 'A';
  }
  if (!g_drives.drives[parsed->drive].mapped) return kDosInvalidDrive;
  DosPathText text = dos_split_path(path);
  parsed->absolute = text.absolute;
  parsed->directory = text.directory;
  parsed->parts = std::move(text.parts);
  return kDosOk;
}

bool all_exist(const std::vector<Component>& comps) {
  return std::all_of(comps.begin(), comps.end(), [](const Component& c) { return c.exists; });
}

// Walks the parsed path from the drive root (or current directory), matching
// each component against the host entries while its parent exists.
std::vector<Component> walk(const ParsedPath& parsed) {
  const Drive& drive = g_drives.drives[parsed.drive];
  std::vector<Component> comps;
  if (!parsed.absolute) comps = drive.current;
  for (const std::string& part : parsed.parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    Component c{lower(part), upper(part), false};
    const Listing* listing =
        all_exist(comps) ? list_directory(join_host(drive.root, comps)) : nullptr;
    if (listing) {
      if (const Component* found = find_entry(*listing, part)) c = *found;
    }
    comps.push_back(c);
  }
  return comps;
}

}  // namespace

DosPathText dos_split_path(const std::string& path) {
  DosPathText text;
  size_t pos = 0;
  if (path.size() >= 2 && path[1] == ':') {
    text.drive = path.substr(0, 2);
    pos = 2;
  }
  text.absolute = pos < path.size() && is_separator(path[pos]);
  text.directory = pos == path.size() || is_separator(path.back());
  while (pos < path.size()) {
    while (pos < path.size() && is_separator(path[pos])) ++pos;
    size_t end = pos;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > pos) text.parts.push_back(path.substr(pos, end - pos));
    pos = end;
  }
  return text;
}

DosNameParts dos_split_name(const std::string& path) {
  const size_t sep = path.find_last_of("\\/:");
  const size_t name_at = sep == std::string::npos ? 0 : sep + 1;
  const size_t dot = path.find('.', name_at);
  DosNameParts parts;
  parts.dir = path.substr(0, name_at);
  if (dot == std::string::npos) {
    parts.base = path.substr(name_at);
  } else {
    parts.base = path.substr(name_at, dot - name_at);
    parts.ext = path.substr(dot);
  }
  return parts;
}

void dos_init_drives() {
  g_listings.clear();
  g_drives = DriveTable{};
  g_drives.ready = true;
  for (int i = 0; i < kDriveCount; ++i) {
    std::string variable = std::string(kDriveVariablePrefix) + static_cast<char>('A' + i);
    const char* value = std::getenv(variable.c_str());
    std::string root;
    if (value && *value) {
      root = value;
    } else if (i == kDefaultDrive) {
      root = kDefaultDriveRoot;
    } else {
      continue;
    }
    Drive& drive = g_drives.drives[i];
    if (!is_directory(root)) continue;
    drive.root = canonical(root);
    drive.mapped = !drive.root.empty();
  }

  std::string cwd = canonical(working_directory());
  int best = -1;
  for (int i = 0; i < kDriveCount; ++i) {
    const Drive& drive = g_drives.drives[i];
    if (!drive.mapped || cwd.empty() || !holds(drive.root, cwd)) continue;
    if (best < 0 || drive.root.size() > g_drives.drives[best].root.size()) best = i;
  }
  if (best < 0) return;
  g_drives.current = best;
  Drive& drive = g_drives.drives[best];
  drive.current = current_below(drive.root, cwd);
}

DosError dos_expand_path(const std::string& path, std::string* full) {
  ParsedPath parsed;
  if (DosError error = parse_path(path, &parsed)) return error;
  std::vector<Component> comps = walk(parsed);
  std::string result(1, static_cast<char>('A' + parsed.drive));
  result += ':';
  result += kDosSeparator;
  for (size_t i = 0; i < comps.size(); ++i) {
    if (i > 0) result += kDosSeparator;
    result += comps[i].dos;
  }
  if (parsed.directory && !comps.empty()) result += kDosSeparator;
  *full = result;
  return kDosOk;
}

DosError dos_resolve(const std::string& path, DosResolved* resolved) {
  *resolved = DosResolved{};
  ParsedPath parsed;
  if (parse_path(path, &parsed) != kDosOk) return kDosPathNotFound;
  g_listing_error = kDosOk;
  std::vector<Component> comps = walk(parsed);
  if (g_listing_error != kDosOk) return g_listing_error;
  const Drive& drive = g_drives.drives[parsed.drive];
  if (parsed.directory || comps.empty()) {
    if (!all_exist(comps)) return kDosPathNotFound;
    resolved->host = join_host(drive.root, comps);
    resolved->exists = true;
    return kDosOk;
  }
  Component last = comps.back();
  comps.pop_back();
  if (!all_exist(comps)) return kDosPathNotFound;
  comps.push_back(last);
  resolved->host = join_host(drive.root, comps);
  resolved->dos_name = last.dos;
  resolved->exists = last.exists;
  return kDosOk;
}

void dos_forget_listings() { g_listings.clear(); }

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
