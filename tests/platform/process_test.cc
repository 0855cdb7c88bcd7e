// The process: run_guarded's exit codes, exit steps, parameters, the clock.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_error.h"

namespace weft::test {
namespace {

// Exit steps stay registered for the whole test program; these act only
// while g_steps_active is set, and log what they do.
bool g_steps_active = false;
// Outlives StepsOn, whose destructor only clears the flag, so the text stays until the next
// StepsOn or an explicit clear.
std::string g_step_log;
int g_step_code = 0;  // the code step_b ends the run with; 0: it does not

void step_a() {
  if (g_steps_active) g_step_log += "a";
}
// Logs before it ends the run, so "b" is on record even when end_run cuts the step short.
void step_b() {
  if (!g_steps_active) return;
  g_step_log += "b";
  if (g_step_code != 0) end_run(g_step_code);
}
void step_c() {
  if (g_steps_active) g_step_log += "c";
}

// Switches the registered steps on for one scope, starting from an empty log and a step code of 0.
// Without the switch-off at the end, the steps would go on logging in later tests' runs.
struct StepsOn {
  StepsOn() {
    g_steps_active = true;
    g_step_log.clear();
    g_step_code = 0;
  }
  ~StepsOn() { g_steps_active = false; }
};

void body_returns() { console_line("done"); }
void body_ends_with_1() { end_run(1); }
void body_ends_with_1003() { end_run(1003); }
// The line printed first shows that output from before the exception is kept and comes ahead of
// the error report.
void body_runs_out_of_memory() {
  console_line("before");
  throw std::bad_alloc();
}
// If end_run returned, "never" would appear in the captured output, which the case expects to be
// empty.
void body_ends_with_0_early() {
  end_run(0);
  console_line("never");
}

TEST(ProcessTest, RunGuardedExitCodes) {
  struct Case {
    const char* what;
    void (*body)();
    int code;
    const char* out;
  };
  // The exit code keeps only the low byte: 1003 is 3 * 256 + 235, so that case expects 235.
  const Case cases[] = {
      {"normal end", body_returns, 0, "done\r\n"},
      {"end_run(1)", body_ends_with_1, 1, ""},
      {"end_run(0) stops the body", body_ends_with_0_early, 0, ""},
      {"exhausted memory", body_runs_out_of_memory, kHeapOverflowError,
       "before\r\nError #203 Heap overflow error\r\n"},
      {"low 8 bits of a large code", body_ends_with_1003, 1003 & 0xFF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console_capture_begin();
    EXPECT_EQ(run_guarded(c.body), c.code);
    EXPECT_EQ(console_capture_end(), c.out);
  }
}

TEST(ProcessTest, ExitStepsRunOnceInOrderAndMayChangeTheCode) {
  at_run_end(step_a);
  at_run_end(step_b);
  at_run_end(step_a);  // already registered: ignored
  at_run_end(step_c);
  StepsOn on;
  struct Case {
    void (*body)();
    int step_code;
    int code;
  };
  // A step code of 0 leaves the body's code alone; any other replaces it, even the code of a heap
  // error. In the last case 300 takes the place of 203 and is cut to its low byte, 44.
  const Case cases[] = {
      {body_returns, 0, 0},
      {body_ends_with_1, 0, 1},
      {body_returns, 7, 7},
      {body_ends_with_1, 7, 7},
      {body_runs_out_of_memory, 0, kHeapOverflowError},
      {body_runs_out_of_memory, 300, 300 & 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step_code);
    // StepsOn clears the log just once, so each case has to start its own.
    g_step_log.clear();
    g_step_code = c.step_code;
    console_capture_begin();
    EXPECT_EQ(run_guarded(c.body), c.code);
    console_capture_end();
    // Every step ran exactly once, even after one ended the run.
    EXPECT_EQ(g_step_log, "abc");
  }
  g_step_log.clear();
  g_step_code = 0;
  // Called directly, with no step ending the run, the code passed in comes back unchanged.
  EXPECT_EQ(run_end_steps(42), 42);
  EXPECT_EQ(g_step_log, "abc");
}

// A flag apart from g_steps_active: this step stays registered too, and an "n" in the log would
// break the exact "abc" comparisons above.
bool g_nested_active = false;
void step_calls_the_steps() {
  if (!g_nested_active) return;
  g_step_log += "n";
  run_end_steps(5);
}

TEST(ProcessTest, AStepAskingForTheStepsAgainRunsNothing) {
  at_run_end(step_calls_the_steps);
  StepsOn on;
  g_nested_active = true;
  // The inner call's 5 must not displace the body's 1.
  EXPECT_EQ(run_guarded(body_ends_with_1), 1);
  g_nested_active = false;
  // Equal first and last positions mean at most one "n", but also hold when there is none, which
  // the next check rules out. The whole log is not compared, since steps registered by another
  // test may have added to it.
  EXPECT_EQ(g_step_log.find("n"), g_step_log.rfind("n"));
  EXPECT_NE(g_step_log.find("n"), std::string::npos);
}

TEST(ProcessTest, CommandParametersLeaveOutTheProgramName) {
  const char* argv[] = {"weft", "IBMCOM", "lists work=e:\\", nullptr};
  platform_init(3, const_cast<char**>(argv));
  // An argument with a space in it stays one parameter.
  EXPECT_EQ(command_params(), (std::vector<std::string>{"IBMCOM", "lists work=e:\\"}));
  set_command_params({"x"});
  EXPECT_EQ(command_params(), (std::vector<std::string>{"x"}));
  const char* alone[] = {"weft", nullptr};
  platform_init(1, const_cast<char**>(alone));
  EXPECT_TRUE(command_params().empty());
}

// Sets an environment variable for the life of the object.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied before the variable is changed, because setenv and unsetenv may invalidate the
    // pointer getenv returned.
    if (had_) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvSetting() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  // Tells a variable that was unset from one that was set but empty, so the destructor restores
  // the right state.
  bool had_ = false;
};

TEST(ClockTest, SourceDateEpochIsConvertedInLocalTime) {
  struct Case {
    const char* tz;
    const char* epoch;
    DateTime expected;
  };
  // POSIX zone offsets count westward: EST5 turns 09:05:02 UTC into 04:05:02, while UTC-9 lies
  // nine hours ahead and moves 15:00 on 31 December 2023 to midnight of the new year. The 1980 and
  // 2099 rows are the first and last seconds accepted.
  const Case cases[] = {
      {"UTC", "731495102", {1993, 3, 7, 9, 5, 2}},
      {"EST5", "731495102", {1993, 3, 7, 4, 5, 2}},
      {"UTC", "315532800", {1980, 1, 1, 0, 0, 0}},
      {"UTC", "4102444799", {2099, 12, 31, 23, 59, 59}},
      {"UTC-9", "1704034800", {2024, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.epoch);
    EnvSetting tz("TZ", c.tz);
    EnvSetting epoch("SOURCE_DATE_EPOCH", c.epoch);
    DateTime now = clock_now();
    EXPECT_EQ(now.year, c.expected.year);
    EXPECT_EQ(now.month, c.expected.month);
    EXPECT_EQ(now.day, c.expected.day);
    EXPECT_EQ(now.hour, c.expected.hour);
    EXPECT_EQ(now.minute, c.expected.minute);
    EXPECT_EQ(now.second, c.expected.second);
  }
  // Not a number of seconds, or a moment outside the DOS dates from
  // 1980-01-01 to 2099-12-31: the host clock is used.
  for (const char* bad : {"", "12abc", "soon", "0", "315532799", "4102444800", "-99999999999999",
                          "99999999999999999999"}) {
    EnvSetting epoch("SOURCE_DATE_EPOCH", bad);
    // A prefix wrongly accepted, such as the 12 of "12abc", would give 1970 and fail here.
    EXPECT_GE(clock_now().year, 2024) << bad;
  }
}

TEST(ClockTest, MonthAbbreviations) {
  const char* expected[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) EXPECT_STREQ(clock_month_abbrev(m), expected[m - 1]);
  EXPECT_STREQ(clock_month_abbrev(0), "???");
  EXPECT_STREQ(clock_month_abbrev(13), "???");
}

}  // namespace
}  // namespace weft::test
