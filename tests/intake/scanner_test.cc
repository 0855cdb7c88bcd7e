// The input scanner over files larger than its window: every move across a
// window boundary, reading past the end, long runs and failed loads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/fatal_report.h"
#include "intake/input_scanner.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/host_door.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace weft {
namespace {

using test::crlf;
using test::write_file;

// File sizes and offsets below are written relative to this, so a run can be placed a known number
// of bytes before or after the end of the first window.
constexpr int kWindow = kScannerCapacity;

// A byte that differs from its neighbours, never NUL, never a blank.
char pattern(size_t i) { return static_cast<char>('A' + i % 26); }

// The letters repeat every 26 bytes, so two offsets read the same byte only when they differ by a
// multiple of 26. A load that drops or repeats a few bytes therefore shows up as a wrong letter.
std::string patterned(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = pattern(i);
  return s;
}

// Each test gets its own scratch directory, seen by the scanner as drive D. A test may call over()
// several times; each call rewrites in.mes and creates another scanner, so use the newest
// reference and leave the earlier ones alone.
class RunScanner : public ::testing::Test {
 protected:
  void TearDown() override {
    if (the_scanner) scanner::destroy(the_scanner);
  }
  // A scanner over `bytes` with its first window loaded.
  InputScanner& over(const std::string& bytes) {
    write_file(dir.file("in.mes"), bytes);
    InputScanner* s = scanner::create();
    scanner::attach(*s, "d:\\in.mes");
    // attach() names the file but reads nothing into the window; peeks and moves need this first
    // load.
    scanner::load_window(*s);
    return *s;
  }
  // Moves forward to file offset `to` in steps of at most 255.
  static void move_to(InputScanner& s, int32_t to) {
    while (scanner::position(s) < to) {
      // advance() takes its count in one byte, so longer distances are split: from 0 to 600 the
      // steps are 255, 255 and 90. Without the cap a step of 256 would be cast to 0 and the loop
      // would never finish. A target at or behind the current position moves nothing.
      int32_t step = to - scanner::position(s);
      scanner::advance(s, static_cast<uint8_t>(step > 255 ? 255 : step));
    }
  }
  // Must stay declared before the drive, whose initializer reads its path. Destruction runs in
  // reverse, so the mapping goes away before the directory does.
  test::ScratchDir dir;
  test::MappedDriveD drive{dir.path()};
};

// The run until a line end, found eight bytes at a time, ends where the
// byte-by-byte one does: from every start to every end of buffers whose
// bytes are mostly high ones, near-misses of CR and LF, and a few line ends.
TEST(RunEnd, LineEndsAreFoundAsByteByByte) {
  const uint8_t kinds[] = {13, 10, 12, 14, 9, 11, 0x8D, 0x8A, 0xFF, 0x00, 'a', 0x80};
  uint32_t seed = 1;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes(40);
    for (uint8_t& b : bytes) {
      seed = seed * 1103515245u + 12345u;
      b = kinds[(seed >> 16) % (round % 3 == 0 ? 2 : sizeof kinds)];
      if (round % 3 != 0 && (seed >> 8) % 4 != 0 && (b == 13 || b == 10)) b = 0xFF;
    }
    for (size_t from = 0; from <= bytes.size(); ++from) {
      for (size_t to = from; to <= bytes.size(); ++to) {
        const uint8_t* p = bytes.data() + from;
        const uint8_t* end = bytes.data() + to;
        const uint8_t* expected = p;
        while (expected < end && *expected != 13 && *expected != 10) ++expected;
        ASSERT_EQ(scanner::run_end(p, end, scanner::kLineEnds, false), expected)
            << round << " " << from << " " << to;
      }
    }
  }
}

