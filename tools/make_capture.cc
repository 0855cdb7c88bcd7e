// Writes a synthetic capture for benchmarks and large tests:
//   make_capture [options] <messages> <output file> [seed]
// Messages fall into sections; about half start a thread, the rest answer a
// recent message of their section; some are captured twice; a pass header
// opens the file.  Line ends are CR LF.  The same arguments and seed always
// give the same bytes.
//
// Options (each "--name=value"):
//   --sections=N       sections used, 1 to 20 (default 8)
//   --recaptures=N     per thousand messages captured twice (default 20)
//   --body-lines=A-B   body lines per message, uniformly A to B (default 1-3)
//   --pass-every=N     a further pass header after every N messages (default 0: none)
//   --max-bytes=N      stop before the file would pass N bytes (default: no limit)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t rng_state = 0x9E3779B97F4A7C15ull;

uint64_t next_random() {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return rng_state;
}

uint64_t random_below(uint64_t n) { return next_random() % n; }

const char* const kSections[] = {
    "General",   "Utilities", "Hardware", "Programming", "Networks",  "Games",   "Graphics",
    "Help Desk", "Modems",    "Printers", "Languages",   "Databases", "Archive", "Sound",
    "Video",     "Laptops",   "Security", "Science",     "Trading",   "Lounge"};
constexpr int kMaxSections = sizeof kSections / sizeof kSections[0];
const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kWords[] = {"modem",   "printer", "driver",   "memory",  "config", "backup",
                              "archive", "screen",  "keyboard", "network", "update", "question"};

struct Options {
  int sections = 8;
  int recaptures_per_mille = 20;
  int body_min = 1;
  int body_max = 3;
  long pass_every = 0;
  long long max_bytes = 0;
};

struct Message {
  int number;
  int section;
  int parent;  // 0: none
  std::string subject;
};

std::string header_and_body(const Message& m, const Options& o) {
  char line[256];
  std::string s;
  std::snprintf(line, sizeof line, "#: %d S%d/%s\r\n", m.number, m.section + 1,
                kSections[m.section]);
  s += line;
  // Each draw in a statement of its own: the order in which a call's
  // arguments are evaluated differs between compilers.  The draws go last
  // field first, as the capture's recorded bytes were made.
  const int second = int(random_below(60));
  const int minute = int(random_below(60));
  const int hour = int(random_below(24));
  const char* month = kMonths[random_below(12)];
  const int day = int(random_below(28)) + 1;
  std::snprintf(line, sizeof line, "    %02d-%s-92  %02d:%02d:%02d\r\n", day, month, hour, minute,
                second);
  s += line;
  if (m.parent) {
    std::snprintf(line, sizeof line, "Sb: #%d-%s\r\n", m.parent, m.subject.c_str());
  } else {
    std::snprintf(line, sizeof line, "Sb: %s\r\n", m.subject.c_str());
  }
  s += line;
  int id_low = int(random_below(1000));
  int id_high = int(random_below(10000));
  int person = int(random_below(500));
  std::snprintf(line, sizeof line, "Fm: Writer %d 7%04d,%03d\r\n", person, id_high, id_low);
  s += line;
  id_low = int(random_below(1000));
  id_high = int(random_below(10000));
  person = int(random_below(500));
  std::snprintf(line, sizeof line, "To: Reader %d 7%04d,%03d\r\n\r\n", person, id_high, id_low);
  s += line;
  int body_lines = o.body_min + int(random_below(uint64_t(o.body_max - o.body_min + 1)));
  for (int i = 0; i < body_lines; ++i) {
    int words = 3 + int(random_below(6));
    for (int w = 0; w < words; ++w) {
      if (w) s += ' ';
      s += kWords[random_below(12)];
    }
    s += "\r\n";
  }
  s += "\r\n";
  return s;
}

std::string pass_header(int pass) {
  char text[256];
  std::snprintf(text, sizeof text,
                "#: 0 S0/Forum Header Announcement\r\n    01-Jan-92  00:00:00\r\n"
                "Sb: Pass %d Header\r\nFm: Forum 70000,1\r\nTo: All\r\n\r\n"
                "Capture begins.\r\n\r\n",
                pass);
  return text;
}

// Reads "--name=value" into `value`; false when `arg` is not that option.
bool option(const char* arg, const char* name, const char** value) {
  size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  *value = arg + n + 1;
  return true;
}

bool parse_options(int& argc, char** argv, Options& o) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char* v = nullptr;
    if (option(argv[i], "--sections", &v)) {
      o.sections = std::atoi(v);
    } else if (option(argv[i], "--recaptures", &v)) {
      o.recaptures_per_mille = std::atoi(v);
    } else if (option(argv[i], "--body-lines", &v)) {
      if (std::sscanf(v, "%d-%d", &o.body_min, &o.body_max) != 2) return false;
    } else if (option(argv[i], "--pass-every", &v)) {
      o.pass_every = std::atol(v);
    } else if (option(argv[i], "--max-bytes", &v)) {
      o.max_bytes = std::atoll(v);
    } else if (std::strncmp(argv[i], "--", 2) == 0) {
      return false;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return o.sections >= 1 && o.sections <= kMaxSections && o.recaptures_per_mille >= 0 &&
         o.body_min >= 0 && o.body_max >= o.body_min && o.pass_every >= 0 && o.max_bytes >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o) || argc < 3) {
    std::fprintf(stderr, "usage: make_capture [options] <messages> <output file> [seed]\n");
    return 2;
  }
  long count = std::strtol(argv[1], nullptr, 10);
  if (argc > 3) rng_state ^= std::strtoull(argv[3], nullptr, 10) * 0x2545F4914F6CDD1Dull;
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  long long written = 0;
  auto emit = [&](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    written += static_cast<long long>(text.size());
  };
  int pass = 1;
  emit(pass_header(pass));
  std::vector<std::vector<Message>> by_section(o.sections);
  int number = 100000;
  for (long i = 0; i < count; ++i) {
    if (o.pass_every > 0 && i > 0 && i % o.pass_every == 0) {
      std::string text = pass_header(++pass);
      if (o.max_bytes && written + static_cast<long long>(text.size()) > o.max_bytes) break;
      emit(text);
    }
    Message m;
    m.number = number += 1 + int(random_below(3));
    m.section = int(random_below(uint64_t(o.sections)));
    auto& earlier = by_section[m.section];
    if (!earlier.empty() && random_below(2) == 0) {
      // Replies favour recent messages, so threads grow several levels deep.
      size_t back = random_below(earlier.size() < 40 ? earlier.size() : 40);
      const Message& p = earlier[earlier.size() - 1 - back];
      m.parent = p.number;
      m.subject = p.subject;
    } else {
      m.parent = 0;
      const char* second_word = kWords[random_below(12)];
      const char* first_word = kWords[random_below(12)];
      m.subject = std::string(first_word) + " " + second_word;
    }
    std::string text = header_and_body(m, o);
    bool twice = random_below(1000) < uint64_t(o.recaptures_per_mille);
    long long need = static_cast<long long>(text.size()) * (twice ? 2 : 1);
    if (o.max_bytes && written + need > o.max_bytes) break;
    emit(text);
    if (twice) emit(text);
    earlier.push_back(m);
  }
  std::fclose(out);
  return 0;
}
