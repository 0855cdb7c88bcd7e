// The real binary at home on a Linux host: long-named captures and their
// products, names typed without extension, path option values, read-only
// inputs, case-only pairs, help and version, and the name-length remedy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace weft::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const char* const kBanner = "WEFT 1.0 - Tarno Message Threader";
const char* const kWorkExts[] = {".msg", ".min", ".tor", ".tst", ".tin", ".sub", ".sin"};

// A capture of two messages, one answering the other, told apart by `tag`.
std::string capture(const std::string& tag) {
  return message_text({.head = "1001 S1/General",
                       .subject = "Topic " + tag,
                       .body = "Opening words of " + tag + "."}) +
         message_text({.head = "1002 S1/General", .subject = "#1001-Topic " + tag});
}

// Every file below `root` by its path relative to it, with its bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file(e.path());
  }
  return files;
}

bool has_line(const std::string& out, const std::string& line) {
  return out.find("\r\n" + line + "\r\n") != std::string::npos;
}

class NamesTest : public ::testing::Test {
 protected:
  RunResult weft(const std::vector<std::string>& args) { return run_weft_on_d(dir, args); }
  void make_dir(const std::string& name) { fs::create_directories(dir.file(name)); }
  ScratchDir dir;
};

// Monthly captures threaded again and again, in any order, while captures
// are added: each keeps its products under its long name, and no run touches
// another capture's files.
TEST_F(NamesTest, MonthlyCapturesKeepTheirProducts) {
  make_dir("work");
  struct Run {
    const char* add;      // capture added before the run, or ""
    const char* capture;  // the one threaded
    const char* alias;    // its input line name
    const char* output;   // the numbered output it gets
  };
  const Run runs[] = {
      {"ibmcom-forum-1993", "ibmcom-forum-1993", "d:\\ibm~4sz7.mes", "ibmcom-forum-1993.001"},
      {"ibmcom-forum-1994", "ibmcom-forum-1994", "d:\\ibm~2tg2.mes", "ibmcom-forum-1994.001"},
      {"ibmcom-forum-1992", "ibmcom-forum-1993", "d:\\ibm~4sz7.mes", "ibmcom-forum-1993.002"},
      {"", "ibmcom-forum-1992", "d:\\ibm~57a8.mes", "ibmcom-forum-1992.001"},
      {"", "ibmcom-forum-1994", "d:\\ibm~2tg2.mes", "ibmcom-forum-1994.002"},
  };
  std::map<std::string, int> runs_of;
  for (const Run& run : runs) {
    if (*run.add) write_file(dir.file(std::string(run.add) + ".mes"), capture(run.add));
    const std::string base = run.capture;
    const auto before = snapshot(dir.path());
    RunResult r = weft({base + ".mes", "lists", "work=d:\\work\\"});
    ASSERT_EQ(r.exit_code, 0) << base << "\n" << r.out;
    const bool again = runs_of[base]++ > 0;
    EXPECT_TRUE(has_line(r.out, std::string("input file     : ") + run.alias + ", " +
                                    std::to_string(capture(base).size()) + " bytes"))
        << r.out;
    // A second run finds its work files again.
    EXPECT_TRUE(has_line(r.out, std::string("message table  : d:\\work\\") +
                                    std::string(run.alias).substr(3, 8) +
                                    ".msg, exists : " + (again ? "Yes" : "No ")))
        << r.out;

    const auto after = snapshot(dir.path());
    for (const auto& [name, bytes] : before) {
      const std::string file = fs::path(name).filename().string();
      if (file.rfind(base + ".", 0) == 0) continue;
      ASSERT_TRUE(after.count(name)) << base << " removed " << name;
      EXPECT_EQ(after.at(name), bytes) << base << " changed " << name;
    }
    for (const auto& [name, bytes] : after) {
      if (before.count(name)) continue;
      EXPECT_EQ(fs::path(name).filename().string().rfind(base + ".", 0), 0u)
          << base << " made " << name;
    }
    EXPECT_TRUE(after.count(run.output)) << run.output;
    EXPECT_NE(after.at(run.output).find("Topic " + base), std::string::npos);
    for (const char* ext : {".tbl", ".sum"}) EXPECT_TRUE(after.count(base + ext)) << base << ext;
    for (const char* ext : kWorkExts) EXPECT_TRUE(after.count("work/" + base + ext)) << ext;
  }

  // Clean-up erases the work files of its own capture only.
  const auto before = snapshot(dir.path());
  ASSERT_EQ(weft({"ibmcom-forum-1993", "quiet", "cleanup", "work=work/"}).exit_code, 0);
  const auto after = snapshot(dir.path());
  for (const auto& [name, bytes] : before) {
    const bool erased = name.rfind("work/ibmcom-forum-1993.", 0) == 0;
    EXPECT_EQ(after.count(name), erased ? 0u : 1u) << name;
  }
  EXPECT_TRUE(after.count("ibmcom-forum-1993.003"));
}