TEST_F(RunScanner, CreateAttachDestroy) {
  write_file(dir.file("in.mes"), "hello");
  InputScanner* s = scanner::create();
  EXPECT_EQ(the_scanner, s);
  EXPECT_EQ(s->capacity, kScannerCapacity);
  EXPECT_EQ(s->loaded, 0);
  // The name is given without an extension while the file on disk is in.mes, so exists() has to
  // fail until the extension is set.
  scanner::attach(*s, "d:\\in");
  EXPECT_FALSE(scanner::exists(*s));
  EXPECT_EQ(scanner::extension(*s), "");
  // An extension keeps its dot and three letters: ".message" is cut to ".mes", which then matches
  // the file.
  scanner::set_extension(*s, ".message");
  EXPECT_EQ(scanner::extension(*s), ".mes");
  EXPECT_TRUE(scanner::exists(*s));
  EXPECT_EQ(scanner::file_size(*s), 5);
  EXPECT_EQ(scanner::full_name(*s), "d:\\in.mes");
  FileInfo copy;
  scanner::copy_descriptor(*s, copy);
  EXPECT_EQ(copy.name, "in");
  EXPECT_EQ(copy.size, 5);
  scanner::destroy(the_scanner);
  EXPECT_EQ(the_scanner, nullptr);
}

TEST_F(RunScanner, EmptyFileIsAtEndAtOnce) {
  InputScanner& s = over("");
  EXPECT_TRUE(scanner::at_end(s));
  EXPECT_EQ(scanner::peek(s), 0);
  // The result has the full requested length even with nothing to read, so callers can't tell the
  // end of the input by a short string.
  EXPECT_EQ(scanner::take(s, 3), std::string(3, '\0'));
  EXPECT_EQ(scanner::collect_until(s, make_char_set({'\n'})), "");
  EXPECT_TRUE(scanner::at_end(s));
}

TEST_F(RunScanner, TakePastTheEndGivesNuls) {
  InputScanner& s = over("0123456789");
  scanner::advance(s, 5);
  // Five characters remain and nine are asked for, so four NULs pad the result. They are built
  // with a count because a literal would be cut at its first NUL.
  EXPECT_EQ(scanner::take(s, 9), std::string("56789") + std::string(4, '\0'));
  EXPECT_TRUE(scanner::at_end(s));
}

TEST_F(RunScanner, PeekAtPastTheEndGivesNul) {
  InputScanner& s = over("abc");
  scanner::advance(s, 2);
  EXPECT_EQ(scanner::peek(s), 'c');
  // Offset 4 of a three-byte file. Looking ahead, even past the end, leaves the position at 2.
  EXPECT_EQ(scanner::peek_at(s, 2), 0);
  EXPECT_EQ(scanner::peek_at(s, 0), 'c');
  EXPECT_EQ(scanner::position(s), 2);
}

TEST_F(RunScanner, AtEndOnlyAfterTheLastCharacter) {
  InputScanner& s = over("abc");
  scanner::advance(s, 2);
  EXPECT_FALSE(scanner::at_end(s));
  scanner::advance(s, 1);
  EXPECT_TRUE(scanner::at_end(s));
  EXPECT_EQ(scanner::position(s), 3);
}

TEST_F(RunScanner, AdvanceAcrossTheWindowIsContinuous) {
  const std::string bytes = patterned(kWindow + 3000);
  InputScanner& s = over(bytes);
  move_to(s, kWindow - 1);
  EXPECT_EQ(s.window_start, 0);
  EXPECT_EQ(scanner::peek(s), bytes[kWindow - 1]);
  scanner::advance(s, 1);
  // The next window is loaded by the advance that reaches the boundary, not by the following peek:
  // window_start has already moved before anything is read.
  EXPECT_EQ(s.window_start, kWindow);
  EXPECT_EQ(scanner::position(s), kWindow);
  EXPECT_EQ(scanner::peek(s), bytes[kWindow]);
  // Every offset reads its own byte, whatever the step.
  for (int step : {1, 7, 255}) {
    InputScanner& t = over(bytes);
    // The bound keeps each advance short of the end of the file, so each peek has a real byte to
    // compare with.
    for (int32_t at = 0; at + step < static_cast<int32_t>(bytes.size()); at += step) {
      ASSERT_EQ(scanner::position(t), at);
      ASSERT_EQ(static_cast<char>(scanner::peek(t)), bytes[static_cast<size_t>(at)]) << at;
      scanner::advance(t, static_cast<uint8_t>(step));
    }
  }
}

