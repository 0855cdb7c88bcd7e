// Where a failed write of the output or a list is told: runs of the binary
// over a generated capture, a host write failing at the first, a middle or
// the last write of the output, the thread table and the summary list, in
// normal and in debug mode.  The transcript up to and including the report
// is the one these runs wrote when the cases were recorded: the bytes before
// the report's lead-in by their length and checksum, the rest as text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/paused_weft.h"
#include "support/test_support.h"

namespace weft::test {
namespace {

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

struct Case {
  const char* mode;
  const char* name;
  const char* step;  // the pause step the fault is armed at
  int nth;           // the write from the step on that fails
  int code;
  size_t kept;        // bytes of the transcript before `tail`
  uint64_t checksum;  // of those bytes
  const char* tail;   // the last line or two before the report, the report
};

// Writes counted from the step "lists": the table list's two blocks, the
// summary list's one block as it is closed, the table list's last block as
// it is closed; from the step "output": the output's 27 blocks, the dummy
// header first.
const Case kCases[] = {
    {"normal", "output first write", "output", 1, 101, 404835, 0xda2fe67b229276f5ull,
     "ut\r\noutput file    : d:\\cap.001\r\nwriting dummy pass header\r\n\r\nfailed to write "
     "d:\\cap.001\r\nError #101 Disk write error\r\n"},
    {"normal", "output middle write", "output", 14, 101, 404949, 0x882eab57461c9cc5ull,
     "---------------------\r\n.....................................\r\nfailed to write "
     "d:\\cap.001\r\nError #101 Disk write error\r\n"},
    {"normal", "output last write", "output", 27, 101, 404986, 0xc8a1bd2970c80dbbull,
     "............................................................\r\nfailed to write "
     "d:\\cap.001\r\nError #101 Disk write error\r\n"},
    {"normal", "tbl first write", "lists", 1, 101, 369354, 0x6e65d1cb4ec25336ull,
     "Cnt: 11\rRec: 443 Sec:04 Sub:config network           Cnt: 13\r\nfailed to write "
     "d:\\cap.tbl\r\nError #101 Disk write error\r\n"},
    {"normal", "tbl middle write", "lists", 2, 101, 394052, 0x4e97e7b483c54976ull,
     "Cnt:  5\rRec: 909 Sec:07 Sub:driver driver            Cnt: 12\r\nfailed to write "
     "d:\\cap.tbl\r\nError #101 Disk write error\r\n"},
    {"normal", "tbl last write", "lists", 4, 1, 404760, 0x147d1450a8f3d729ull,
     "t:  1\rRec:1111 Sec:08 Sub:config screen            Cnt:  3\r\n\r\nproblem closing table "
     "file d:\\cap.tbl\r\nError #101 Disk write error\r\n"},
    {"normal", "sum only write", "lists", 3, 1, 404760, 0x147d1450a8f3d729ull,
     "t:  1\rRec:1111 Sec:08 Sub:config screen            Cnt:  3\r\n\r\nproblem closing summary "
     "file d:\\cap.sum\r\nError #101 Disk write error\r\n"},
    {"debug", "output first write", "output", 1, 101, 1093371, 0xcc10e9daa66c3abfull,
     "ut\r\noutput file    : d:\\cap.001\r\nwriting dummy pass header\r\n\r\nfailed to write "
     "d:\\cap.001\r\nError #101 Disk write error\r\n"},
    {"debug", "output middle write", "output", 14, 101, 1097423, 0x9cb582537b221f6eull,
     "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr\r\nfailed to write "
     "d:\\cap.001\r\nError #101 Disk write error\r\n"},
    {"debug", "output last write", "output", 27, 101, 1101430, 0xe969c23572eafeb5ull,
     "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr\r\nfailed to write "
     "d:\\cap.001\r\nError #101 Disk write error\r\n"},
    {"debug", "tbl first write", "lists", 1, 101, 1057890, 0x08344206a776e364ull,
     "Cnt: 11\rRec: 443 Sec:04 Sub:config network           Cnt: 13\r\nfailed to write "
     "d:\\cap.tbl\r\nError #101 Disk write error\r\n"},
    {"debug", "tbl middle write", "lists", 2, 101, 1082588, 0x8194bc6f305b5adcull,
     "Cnt:  5\rRec: 909 Sec:07 Sub:driver driver            Cnt: 12\r\nfailed to write "
     "d:\\cap.tbl\r\nError #101 Disk write error\r\n"},
    {"debug", "tbl last write", "lists", 4, 1, 1093296, 0x214c7ab866a5bb3full,
     "t:  1\rRec:1111 Sec:08 Sub:config screen            Cnt:  3\r\n\r\nproblem closing table "
     "file d:\\cap.tbl\r\nError #101 Disk write error\r\n"},
    {"debug", "sum only write", "lists", 3, 1, 1093296, 0x214c7ab866a5bb3full,
     "t:  1\rRec:1111 Sec:08 Sub:config screen            Cnt:  3\r\n\r\nproblem closing summary "
     "file d:\\cap.sum\r\nError #101 Disk write error\r\n"},
};

TEST(FailureTranscripts, AFailedWriteOfAProductIsToldWhereItWasToldBefore) {
  ScratchDir source;
  make_capture("8000", source.file("cap.mes"), "1");
  const std::string capture = read_file(source.file("cap.mes"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mode) + " mode, " + c.name);
    ScratchDir d;
    write_file(d.file("cap.mes"), capture);
    std::vector<std::string> args = {"cap", "lists"};
    if (std::string(c.mode) == "debug") args.push_back("debug");
    ScratchDir logs;
    const std::string log = logs.file("transcript");
    const std::string fault = std::string(c.step) + " write " + std::to_string(c.nth) + " 101";
    EXPECT_EQ(wait_for(start_weft(d, args, log, {{kFaultVariable, fault}})), c.code);
    const std::string out = read_file(log);
    const std::string tail = c.tail;
    ASSERT_EQ(out.size(), c.kept + tail.size())
        << out.substr(out.size() - std::min<size_t>(out.size(), 300));
    EXPECT_EQ(out.substr(c.kept), tail);
    EXPECT_EQ(fnv1a(out.substr(0, c.kept)), c.checksum);
    // A failed run publishes no output, nor the lists when they failed.
    EXPECT_FALSE(file_exists(d.file("cap.001")));
    const bool lists_failed = std::string(c.step) == "lists";
    EXPECT_EQ(file_exists(d.file("cap.tbl")), !lists_failed);
    EXPECT_EQ(file_exists(d.file("cap.sum")), !lists_failed);
  }
}

}  // namespace
}  // namespace weft::test
