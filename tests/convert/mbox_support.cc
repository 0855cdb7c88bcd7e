/*
 * Builds shell command lines that run the converter, weft and the Python checker, and hands back
 * their exit codes with their output or the paths of their products.
 */
#include "convert/mbox_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace weft::test {

MboxRun run_mbox(const std::string& cwd, const std::vector<std::string>& args,
                 const std::string& tmp, bool close_stdout) {
  // The stream files get a directory apart from cwd and tmp, since tests compare the listings of
  // both.
  ScratchDir streams;
  std::string command = converter_command(WEFT_MBOX_BINARY, cwd, args, tmp);
  command += close_stdout ? " >&-" : " >" + shell_quoted(streams.file("out"));
  command += " 2>" + shell_quoted(streams.file("err"));
  MboxRun r;
  std::string ignored;
  r.exit_code = shell(command, &ignored);
  if (!close_stdout) r.out = read_file(streams.file("out"));
  r.err = read_file(streams.file("err"));
  return r;
}

WeftProducts weft_products(const ScratchDir& dir, const std::string& file) {
  const std::string own = dir.file("weft");
  mkdir(own.c_str(), 0755);
  std::string capture = read_file(dir.file(file));
  // Only one Ctrl-Z goes; the empty check must come first, as back() on an empty string is
  // undefined.
  if (!capture.empty() && capture.back() == '\x1a') capture.pop_back();
  write_file(own + "/" + file, capture);
  ScratchDir none;
  // "thin.mes" gives "thin", hence thin.001 and thin.tbl under weft/.
  const std::string base = file.substr(0, file.rfind('.'));
  const RunResult r = run_weft(own, {file, "quiet", "lists"}, {{"WEFT_DRIVE_D", own}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return {own + "/" + base + ".001", own + "/" + base + ".tbl"};
}

int mail_check(const std::vector<std::string>& args, std::string* report) {
  std::string command =
      "python3 " + shell_quoted(std::string(WEFT_SOURCE_DIR) + "/tests/convert/mail_check.py");
  for (const std::string& a : args) command += " " + shell_quoted(a);
  // Joining standard error puts a Python traceback in the report too.
  return shell(command + " 2>&1", report);
}

}  // namespace weft::test