TEST_F(RunScanner, CollectAcrossTheWindowReturnsTheWholeRun) {
  // A run of 30 digits that begins 10 bytes before the end of the first window.
  std::string bytes = patterned(kWindow + 100);
  // Ten of the digits fall in the first window and twenty in the next. The result has to be joined
  // from both.
  for (int i = 0; i < 30; ++i) bytes[static_cast<size_t>(kWindow - 10 + i)] = '0' + i % 10;
  const CharSet digits = make_char_range('0', '9');
  // The bytes around the run are all capital letters, so stopping at a capital and continuing over
  // digits must end at the same place, kWindow - 10 + 30.
  for (bool until : {false, true}) {
    InputScanner& s = over(bytes);
    move_to(s, kWindow - 10);
    Text run = until ? scanner::collect_until(s, make_char_range('A', 'Z'))
                     : scanner::collect_while(s, digits);
    EXPECT_EQ(run, bytes.substr(kWindow - 10, 30)) << until;
    EXPECT_EQ(scanner::position(s), kWindow + 20) << until;
    EXPECT_EQ(static_cast<char>(scanner::peek(s)), bytes[kWindow + 20]) << until;
  }
}

TEST_F(RunScanner, CollectOfANonMemberIsEmptyAndStays) {
  InputScanner& s = over("abc");
  EXPECT_EQ(scanner::collect_while(s, make_char_set({'x'})), "");
  // The stop character is already under the cursor, so the run is empty and the character stays
  // unread.
  EXPECT_EQ(scanner::collect_until(s, make_char_set({'a'})), "");
  EXPECT_EQ(scanner::position(s), 0);
  EXPECT_EQ(scanner::collect_while(s, make_char_range('a', 'z')), "abc");
  EXPECT_TRUE(scanner::at_end(s));
}

// The returned text holds at most 255 characters, but the scan still passes the whole run. With 3
// bytes before a run of 300, the text is 255 letters long and the position is 303, not 258.
TEST_F(RunScanner, LongRunsAreConsumedWholeAndCutTo255) {
  struct {
    size_t before;   // bytes before the run
    size_t length;   // run length
    bool ends_file;  // no terminator after the run
  } cases[] = {
      {0, 256, false},    {3, 300, false},   {kWindow - 5, 300, false}, {10, 20000, false},
      {10, 40000, false}, {10, 20000, true}, {0, kWindow, true},        {0, kWindow, false},
  };
  // The cases put the run's end inside a window, exactly on the first window's end, and at the end
  // of the file. With length kWindow and a terminator, the '!' is the first byte of the second
  // window.
  for (const auto& c : cases) {
    std::string bytes = std::string(c.before, '.') + std::string(c.length, 'a');
    if (!c.ends_file) bytes += "!rest";
    for (bool until : {false, true}) {
      InputScanner& s = over(bytes);
      move_to(s, static_cast<int32_t>(c.before));
      Text run = until ? scanner::collect_until(s, make_char_set({'!'}))
                       : scanner::collect_while(s, make_char_set({'a'}));
      EXPECT_EQ(run, std::string(255, 'a')) << c.length;
      EXPECT_EQ(scanner::position(s), static_cast<int32_t>(c.before + c.length)) << c.length;
      EXPECT_EQ(scanner::at_end(s), c.ends_file) << c.length;
      if (!c.ends_file) {
        // Reading the tail in full shows that the characters cut from the text were consumed and
        // that the terminator was not.
        EXPECT_EQ(scanner::take(s, 5), "!rest") << c.length;
      }
    }
  }
}

