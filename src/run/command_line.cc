#include "run/command_line.h"

#include <string>
#include <vector>

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "intake/input_scanner.h"
#include "output/publish.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "run/eof_marker.h"
#include "run/startup_guards.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

const char* const kBanner = "WEFT 1.0 - Tarno Message Threader";
const char* const kDefaultExtension = ".mes";
// Offsets into the input must fit an 8-digit numeric field.
inline constexpr int32_t kMaxInputSize = 99999999;
const char* const kNameTooLong = ";full file name longer than 64 characters";

const char* const kUsage[] = {
    "",
    "usage:",
    "   WEFT <filename[.MES]> [debug|quiet] [lists] [work:<>] [output:<>] [cleanup]",
    "",
    "example:",
    "   weft ibmcom\\ibmcom lists work=e:\\ output=e:\\ cleanup",
    "",
    "WEFT would take the named input file and reorganize it by threads. Duplicate",
    "messages and forum pass headers would be screened out. WEFT would assume the",
    "extension of .MES since none was specified. Thread table and summary lists",
    "would be generated. Work files and output files would be written to the root of",
    "drive E:, optimally a RAM drive. The work files would be deleted afterwards.",
    "",
    "In addition, these options can be used (in any order):",
    "",
    "   debug    write additional process information to screen",
    "   quiet    suppress most screen information",
    "   lists    write thread table and summary lists to disk",
    "   work=    specify a path to write intermediate work files to",
    "   output=  specify a path to write lists and final output to",
    "   cleanup  delete intermediate work files when done",
    "",
    "See WEFT.DOC for complete details.",
};

// The full path of `path` on a drive the platform cannot reach.  Such a
// drive's current directory is its root, and a path without a drive can only
// fail on C:, the current drive when no mapped drive holds the working
// directory.  Its look-up then finds nothing.
std::string expand_unreachable(const std::string& path) {
  const DosPathText text = dos_split_path(path);
  std::string full = text.drive.empty() ? "c:" : text.drive;
  std::vector<std::string> parts;
  for (const std::string& part : text.parts) {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      parts.push_back(part);
    }
  }
  full += '\\';
  for (size_t i = 0; i < parts.size(); ++i) full += (i > 0 ? "\\" : "") + parts[i];
  if (text.directory && !parts.empty()) full += '\\';
  return full;
}

// The path as a full DOS path in lower case.
std::string expand_lower(const std::string& path) {
  std::string full;
  if (dos_expand_path(path, &full) != kDosOk) full = expand_unreachable(path);
  return ascii_lower(full);
}

// The full path up to and without the extension of its last component.
std::string base_of(const std::string& full) {
  const DosNameParts parts = dos_split_name(full);
  return parts.dir + parts.base;
}

// Ends the run when a file name the run will use does not fit a descriptor's
// full name, which would otherwise be cut and name another file.
void require_full_name_fits(const std::string& name) {
  if (name.size() <= kMaxFullName) return;
  const size_t room = kMaxText - 1 - std::char_traits<char>::length(kNameTooLong);
  FatalReport(";" + cut_text(name, room) + kNameTooLong, 1);
}

// The report line of a descriptor: label, full name, whether it exists.
void report_file(const char* label, const FileInfo& file) {
  console_line(cut_text(label + file_full_name(file) + ", exists : " + yes_no(file.exists)));
}

void show_usage_and_end() {
  for (const char* line : kUsage) console_line(line);
  end_run(0);
}

// Settles the input file in the scanner (trying ".mes" when no extension was
// given) and returns its uncut full name.
std::string settle_input(const std::string& param) {
  std::string full = expand_lower(param);
  require_full_name_fits(full);
  scanner::attach(*the_scanner, full);
  if (!scanner::exists(*the_scanner)) {
    if (scanner::extension(*the_scanner).empty()) {
      full += kDefaultExtension;
      require_full_name_fits(full);
      scanner::set_extension(*the_scanner, kDefaultExtension);
    }
    if (!scanner::exists(*the_scanner)) {
      FatalReport(";" + scanner::full_name(*the_scanner) + " not found.", 1);
    }
  }
  return full;
}

Text build_options(const std::vector<std::string>& params) {
  Text options;
  for (size_t i = 1; i < params.size(); ++i) {
    options = cut_text(options + " " + upper_text(cut_text(params[i])));
  }
  return options;
}

