// Writes a synthetic capture for benchmarks and large tests:
//   make_capture <messages> <output file> [seed]
// Messages fall into a few sections; about half start a thread, the rest
// answer an earlier message of their section; one in fifty is captured twice;
// a pass header opens the file.  Line ends are CR LF.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

const char* const kSections[] = {"General",  "Utilities", "Hardware", "Programming",
                                 "Networks", "Games",     "Graphics", "Help Desk"};
const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kWords[] = {"modem",   "printer", "driver",   "memory",  "config", "backup",
                              "archive", "screen",  "keyboard", "network", "update", "question"};

struct Message {
  int number;
  int section;
  int parent;  // 0: none
  std::string subject;
};

std::string header_and_body(const Message& m) {
  char line[256];
  std::string s;
  std::snprintf(line, sizeof line, "#: %d S%d/%s\r\n", m.number, m.section + 1,
                kSections[m.section]);
  s += line;
  std::snprintf(line, sizeof line, "    %02d-%s-92  %02d:%02d:%02d\r\n", int(random_below(28)) + 1,
                kMonths[random_below(12)], int(random_below(24)), int(random_below(60)),
                int(random_below(60)));
  s += line;
  if (m.parent) {
    std::snprintf(line, sizeof line, "Sb: #%d-%s\r\n", m.parent, m.subject.c_str());
  } else {
    std::snprintf(line, sizeof line, "Sb: %s\r\n", m.subject.c_str());
  }
  s += line;
  std::snprintf(line, sizeof line, "Fm: Writer %d 7%04d,%03d\r\n", int(random_below(500)),
                int(random_below(10000)), int(random_below(1000)));
  s += line;
  std::snprintf(line, sizeof line, "To: Reader %d 7%04d,%03d\r\n\r\n", int(random_below(500)),
                int(random_below(10000)), int(random_below(1000)));
  s += line;
  int body_lines = 1 + int(random_below(3));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_capture <messages> <output file> [seed]\n");
    return 2;
  }
  long count = std::strtol(argv[1], nullptr, 10);
  if (argc > 3) rng_state ^= std::strtoull(argv[3], nullptr, 10) * 0x2545F4914F6CDD1Dull;
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  std::fputs(
      "#: 0 S0/Forum Header Announcement\r\n    01-Jan-92  00:00:00\r\nSb: Pass 1 Header\r\n"
      "Fm: Forum 70000,1\r\nTo: All\r\n\r\nCapture begins.\r\n\r\n",
      out);
  std::vector<std::vector<Message>> by_section(8);
  int number = 100000;
  for (long i = 0; i < count; ++i) {
    Message m;
    m.number = number += 1 + int(random_below(3));
    m.section = int(random_below(8));
    auto& earlier = by_section[m.section];
    if (!earlier.empty() && random_below(2) == 0) {
      // Replies favour recent messages, so threads grow several levels deep.
      size_t back = random_below(earlier.size() < 40 ? earlier.size() : 40);
      const Message& p = earlier[earlier.size() - 1 - back];
      m.parent = p.number;
      m.subject = p.subject;
    } else {
      m.parent = 0;
      m.subject = std::string(kWords[random_below(12)]) + " " + kWords[random_below(12)];
    }
    std::string text = header_and_body(m);
    std::fwrite(text.data(), 1, text.size(), out);
    if (random_below(50) == 0) std::fwrite(text.data(), 1, text.size(), out);
    earlier.push_back(m);
  }
  std::fclose(out);
  return 0;
}
