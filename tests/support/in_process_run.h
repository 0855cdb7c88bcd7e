// In-process harness of the intake and threading tests: a scratch directory
// seen as drive D: holding the input d:\x.mes, with the descriptors, the
// scanner and the work tables set up as start-up leaves them, and captures
// built from messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_info.h"
#include "base/run_state.h"
#include "intake/input_scanner.h"
#include "platform/console.h"
#include "platform/host_door.h"
#include "platform/process.h"
#include "run/cleanup.h"
#include "run/command_line.h"
#include "run/driver.h"
#include "support/test_support.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft::test {

// One message in the captured form, numbered `number` in section `section`.
inline std::string msg(const std::string& number, const std::string& section,
                       const std::string& subject, const std::string& body = "Body.",
                       const std::string& eol = "\r\n") {
  return message_text({.head = number + " S" + section + "/Section " + section,
                       .subject = subject,
                       .body = body,
                       .eol = eol});
}

// The same with a reply's subject line: "#<parent>-<subject>".
inline std::string reply(const std::string& number, const std::string& section,
                         const std::string& parent, const std::string& subject = "Topic") {
  return msg(number, section, "#" + parent + "-" + subject);
}

// A run of WEFT inside this process, over a scratch directory seen as drive
// D: and made the working directory.
class InProcessRun {
 public:
  // The phases' harness: d:\x.mes holds `input`, and the descriptors, the
  // scanner and the work tables are set up as start-up leaves them.
  explicit InProcessRun(const std::string& input, RunModes run_modes = {}) {
    write_file(dir_.file("x.mes"), input);
    reset_run();
    modes = run_modes;
    console_capture_begin();
    const char* exts[] = {".msg", ".min", ".tor", ".tst", ".tin", ".sub", ".sin"};
    FileInfo* files[] = {&msg_file,       &msg_index_file, &thd_order_file, &thd_start_file,
                         &thd_index_file, &sub_start_file, &sub_index_file};
    for (int i = 0; i < 7; ++i) describe_file(*files[i], std::string("d:\\x") + exts[i], "");
    setup_code_ = phase([] {
      the_scanner = scanner::create();
      scanner::attach(*the_scanner, "d:\\x.mes");
      scanner::hold_input(*the_scanner);
      scanner::load_window(*the_scanner);
      tables_init();
      open_work_tables();
    });
    console();  // drops the set-up line
  }

  // A whole run as the binary makes it: d:\<name> holds `input`, then
  // start-up with `params` and the processing phases of the driver, with
  // `before` called ahead of each phase.  setup_code() is its exit code.
  InProcessRun(const std::string& name, const std::string& input,
               const std::vector<std::string>& params, void (*before)(const Phase&) = nullptr) {
    write_file(dir_.file(name), input);
    setenv("SOURCE_DATE_EPOCH", kTestEpoch, 1);
    setenv("TZ", "UTC", 1);
    reset_run();
    console_open();
    tables_init();
    set_command_params(params);
    console_capture_begin();
    before_phase() = before;
    setup_code_ = run_guarded([] {
      run_setup();
      run_process(before_phase());
    });
    before_phase() = nullptr;
  }

  ~InProcessRun() {
    CloseDatabases();
    if (the_scanner) scanner::destroy(the_scanner);
    console_capture_end();
    reset_run();
  }

  // Runs `body` and returns 0, or the exit code of the end of run it met.
  template <class F>
  int phase(F body) {
    try {
      body();
      return 0;
    } catch (const RunEnd& end) {
      return end.code;
    }
  }

  // What the console received since the last call.
  std::string console() {
    std::string text = console_capture_end();
    console_capture_begin();
    return text;
  }

  int setup_code() const { return setup_code_; }
  const ScratchDir& dir() const { return dir_; }

 private:
  static void (*&before_phase())(const Phase&) {
    static void (*before)(const Phase&) = nullptr;
    return before;
  }

  ScratchDir dir_;
  MappedDriveD drive_{dir_.path(), true};
  int setup_code_ = -1;
};

// Every record of a table in record-number order, as its buffer shows it.
template <class Record>
std::vector<Record> records(const char* alias, const Record& buffer) {
  SelectAlias(alias);
  std::vector<Record> out;
  for (int32_t i = 1; i <= RecCount(); ++i) {
    GO(i);
    out.push_back(buffer);
  }
  return out;
}

// The records of a table in the order of its open index.
template <class Record>
std::vector<Record> records_in_order(const char* alias, const Record& buffer) {
  SelectAlias(alias);
  std::vector<Record> out;
  GoTop();
  while (!dEOF() && RecCount() > 0) {
    out.push_back(buffer);
    SKIP(1);
  }
  return out;
}

// The hook run_armed calls once the run's own reset is done: where a test
// arms a fault or a kill of the platform's door.
inline void (*&armed_hook())() {
  static void (*hook)() = nullptr;
  return hook;
}

// A whole run as run_weft makes it, with armed_hook() called after the reset
// (the reset clears every fault armed before it).
inline void run_armed() {
  console_open();
  reset_run();
  dos_reset_call_counts();
  if (armed_hook()) armed_hook()();
  tables_init();
  run_setup();
  run_process();
  run_cleanup();
}

}  // namespace weft::test