TEST_F(RunScanner, SkipAcrossWindows) {
  std::string bytes = std::string(kWindow * 2 + 50, 'x') + "#: 1";
  InputScanner& s = over(bytes);
  // More than two windows go by without a match, so a single skip has to load repeatedly before it
  // finds the '#'.
  scanner::skip_until(s, make_char_set({'#'}));
  EXPECT_EQ(scanner::position(s), kWindow * 2 + 50);
  EXPECT_EQ(scanner::take(s, 4), "#: 1");
  EXPECT_TRUE(scanner::at_end(s));

  InputScanner& t = over(std::string(kWindow + 7, ' ') + "word");
  scanner::skip_while(t, make_char_set({' '}));
  EXPECT_EQ(scanner::position(t), kWindow + 7);
  EXPECT_EQ(scanner::peek(t), 'w');

  InputScanner& u = over(std::string(kWindow + 7, ' '));
  // No other character follows the blanks, so the end of the file has to stop the skip, at a
  // position equal to the file's size.
  scanner::skip_while(u, make_char_set({' '}));
  EXPECT_TRUE(scanner::at_end(u));
  EXPECT_EQ(scanner::position(u), kWindow + 7);
  // A skip that starts at the end must return although its character can never turn up.
  scanner::skip_until(u, make_char_set({'#'}));
  EXPECT_TRUE(scanner::at_end(u));
}

TEST_F(RunScanner, TakeAndPeekAtAcrossTheWindow) {
  const std::string bytes = patterned(kWindow + 500);
  InputScanner& s = over(bytes);
  move_to(s, kWindow - 4);
  // Four bytes remain in the first window, so ten ahead is offset kWindow + 6, beyond what was
  // loaded. The look-ahead must fetch it without moving the position.
  EXPECT_EQ(scanner::peek_at(s, 10), static_cast<uint8_t>(bytes[kWindow + 6]));
  EXPECT_EQ(scanner::position(s), kWindow - 4);
  // Four characters come from the first window and sixteen from the next.
  EXPECT_EQ(scanner::take(s, 20), bytes.substr(kWindow - 4, 20));
  EXPECT_EQ(scanner::position(s), kWindow + 16);
  EXPECT_EQ(static_cast<char>(scanner::peek(s)), bytes[kWindow + 16]);

  InputScanner& t = over(bytes);
  move_to(t, kWindow - 20);
  // This take uses up the first window exactly; the peek after it must see the first byte of the
  // next window, not a NUL from the end of the old one.
  EXPECT_EQ(scanner::take(t, 20), bytes.substr(kWindow - 20, 20));
  EXPECT_EQ(static_cast<char>(scanner::peek(t)), bytes[kWindow]);
}

TEST_F(RunScanner, WindowInvariantsAfterEveryLoad) {
  const std::string bytes = patterned(kWindow + 10);
  InputScanner& s = over(bytes);
  EXPECT_EQ(s.loaded, kWindow);
  EXPECT_EQ(s.file.position, kWindow);
  move_to(s, kWindow + 2);
  // The file is read up to the end of the window: its position is the window's start plus the
  // bytes loaded. The next load depends on this to continue without a gap.
  EXPECT_EQ(s.file.position, s.window_start + s.loaded);
  EXPECT_EQ(s.loaded, static_cast<int>(bytes.size()) - s.window_start);
  // The part of the buffer behind the loaded bytes is zeroed, so a short last window leaves no
  // bytes of the previous one to be taken for input.
  for (int i = s.loaded; i < kWindow; ++i) ASSERT_EQ(s.buffer[static_cast<size_t>(i)], 0) << i;
}

// Move number i of a script that cycles through every kind of move; returns
// what the move gave and where it left the reader.
template <class Reader>
std::string scripted_move(Reader& r, int i) {
  static constexpr CharSet kEnds = make_char_set({13, 10});
  static constexpr CharSet kDigits = make_char_range('0', '9');
  RunText run;
  std::string got;
  switch (i % 10) {
    case 0:
      r.collect_while(kDigits, run);
      got = std::string(run.view());
      break;
    case 1:
      r.collect_until(kEnds, run);
      got = std::string(run.view());
      break;
    case 2:
      r.skip_while(kEnds);
      break;
    case 3:
      // The count varies with the move number: move 3 takes 4 characters, move 13 takes 3 and move
      // 23 takes 2.
      r.take(static_cast<uint8_t>(1 + i % 11), run);
      got = std::string(run.view());
      break;
    case 4:
      got = std::to_string(r.peek_at(static_cast<uint8_t>(i % 4)));
      break;
    case 5:
      r.advance(static_cast<uint8_t>(1 + i % 5));
      break;
    case 6:
      r.skip_lines_until(kEnds, '#');
      break;
    case 7:
      r.skip_until(kDigits);
      break;
    case 8:
      got = std::to_string(r.peek());
      break;
    case 9:
      r.skip_lines_until(kEnds, r.peek());
      break;
  }
  // Position and end flag are part of the result, so moves that return no text, such as skips and
  // advances, are compared too.
  return got + " @" + std::to_string(r.position()) + (r.at_end() ? " end" : "");
}