bool has(const Text& options, const char* keyword) { return options.find(keyword) != Text::npos; }

void set_modes(const Text& options) {
  modes.debug = has(options, "DEBUG");
  modes.quiet = has(options, "QUIET");
  modes.lists = has(options, "LISTS");
  modes.cleanup = has(options, "CLEANUP");
  if (modes.debug) {
    console_line("DEBUG mode activated - will write additional process info to screen");
  }
  if (modes.quiet) {
    if (modes.debug) {
      modes.quiet = false;
      console_line("DEBUG mode takes precedence over QUIET mode");
    } else {
      console_line("QUIET mode activated - will suppress most screen output");
    }
  }
  if (modes.lists) console_line("LISTS mode activated - will write thread table and summary lists");
  if (modes.cleanup) console_line("CLEANUP mode activated - will delete work files afterwards");
}

// The uncut full name a file placed with `keyword` takes: the option's value
// followed by the input's base name, expanded, after writing the path line;
// without the option, the input's own full name.
std::string placed_name(const Text& options, const char* keyword, const char* label,
                        const std::string& input_full) {
  if (!has(options, keyword)) return input_full;
  const Text value = path_value(options, keyword);
  console_line(cut_text(label + lower_text(value)));
  return expand_lower(value + the_scanner->file.name);
}

}  // namespace

Text path_value(const Text& options, const Text& keyword) {
  size_t at = options.find(keyword);
  if (at == Text::npos) return Text();
  Text rest = options.substr(at + keyword.size());
  return rest.substr(0, rest.find(' '));
}

void run_setup() {
  // With no standard output there is no console: end before any file is opened.
  if (standard_output_missing()) end_run(kDeviceWriteFault);
  console_open();
  console_line();
  console_line(kBanner);
  const std::vector<std::string>& params = command_params();
  if (params.empty()) show_usage_and_end();

  scanner::create();
  const std::string input_full = settle_input(params[0]);
  const int32_t input_size = scanner::file_size(*the_scanner);
  const Text input_name = scanner::full_name(*the_scanner);
  console_line();
  console_line(
      cut_text("input file     : " + input_name + ", " + int_to_text(input_size, 1) + " bytes"));
  if (input_size > kMaxInputSize) {
    FatalReport(";" + input_name + " is too large;input files are limited to 99999999 bytes", 1);
  }

  const Text options = build_options(params);
  set_modes(options);

  // Output file: the input's descriptor, or the input's base name in the
  // directory given with OUTPUT=.
  scanner::copy_descriptor(*the_scanner, output_file);
  const std::string output_full = placed_name(options, "OUTPUT=", "output path    : ", input_full);
  const std::string output_base = base_of(output_full);
  require_full_name_fits(output_base + ".001");
  if (has(options, "OUTPUT=")) describe_file(output_file, output_full, Text());

  // Work files: all seven in one directory, the input's or WORK='s.
  scanner::copy_descriptor(*the_scanner, msg_file);
  const std::string work_full = placed_name(options, "WORK=", "work path      : ", input_full);
  for (const WorkFile& w : kWorkFiles) require_full_name_fits(base_of(work_full) + w.ext);
  if (has(options, "WORK=")) describe_file(msg_file, work_full, Text());
  const FileInfo work_template = msg_file;
  for (const WorkFile& w : kWorkFiles) {
    *w.file = work_template;
    w.file->ext = w.ext;
    refresh_file(*w.file);
  }

  if (!modes.quiet) {
    report_file("message output : ", output_file);
    for (const WorkFile& w : kWorkFiles) report_file(w.label, *w.file);
  }

  if (modes.lists) {
    require_full_name_fits(output_base + ".tbl");
    require_full_name_fits(output_base + ".sum");
    table_list_file = output_file;
    table_list_file.ext = ".tbl";
    refresh_file(table_list_file);
    summary_list_file = output_file;
    summary_list_file.ext = ".sum";
    refresh_file(summary_list_file);
    if (!modes.quiet) {
      report_file("table list     : ", table_list_file);
      report_file("summary list   : ", summary_list_file);
    }
  }
  phase_break();

  refuse_to_overwrite_input();
  hold_work_files();
  sweep_temporaries(output_file, scanner::full_name(*the_scanner));
  check_eof_marker();
  scanner::load_window(*the_scanner);
  open_work_tables();
}

}  // namespace weft