// The input as typed, with ".mes" tried after a name without extension.
TEST_F(NamesTest, LongInputNames) {
  struct Case {
    const char* present;  // host file, or ""
    const char* typed;
    int code;
    const char* shown;  // the input line's name, or the name reported missing
  };
  const Case cases[] = {
      {"ibmcom-forum-1993.mes", "ibmcom-forum-1993", 0, "d:\\ibm~4sz7.mes"},
      {"ibmcom-forum-1993.mes", "IBMCOM-FORUM-1993", 0, "d:\\ibm~4sz7.mes"},
      {"my capture.mes", "my capture", 0, "d:\\myc~n6ol.mes"},
      {"my capture.mes", "d:/my capture.mes", 0, "d:\\myc~n6ol.mes"},
      {"", "my capture", 1, "d:\\my capture.mes"},
      {"", "ibmcom-forum-1993", 1, "d:\\ibmcom-forum-1993.mes"},
      {"ibmcom-forum-1993.mes", "ibmcom-forum-1993.txt", 1, "d:\\ibmcom-forum-1993.txt"},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    if (*c.present) write_file(d.file(c.present), capture("long"));
    RunResult r = run_weft_on_d(d, {c.typed, "quiet"});
    EXPECT_EQ(r.exit_code, c.code) << c.typed << "\n" << r.out;
    if (c.code == 0) {
      EXPECT_TRUE(has_line(r.out, std::string("input file     : ") + c.shown + ", " +
                                      std::to_string(capture("long").size()) + " bytes"))
          << r.out;
      const std::string base = fs::path(c.present).stem().string();
      EXPECT_TRUE(file_exists(d.file(base + ".001"))) << c.typed;
      EXPECT_TRUE(file_exists(d.file(base + ".msg"))) << c.typed;
    } else {
      EXPECT_EQ(r.out, crlf({"", kBanner, "", std::string(c.shown) + " not found."})) << c.typed;
    }
  }
}