// The window reader, over lines shifted to every place against the end of
// the first window and on to the end of the file: where it does not fail, a
// move gives what the scanner's gives and leaves the scanner, once
// committed, just as the scanner's would; it fails at the very moves where
// the scanner loads.
TEST_F(RunScanner, WindowReaderMovesAsTheScannerOrFailsWhereItLoads) {
  // The lines mix CR LF, lone LF and lone CR endings, empty lines, a '#' away from the line's
  // start, a '#' with no ending, and a run longer than 255.
  const std::string lines[] = {"#: 12 S3/Ab\r\n", "  ab 4,5\n", "#x\r",
                               "\r\n\r\n",        "x#: 7\r\n",  std::string(300, 'q') + "9\r\n",
                               "1234567\n",       "#",          "a\r#b\n"};
  std::string text;
  // The index goes 0, 1, 5, 3, 4, 8, 6, 7, 2 and back to 0, so all nine lines are used before one
  // repeats.
  for (size_t i = 0; text.size() < 1200; i = (i * 4 + 1) % 9) text += lines[i];
  for (int shift = 0; shift < 120; ++shift) {
    // The first window ends 500 - shift bytes into the text, so each shift moves that boundary one
    // character back through the lines. The start, 250 bytes before it, is inside the text for all
    // shifts: 250 bytes in at shift 0, 131 at shift 119.
    const std::string bytes = std::string(kWindow - 500 + shift, 'z') + text;
    const int32_t at = kWindow - 250;
    struct Step {
      std::string got;
      int32_t window_start;
      uint16_t loaded, cursor;
      bool loads;
    };
    std::vector<Step> by_scanner, by_reader;
    InputScanner& s = over(bytes);
    move_to(s, at);
    for (int i = 0; i < 400 && !scanner::at_end(s); ++i) {
      // Each window load opens the file, so a changed count of opens after the move means that the
      // move loaded.
      const int64_t opens = dos_call_count(HostCall::kOpen);
      scanner::ScannerMoves moves{s};
      // Adding the shift also changes which kind of move comes first, so different moves meet the
      // boundary. Both loops must use the same number.
      std::string got = scripted_move(moves, i + shift);
      by_scanner.push_back(
          {got, s.window_start, s.loaded, s.cursor, dos_call_count(HostCall::kOpen) != opens});
    }
    InputScanner& t = over(bytes);
    move_to(t, at);
    for (int i = 0; i < 400 && !scanner::at_end(t); ++i) {
      // A new reader for each move starts from the scanner's current state, and its own progress
      // does not reach the scanner before commit().
      scanner::WindowReader reader(t);
      std::string got = scripted_move(reader, i + shift);
      if (reader.failed()) {
        // The failed reader is left uncommitted, so the scanner still stands where the move began
        // and can do the same move itself, loading as it goes. The reader's partial result is
        // overwritten.
        scanner::ScannerMoves moves{t};
        got = scripted_move(moves, i + shift);
      } else {
        reader.commit();
      }
      by_reader.push_back({got, t.window_start, t.loaded, t.cursor, reader.failed()});
    }
    // Checked first because the loop below indexes both lists by the length of one.
    ASSERT_EQ(by_scanner.size(), by_reader.size()) << shift;
    for (size_t i = 0; i < by_scanner.size(); ++i) {
      const Step& a = by_scanner[i];
      const Step& b = by_reader[i];
      ASSERT_EQ(a.got, b.got) << shift << " move " << i;
      ASSERT_EQ(a.window_start, b.window_start) << shift << " move " << i;
      ASSERT_EQ(a.loaded, b.loaded) << shift << " move " << i;
      ASSERT_EQ(a.cursor, b.cursor) << shift << " move " << i;
      ASSERT_EQ(a.loads, b.loads) << shift << " move " << i;
    }
  }
}

