// Runs of the binary that meet an option given twice, and a second run that
// takes the output's free number between this run's look-up and its create.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/paused_weft.h"
#include "support/test_support.h"

namespace weft::test {
namespace {

const char* const kWorkExtensions[] = {"msg", "min", "tor", "tst", "tin", "sub", "sin"};

// work= and output= each given twice, in either letter case: the first of
// each counts, as the options text is searched for the first occurrence of
// the keyword, and the later one names nothing.
TEST(RepeatedOptions, TheFirstWorkAndOutputCount) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* work_dir;    // the subdirectory of the work files
    const char* output_dir;  // the subdirectory of the output
  } cases[] = {
      {"work twice", {"sample", "work=d:\\a\\", "work=d:\\b\\"}, "a", ""},
      {"output twice", {"sample", "output=d:\\b\\", "OUTPUT=d:\\a\\"}, "", "b"},
      {"both twice, interleaved",
       {"sample", "Work=d:\\b\\", "output=d:\\a\\", "WORK=d:\\a\\", "output=d:\\b\\"},
       "b",
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    write_file(d.file("sample.mes"), fixture("sample.mes"));
    ASSERT_EQ(system(("mkdir '" + d.file("a") + "' '" + d.file("b") + "'").c_str()), 0);
    const RunResult r = run_weft_on_d(d, c.args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string work = *c.work_dir ? std::string(c.work_dir) + "/" : "";
    const std::string output = *c.output_dir ? std::string(c.output_dir) + "/" : "";
    for (const char* ext : kWorkExtensions) {
      EXPECT_TRUE(file_exists(d.file(work + "sample." + ext))) << ext;
    }
    EXPECT_TRUE(file_exists(d.file(output + "sample.001")));
    // The other directories received nothing.
    for (const char* sub : {"a", "b"}) {
      if (work != std::string(sub) + "/" && output != std::string(sub) + "/") {
        EXPECT_EQ(names_in(d.file(sub)).size(), 0u) << sub;
      }
    }
    const std::string work_line = "\r\nwork path      : d:\\" + std::string(c.work_dir) + "\\";
    const std::string output_line = "\r\noutput path    : d:\\" + std::string(c.output_dir) + "\\";
    if (*c.work_dir) {
      EXPECT_NE(r.out.find(work_line + "\r\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("work path"), r.out.rfind("work path")) << r.out;
    }
    if (*c.output_dir) {
      EXPECT_NE(r.out.find(output_line + "\r\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("output path"), r.out.rfind("output path")) << r.out;
    }
  }
}

// Another run creates sample.001 while this one stands between finding that
// number free and creating it: this run moves on to sample.002 and leaves the
// other run's file alone.
TEST(OutputNumberRace, ANumberTakenMeanwhileIsPassedOver) {
  ScratchDir d;
  write_file(d.file("sample.mes"), fixture("sample.mes"));
  ScratchDir logs;
  WeftAtStep run;
  ASSERT_TRUE(pause_weft(run, d, {"sample"}, logs.file("transcript"), "number"));
  EXPECT_FALSE(file_exists(d.file("sample.001")));
  const std::string other = "the other run's output\r\n";
  write_file(d.file("sample.001"), other);
  let_go(run);
  ASSERT_EQ(finish(run), 0) << read_file(logs.file("transcript"));
  EXPECT_EQ(read_file(d.file("sample.001")), other);
  ASSERT_TRUE(file_exists(d.file("sample.002")));
  EXPECT_FALSE(file_exists(d.file("sample.003")));
  const std::string out = read_file(logs.file("transcript"));
  EXPECT_NE(out.find("\r\noutput file    : d:\\sample.002\r\n"), std::string::npos) << out;

  // The same capture run alone writes the same bytes under its first number.
  ScratchDir alone;
  write_file(alone.file("sample.mes"), fixture("sample.mes"));
  ASSERT_EQ(run_weft_on_d(alone, {"sample"}).exit_code, 0);
  EXPECT_EQ(read_file(d.file("sample.002")), read_file(alone.file("sample.001")));
}

}  // namespace
}  // namespace weft::test
