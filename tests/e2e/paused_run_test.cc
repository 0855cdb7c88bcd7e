// Runs of the real binary stopped at a named step of each phase (the pause of
// platform/pause_hook.h) and killed there, standard output going to a file:
// the transcript left holds every line the run wrote before the step, byte
// for byte as a clean run's transcript begins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/pause_hook.h"
#include "support/paused_weft.h"
#include "support/test_support.h"


namespace weft::test {
namespace {

// A run of the sample paused at `step`, with the transcript it leaves when
// it is killed there (or, with `release`, when it is let go on and ends).
struct PausedRun {
  bool reached = false;  // the run waited at the step
  int exit_code = -1;
  std::string out;
};

PausedRun pause_run(const std::vector<std::string>& args, const std::string& step, bool release) {
  ScratchDir d;
  write_file(d.file("sample.mes"), fixture("sample.mes"));
  ScratchDir pipes;
  const std::string log = pipes.file("transcript");
  PausedRun run;
  WeftAtStep paused;
  run.reached = pause_weft(paused, d, args, log, step);
  if (run.reached) {
    if (release) {
      let_go(paused);
    } else {
      kill(paused.pid, SIGKILL);
    }
  }
  run.exit_code = finish(paused);
  run.out = read_file(log);
  return run;
}

std::string clean_transcript(const std::vector<std::string>& args) {
  ScratchDir d;
  write_file(d.file("sample.mes"), fixture("sample.mes"));
  ScratchDir logs;
  const std::string log = logs.file("transcript");
  EXPECT_EQ(wait_for(start_weft(d, args, log, {})), 0);
  return read_file(log);
}

// Where the step falls in a clean transcript: at the "|" of the first place
// that holds `cut` without its "|".
size_t cut_point(const std::string& transcript, const std::string& cut) {
  const size_t bar = cut.find('|');
  const size_t at = transcript.find(cut.substr(0, bar) + cut.substr(bar + 1));
  return at == std::string::npos ? at : at + bar;
}

struct Mode {
  const char* name;
  std::vector<std::string> args;
  bool quiet;
};
const Mode kModes[] = {
    {"normal", {"sample", "lists", "cleanup"}, false},
    {"quiet", {"sample", "quiet", "lists", "cleanup"}, true},
};

// Each step, and where it falls in the normal and in the quiet transcript.
struct Step {
  const char* step;
  const char* normal_cut;
  const char* quiet_cut;
};
const Step kSteps[] = {
    {"startup", "\r\n\r\n|output files   : ", "\r\n|output files   : "},
    {"messages", "\r\n|indexing message table", "\r\n|indexing message table"},
    {"duplicates", "\r\n|removing 1 duplicates", "\r\n|removing 1 duplicates"},
    {"threads", "building thread tables\r\n|", "building thread tables\r\n|"},
    {"subjects", "building subject start table\r\n|", "building subject start table\r\n|"},
    {"lists", "writing lists  : 6 records\r\n|", "writing lists  : 6 records\r\n|"},
    {"output", "creating output\r\n|", "creating output\r\n|"},
    {"cleanup", "\r\n|clean up - deleting work files", "\r\n|clean up - deleting work files"},
};

TEST(PausedRun, AKilledRunLeavesEveryLineWrittenBeforeItsStep) {
  for (const Mode& mode : kModes) {
    const std::string clean = clean_transcript(mode.args);
    for (const Step& s : kSteps) {
      SCOPED_TRACE(std::string(mode.name) + " run killed at " + s.step);
      const size_t cut = cut_point(clean, mode.quiet ? s.quiet_cut : s.normal_cut);
      ASSERT_NE(cut, std::string::npos) << clean;
      const PausedRun run = pause_run(mode.args, s.step, false);
      ASSERT_TRUE(run.reached) << run.out;
      EXPECT_EQ(run.exit_code, 128 + SIGKILL);
      EXPECT_EQ(run.out, clean.substr(0, cut));
    }
  }
}

// The pause itself writes nothing: a run let go on ends as a clean one.
TEST(PausedRun, ARunLetGoOnEndsAsACleanRun) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const PausedRun run = pause_run(mode.args, "messages", true);
    ASSERT_TRUE(run.reached);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, clean_transcript(mode.args));
  }
}

}  // namespace
}  // namespace weft::test
