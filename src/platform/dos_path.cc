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
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_alias.h"
#include "platform/host_door.h"

namespace weft {
namespace {

constexpr int kDriveCount = 26;
constexpr int kDefaultDrive = 'C' - 'A';
constexpr const char* kDefaultDriveRoot = "/";
constexpr const char* kDriveVariablePrefix = "WEFT_DRIVE_";
constexpr char kDosSeparator = '\\';

using Component = DosComponent;

struct Drive {
  bool mapped = false;
  std::string root;                // canonical host directory
  std::vector<Component> current;  // current directory below the root
};

struct DriveTable {
  std::array<Drive, kDriveCount> drives;
  std::vector<DosDriveVariable> variables;  // the WEFT_DRIVE_<L> set, A to Z
  int current = kDefaultDrive;
  bool ready = false;
};

DriveTable g_drives;

std::string upper(std::string_view s) { return ascii_upper(std::string(s)); }
std::string lower(std::string_view s) { return ascii_lower(std::string(s)); }

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The entries of one host directory in byte order of their names, each with
// its DOS name, and the first entry each name finds (DOS name or upper-cased
// host name).
struct Listing {
  std::vector<Component> entries;
  std::unordered_map<std::string, size_t> first_named;
  // Each host name, exactly as it is.
  std::unordered_map<std::string, size_t> by_host;
  // The entries under each upper-cased host name, in byte order.
  std::unordered_map<std::string, std::vector<size_t>> by_upper_host;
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