// Path option values: the rest of their own parameter, blanks included,
// joined to the base name as they stand; a keyword inside one sets its mode;
// the colon form names nothing; a host absolute path is the host's.
TEST_F(NamesTest, PathOptionValues) {
  const std::string kDebug = "DEBUG mode activated - will write additional process info to screen";
  const std::string kLists = "LISTS mode activated - will write thread table and summary lists";
  const std::string kQuiet = "QUIET mode activated - will suppress most screen output";
  const std::string kCleanup = "CLEANUP mode activated - will delete work files afterwards";
  struct Case {
    std::vector<std::string> options;
    Lines mode_lines;       // every mode line, in order
    std::string work_base;  // the work files' path without extension, "" when cleaned up
    std::string out_base;   // the output's
  };
  const Case cases[] = {
      {{"work=d:\\x\\lists-and-quiet\\"}, {kLists, kQuiet}, "x/lists-and-quiet/thr", "thr"},
      {{"output=\\debug\\cleanup\\"}, {kDebug, kCleanup}, "", "debug/cleanup/thr"},
      {{"work=d:/My Work/"}, {}, "My Work/thr", "thr"},
      {{"work:d:\\work\\", "output:out"}, {}, "thr", "thr"},
      {{"work=work", "OUTPUT=OUT"}, {}, "workthr", "outthr"},
      {{"output=d:\\out\\x"}, {}, "thr", "out/xthr"},
      {{"nodebug", "/lists", "work=work/"}, {kDebug, kLists}, "work/thr", "thr"},
      // "WORK=" inside the output value gives the work files a value too.
      {{"output=d:\\out\\work=x"}, {}, "xthr", "out/work=xth"},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    for (const char* sub :
         {"x/lists-and-quiet", "debug/cleanup", "My Work", "work", "out/work=x"}) {
      fs::create_directories(d.file(sub));
    }
    write_file(d.file("thr.mes"), capture("options"));
    std::vector<std::string> args = {"thr"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r =
        run_weft(d.path(), args, {{"WEFT_DRIVE_D", d.path()}, {"WEFT_DRIVE_C", d.path()}});
    const std::string what = c.options[0];
    ASSERT_EQ(r.exit_code, 0) << what << "\n" << r.out;
    Lines modes;
    for (const std::string& line : {kDebug, kLists, kQuiet, kCleanup}) {
      if (has_line(r.out, line)) modes.push_back(line);
    }
    EXPECT_EQ(modes, c.mode_lines) << what;
    for (const char* ext : kWorkExts) {
      EXPECT_EQ(file_exists(d.file(c.work_base + ext)), !c.work_base.empty()) << what << " " << ext;
    }
    EXPECT_TRUE(file_exists(d.file(c.out_base + ".001"))) << what;
  }
  // A host absolute path means the host's directory, whatever drive is current.
  {
    ScratchDir d;
    ScratchDir out;
    write_file(d.file("thr.mes"), capture("options"));
    RunResult r = run_weft_on_d(d, {"thr", "quiet", "output=" + out.path() + "/"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(file_exists(out.file("thr.001")));
  }
  // The path line shows the value as typed, blanks included.
  ScratchDir d;
  fs::create_directories(d.file("My Work"));
  write_file(d.file("ibmcom-forum-1993.mes"), capture("long"));
  RunResult r = run_weft_on_d(d, {"ibmcom-forum-1993", "work=d:/My Work/"});
  EXPECT_TRUE(has_line(r.out, "work path      : d:/my work/")) << r.out;
  EXPECT_TRUE(has_line(r.out, "message table  : d:\\myw~5bz8\\ibm~4sz7.msg, exists : No "))
      << r.out;
  for (const char* ext : kWorkExts) {
    EXPECT_TRUE(file_exists(d.file(std::string("My Work/ibmcom-forum-1993") + ext))) << ext;
  }
}

// A read-only input is threaded unless its final Ctrl-Z must go; then the
// marker check's opening report ends the run and nothing is changed.
TEST_F(NamesTest, ReadOnlyInputs) {
  write_file(dir.file("plain.mes"), capture("ro"));
  ASSERT_EQ(weft({"plain", "quiet"}).exit_code, 0);
  struct Case {
    std::string tail;
    int code;
  };
  const Case cases[] = {{"", 0}, {"\x1A", 1}};
  for (const Case& c : cases) {
    ScratchDir d;
    const std::string bytes = capture("ro") + c.tail;
    write_file(d.file("ro.mes"), bytes);
    ASSERT_EQ(chmod(d.file("ro.mes").c_str(), 0444), 0);
    RunResult r = run_weft_on_d(d, {"ro", "quiet"});
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    EXPECT_EQ(read_file(d.file("ro.mes")), bytes);
    if (c.code == 0) {
      EXPECT_EQ(read_file(d.file("ro.001")), read_file(dir.file("plain.001")));
    } else {
      EXPECT_EQ(
          r.out,
          crlf({"", kBanner, "",
                "input file     : d:\\ro.mes, " + std::to_string(bytes.size()) + " bytes",
                "QUIET mode activated - will suppress most screen output", "",
                "problem opening d:\\ro.mes to check for Ctrl-Z", "Error #5 : Access denied"}));
      EXPECT_EQ(snapshot(d.path()).size(), 1u);
    }
  }
}

// With Cap.mes and cap.mes side by side, the name as typed is the input.
TEST_F(NamesTest, ACaseOnlyPair) {
  write_file(dir.file("Cap.mes"), capture("upper case"));
  write_file(dir.file("cap.mes"), capture("lower"));
  struct Case {
    const char* typed;
    const char* tag;
    const char* output;
  };
  const Case cases[] = {
      {"cap.mes", "lower", "cap.001"},
      {"Cap.mes", "upper case", "cap.002"},
      {"cap", "lower", "cap.003"},
  };
  for (const Case& c : cases) {
    RunResult r = weft({c.typed, "quiet"});
    ASSERT_EQ(r.exit_code, 0) << c.typed << "\n" << r.out;
    EXPECT_TRUE(has_line(
        r.out, "input file     : d:\\cap.mes, " + std::to_string(capture(c.tag).size()) + " bytes"))
        << r.out;
    EXPECT_NE(read_file(dir.file(c.output)).find("Topic " + std::string(c.tag)), std::string::npos)
        << c.typed;
  }
  EXPECT_EQ(read_file(dir.file("Cap.mes")), capture("upper case"));
  EXPECT_EQ(read_file(dir.file("cap.mes")), capture("lower"));
}

TEST_F(NamesTest, HelpAndVersion) {
  Lines usage = {"", kBanner};
  usage.insert(usage.end(), kUsageText.begin(), kUsageText.end());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {{"-h"}, 0, crlf(usage)},
      {{"--help"}, 0, crlf(usage)},
      {{"/?"}, 0, crlf(usage)},
      {{"--version"}, 0, crlf({kBanner})},
      // Only alone do they ask for help.
      {{"--help", "lists"}, 1, crlf({"", kBanner, "", "d:\\--help.mes not found."})},
  };
  for (const Case& c : cases) {
    RunResult r = weft(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  EXPECT_TRUE(snapshot(dir.path()).empty());
}

// A deep home directory gets the name-length report with the way out: the
// first free drive from D: mapped to the input's directory.
TEST_F(NamesTest, NameLengthRemedy) {
  const std::string deep =
      "home/user/Documents/Archives/Forums/IBM Support Forum/1993/Captured Every Month By "
      "The Offline Reader/Kept For The Whole Year Before Being Threaded/Another Level For "
      "Good Measure";
  fs::create_directories(dir.file(deep));
  write_file(dir.file(deep + "/ibmcom.mes"), capture("deep"));
  RunResult r = run_weft(dir.file(deep), {"ibmcom", "lists"}, {{"WEFT_DRIVE_C", dir.path()}});
  EXPECT_EQ(r.exit_code, 1);
  const std::string host = fs::canonical(dir.file(deep)).string();
  const std::string remedy =
      "map a drive to that directory: WEFT_DRIVE_D='" + host + "' and name the file d:\\ibmcom";
  ASSERT_GT(remedy.size(), 255u);
  EXPECT_EQ(r.err.substr(r.err.find("\nweft: map") + 1), "weft: " + remedy + "\n");
  EXPECT_EQ(r.out.find("map a drive"), std::string::npos) << r.out;
  EXPECT_TRUE(has_line(r.out, "full file name longer than 64 characters")) << r.out;
  EXPECT_EQ(snapshot(dir.path()).size(), 1u);

  // Pasted as it says, the run goes through.
  RunResult mapped = run_weft(dir.file(deep), {"d:\\ibmcom", "quiet"},
                              {{"WEFT_DRIVE_C", dir.path()}, {"WEFT_DRIVE_D", host}});
  EXPECT_EQ(mapped.exit_code, 0) << mapped.out;
  EXPECT_TRUE(file_exists(dir.file(deep + "/ibmcom.001")));
}

}  // namespace
}  // namespace weft::test
