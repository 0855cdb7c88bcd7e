// Running weft-mbox in tests, weft beside it for the products it is checked
// against, and the checker that reads the mail back (mail_check.py).
#pragma once

#include <string>
#include <vector>

#include "convert/html_support.h"

namespace weft::test {

struct MboxRun {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs weft-mbox with `args` in `cwd`, with TMPDIR set to `tmp` when given;
// standard output is closed when `close_stdout`.
MboxRun run_mbox(const std::string& cwd, const std::vector<std::string>& args,
                 const std::string& tmp = "", bool close_stdout = false);

// weft's threaded output and thread table of the capture `file` (its name
// in `dir`), made from a copy in a directory of their own: the paths of the
// .001 and the .tbl.  The copy leaves out a final Ctrl-Z, which weft-mbox
// takes as the capture's end and weft would make a blank.
struct WeftProducts {
  std::string output;
  std::string table;
};
WeftProducts weft_products(const ScratchDir& dir, const std::string& file);

// Runs mail_check.py with `args`; its exit status and report.
int mail_check(const std::vector<std::string>& args, std::string* report);

}  // namespace weft::test