// Runs `body` and returns its transcript and exit code.
template <typename F>
std::pair<std::string, int> ending(F body) {
  console_capture_begin();
  // Stays -1 when the body returns normally, which tells a successful load from a run that ended
  // with an exit code.
  int code = -1;
  try {
    body();
  } catch (const RunEnd& end) {
    code = end.code;
  }
  return {console_capture_end(), code};
}

TEST_F(RunScanner, FailedLoads) {
  InputScanner* s = scanner::create();
  scanner::attach(*s, "d:\\gone.mes");
  auto [missing, code] = ending([&] { scanner::load_window(*s); });
  // A failed open prints the DOS error number, 2, but ends the run with exit code 1. A failed
  // read, below, ends it with the error number itself.
  EXPECT_EQ(missing, crlf({"", "problem opening d:\\gone.mes", "Error #2 File not found"}));
  EXPECT_EQ(code, 1);

  // The scanner only reads: a read-only input loads.
  write_file(dir.file("ro.mes"), "abc");
  ASSERT_EQ(chmod(dir.file("ro.mes").c_str(), 0444), 0);
  // The same scanner is attached again after a load that ended the run; attaching is enough to
  // make it usable for another file.
  scanner::attach(*s, "d:\\ro.mes");
  scanner::load_window(*s);
  EXPECT_EQ(scanner::take(*s, 3), "abc");

  write_file(dir.file("in.mes"), "abc");
  scanner::attach(*s, "d:\\in.mes");
  dos_fail_next_read(kDiskReadError);
  auto [unread, read_code] = ending([&] { scanner::load_window(*s); });
  EXPECT_EQ(read_code, kDiskReadError);
  EXPECT_EQ(unread, crlf({"", "failed to read d:\\in.mes", "Error #100 Disk read error"}));

  // An input cut short after it was measured fails the next load that falls
  // short of the measured size, where the scan would otherwise never end.
  write_file(dir.file("cut.mes"), patterned(3 * kWindow));
  scanner::attach(*s, "d:\\cut.mes");
  scanner::load_window(*s);
  // The first window is already in memory and the size already measured. The skip finds no '#'
  // among the capitals, so it asks for the second window, where 100 bytes are left instead of a
  // full one.
  ASSERT_EQ(truncate(dir.file("cut.mes").c_str(), kWindow + 100), 0);
  auto [cut, cut_code] = ending([&] { scanner::skip_until(*s, make_char_set({'#'})); });
  EXPECT_EQ(cut_code, kDiskReadError);
  EXPECT_EQ(cut, crlf({"", "failed to read d:\\cut.mes", "Error #100 Disk read error"}));
}

// The input's path is looked up once, but every window load opens the file
// again and reports what it finds then.
TEST_F(RunScanner, EveryLoadOpensTheFileAgain) {
  write_file(dir.file("in.mes"), std::string(20000, 'a'));
  InputScanner* s = scanner::create();
  scanner::attach(*s, "d:\\in.mes");
  auto [first, first_code] = ending([&] { scanner::load_window(*s); });
  ASSERT_EQ(first_code, -1) << first;
  // The name was resolved by the first load, so the next one fails only because it really opens
  // the file again.
  ASSERT_EQ(std::remove(dir.file("in.mes").c_str()), 0);
  auto [gone, gone_code] = ending([&] { scanner::load_window(*s); });
  EXPECT_EQ(gone, crlf({"", "problem opening d:\\in.mes", "Error #2 File not found"}));
  EXPECT_EQ(gone_code, 1);

  // Made again, read-only this time: the scanner only reads, so it loads.
  write_file(dir.file("in.mes"), std::string(20000, 'b'));
  ASSERT_EQ(chmod(dir.file("in.mes").c_str(), 0444), 0);
  auto [again, again_code] = ending([&] { scanner::load_window(*s); });
  EXPECT_EQ(again_code, -1) << again;
  // The new content differs from the old, so a 'b' proves that the window was refilled. All bytes
  // are alike, so the check holds wherever in the file the load began.
  EXPECT_EQ(scanner::peek(*s), 'b');
  scanner::destroy(s);
}

}  // namespace
}  // namespace weft