  dos_assign_names(&entries);
  listing->entries = std::move(entries);
  listing->first_named.clear();
  listing->by_host.clear();
  listing->by_upper_host.clear();
  for (size_t i = 0; i < listing->entries.size(); ++i) {
    const Component& c = listing->entries[i];
    listing->first_named.try_emplace(c.dos, i);
    listing->first_named.try_emplace(upper(c.host), i);
    listing->by_host.try_emplace(c.host, i);
    listing->by_upper_host[upper(c.host)].push_back(i);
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

// The first entry that `given` names: the entry of exactly that host name,
// else the first in byte order by DOS name or by host name without regard
// to case.
const Component* find_entry(const Listing& listing, const std::string& given) {
  auto exact = listing.by_host.find(given);
  if (exact != listing.by_host.end()) return &listing.entries[exact->second];
  auto found = listing.first_named.find(upper(given));
  return found == listing.first_named.end() ? nullptr : &listing.entries[found->second];
}

// The input's name family, bound for the run: in every directory the DOS
// name A.E stands first for the host entry L.e.
struct Family {
  bool bound = false;
  bool aliased = false;    // the input is seen under an alias, not its own name
  std::string long_base;   // L, as on the host
  std::string alias_base;  // A
  std::string input_dir;   // host directory of the input
  std::string input_host;  // the input's host name
  std::string input_dos;   // the input's DOS name there
};

Family g_family;

// True when the upper-cased component `up` is a DOS name with the family's
// alias base; *ext is then its extension.
bool family_name(const std::string& up, std::string* ext) {
  if (!g_family.bound || !dos_is_valid_name(up)) return false;
  size_t dot = up.find('.');
  if (std::string_view(up).substr(0, dot) != g_family.alias_base) return false;
  *ext = dot == std::string::npos ? std::string() : up.substr(dot + 1);
  return true;
}

// The host entry L.e (e matching `ext` without regard to case) of a listing;
// in the input's own directory the input's DOS name stands for the input.
const Component* find_family_member(const Listing& listing, const std::string& dir,
                                    const std::string& up, const std::string& ext) {
  if (dir == g_family.input_dir && up == g_family.input_dos) {
    auto input = listing.by_host.find(g_family.input_host);
    if (input != listing.by_host.end()) return &listing.entries[input->second];
  }
  const std::string& base = g_family.long_base;
  auto found = listing.by_upper_host.find(dos_with_ext(upper(base), ext));
  if (found == listing.by_upper_host.end()) return nullptr;
  for (size_t i : found->second) {
    if (listing.entries[i].host.compare(0, base.size(), base) == 0) return &listing.entries[i];
  }
  return nullptr;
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

// The components of a host path, "." and ".." resolved by their text (".."
// at the root stays there).
std::vector<std::string> host_components(const std::vector<std::string>& parts) {
  std::vector<std::string> comps;
  for (const std::string& part : parts) {
    if (part == "..") {
      if (!comps.empty()) comps.pop_back();
    } else if (part != ".") {
      comps.push_back(part);
    }
  }
  return comps;
}

std::string host_join(const std::vector<std::string>& comps, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += "/" + comps[i];
  return path.empty() ? "/" : path;
}

// The mapped drive whose root is the longest prefix of the host path made of
// `comps`, or -1.  Where the path as written lies on no drive, its longest
// existing part is taken as the host resolves it (a link on the way).
int drive_holding(std::vector<std::string>* comps, size_t* below) {
  auto best_for = [](const std::string& path) {
    int best = -1;
    for (int i = 0; i < kDriveCount; ++i) {
      const Drive& drive = g_drives.drives[i];
      if (!drive.mapped || !holds(drive.root, path)) continue;
      if (best < 0 || drive.root.size() > g_drives.drives[best].root.size()) best = i;
    }
    return best;
  };
  int best = best_for(host_join(*comps, comps->size()));
  if (best < 0) {
    for (size_t n = comps->size(); n > 0; --n) {
      const std::string real = canonical(host_join(*comps, n));
      if (real.empty()) continue;
      DosPathText text = dos_split_path(real);
      text.parts.insert(text.parts.end(), comps->begin() + static_cast<long>(n), comps->end());
      *comps = std::move(text.parts);
      best = best_for(host_join(*comps, comps->size()));
      break;
    }
  }
  if (best >= 0) *below = dos_split_path(g_drives.drives[best].root).parts.size();
  return best;
}

DosError parse_path(const std::string& path, ParsedPath* parsed) {
  ensure_drives();
  parsed->drive = g_drives.current;
  if (!path.empty() && path[0] == '/') {
    // A host absolute path names the host's own directories, on whatever
    // drive holds them.
    DosPathText text = dos_split_path(path);
    std::vector<std::string> comps = host_components(text.parts);
    size_t below = 0;
    const int drive = drive_holding(&comps, &below);
    if (drive < 0) return kDosPathNotFound;
    parsed->drive = drive;
    parsed->absolute = true;
    parsed->directory = text.directory;
    parsed->parts.assign(comps.begin() + static_cast<long>(below), comps.end());
    return kDosOk;
  }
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
    const std::string up = upper(part);
    std::string family_ext;
    const bool in_family = family_name(up, &family_ext);
    // An aliased input's family name never falls back to another entry
    // that happens to share its alias.
    const bool family_only = in_family && g_family.aliased;
    Component c{lower(part), up, false};
    if (family_only) c.host = dos_with_ext(g_family.long_base, lower(family_ext));
    const bool parent_exists = all_exist(comps);
    const std::string dir = join_host(drive.root, comps);
    const Listing* listing = parent_exists ? list_directory(dir) : nullptr;
    if (listing) {
      const Component* found = nullptr;
      if (in_family) found = find_family_member(*listing, dir, up, family_ext);
      if (found) {
        c = *found;
        c.dos = up;
      } else if (!family_only) {
        if ((found = find_entry(*listing, part))) c = *found;
      }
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
  g_family = Family{};
  g_drives = DriveTable{};
  g_drives.ready = true;
  for (int i = 0; i < kDriveCount; ++i) {
    std::string variable = std::string(kDriveVariablePrefix) + static_cast<char>('A' + i);
    const char* value = std::getenv(variable.c_str());
    std::string root;
    if (value && *value) {
      root = value;
      g_drives.variables.push_back({static_cast<char>('A' + i), root, is_directory(root)});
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

std::string dos_host_path(const std::string& path) {
  ParsedPath parsed;
  if (parse_path(path, &parsed) != kDosOk) return {};
  g_listing_error = kDosOk;
  std::string host = join_host(g_drives.drives[parsed.drive].root, walk(parsed));
  if (parsed.directory && host.back() != '/') host += '/';
  return host;
}

const std::vector<DosDriveVariable>& dos_drive_variables() {
  ensure_drives();
  return g_drives.variables;
}

bool dos_drive_mapped(char letter) {
  ensure_drives();
  const int i = ascii_upper(letter) - 'A';
  return i >= 0 && i < kDriveCount && g_drives.drives[i].mapped;
}

bool dos_bind_input(const std::string& path) {
  dos_unbind_input();
  ParsedPath parsed;
  if (parse_path(path, &parsed) != kDosOk || parsed.directory) return false;
  std::vector<Component> comps = walk(parsed);
  if (comps.empty() || !all_exist(comps)) return false;
  const Component input = comps.back();
  comps.pop_back();
  g_family.bound = true;
  g_family.aliased = !dos_is_valid_name(upper(input.host));
  g_family.long_base = dos_long_base(input.host);
  g_family.alias_base = dos_name_base(input.dos);
  g_family.input_dir = join_host(g_drives.drives[parsed.drive].root, comps);
  g_family.input_host = input.host;
  g_family.input_dos = input.dos;
  return true;
}

void dos_unbind_input() { g_family = Family{}; }

char dos_free_drive(char from) {
  ensure_drives();
  for (int i = ascii_upper(from) - 'A'; i >= 0 && i < kDriveCount; ++i) {
    if (!g_drives.drives[i].mapped) return static_cast<char>('A' + i);
  }
  return 0;
}

}  // namespace weft
