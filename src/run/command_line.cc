#include "run/command_line.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "engine/input_name.h"
#include "intake/input_scanner.h"
#include "output/publish.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/pause_hook.h"
#include "platform/plain_words.h"
#include "platform/process.h"
#include "run/eof_marker.h"
#include "run/startup_guards.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

const char* const kBanner = "WEFT 1.0 - Tarno Message Threader";
// Offsets into the input must fit an 8-digit numeric field.
inline constexpr int32_t kMaxInputSize = 99999999;
// Parameters that, given alone, ask for the usage text or the banner.
const char* const kHelpParams[] = {"-h", "--help", "/?"};
const char* const kVersionParam = "--version";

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

// The report line of a descriptor: label, full name, whether it exists.
void report_file(const char* label, const FileInfo& file) {
  console_line(cut_text(label + file_full_name(file) + ", exists : " + yes_no(file.exists)));
}

void show_usage_and_end() {
  for (const char* line : kUsage) console_line(line);
  end_run(0);
}

bool asks_for_help(const std::string& param) {
  return std::any_of(std::begin(kHelpParams), std::end(kHelpParams),
                     [&](const char* help) { return param == help; });
}

// A path option (work= or output=) as the command line gave it.
struct PathOption {
  bool given = false;
  std::string value;  // the rest of its parameter, blanks included, as typed
  std::string typed;  // the option as typed, keyword included ("work=e:\\")
  size_t from = 0;    // where the value lies in the options text
  size_t to = 0;
};

// The options text (parameters 2 to n, each after one blank, upper-cased,
// cut to 255), in which the mode keywords are searched, and the values of
// the two path options.
struct Options {
  Text text;
  std::vector<size_t> starts;  // where each parameter (2 to n) begins in it
  PathOption output;
  PathOption work;
};

const char* const kModeKeywords[] = {"DEBUG", "QUIET", "LISTS", "CLEANUP"};

// Takes the value of a path option: after the first occurrence of its
// keyword in the options text, to the end of the parameter that holds it
// (a parameter may hold blanks where the shell passed them).
void take_path_option(const Options& options, const std::vector<std::string>& params,
                      const char* keyword, PathOption* option) {
  const size_t at = options.text.find(keyword);
  if (at == Text::npos) return;
  size_t p = options.starts.size();
  while (p > 0 && options.starts[p - 1] > at) --p;
  const size_t begin = options.starts[p - 1];
  const size_t end = p < options.starts.size() ? options.starts[p] - 1 : options.text.size();
  const std::string& param = params[p];
  const size_t in_param = at - begin;
  option->given = true;
  option->from = at + std::strlen(keyword);
  option->to = end;
  option->value = param.substr(in_param + std::strlen(keyword), end - option->from);
  option->typed = param.substr(in_param, end - at);
}

Options read_options(const std::vector<std::string>& params) {
  Options options;
  for (size_t i = 1; i < params.size() && options.text.size() + 1 < kMaxText; ++i) {
    options.starts.push_back(options.text.size() + 1);
    options.text += " " + upper_text(cut_text(params[i]));
  }
  options.text = cut_text(options.text);
  take_path_option(options, params, "OUTPUT=", &options.output);
  take_path_option(options, params, "WORK=", &options.work);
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

// True when every occurrence of `keyword` in the options text lies inside
// the value of a path option.
bool only_inside_values(const Options& options, const char* keyword) {
  bool any = false;
  for (size_t at = options.text.find(keyword); at != Text::npos;
       at = options.text.find(keyword, at + 1)) {
    any = true;
    const size_t end = at + std::strlen(keyword);
    const bool in_work = options.work.given && at >= options.work.from && end <= options.work.to;
    const bool in_output =
        options.output.given && at >= options.output.from && end <= options.output.to;
    if (!in_work && !in_output) return false;
  }
  return any;
}

// Warns on standard error about the parameters that do not do what a user
// may think: a keyword inside a path value sets its mode, "work:" and
// "output:" name nothing, and anything else that is no option is passed over.
void warn_about_options(const Options& options, const std::vector<std::string>& params) {
  for (const char* keyword : kModeKeywords) {
    if (!only_inside_values(options, keyword)) continue;
    const PathOption& holder = options.work.given && has(upper_text(options.work.value), keyword)
                                   ? options.work
                                   : options.output;
    say("'" + ascii_lower(keyword) + "' inside " + holder.typed + " sets " + ascii_lower(keyword) +
        " mode too");
  }
  bool not_options = false;
  for (size_t p = 1; p < params.size() && p - 1 < options.starts.size(); ++p) {
    const std::string& param = params[p];
    const Text upper = upper_text(param);
    const size_t begin = options.starts[p - 1];
    const bool holds_value = (options.work.given && options.work.from > begin &&
                              options.work.from <= begin + upper.size()) ||
                             (options.output.given && options.output.from > begin &&
                              options.output.from <= begin + upper.size());
    if (holds_value) continue;
    const size_t colon = std::min(upper.find("WORK:"), upper.find("OUTPUT:"));
    if (colon != Text::npos) {
      std::string fixed = param;
      fixed[param.find(':', colon)] = '=';
      say(param + " is ignored; write " + fixed.substr(colon));
      continue;
    }
    if (has(upper, "WORK=") || has(upper, "OUTPUT=")) {
      say(param + " is ignored; the first " + (has(upper, "WORK=") ? "work=" : "output=") +
          " counts");
      continue;
    }
    if (std::any_of(std::begin(kModeKeywords), std::end(kModeKeywords),
                    [&](const char* k) { return has(upper, k); })) {
      continue;
    }
    say("'" + param + "' is not an option; ignored");
    not_options = true;
  }
  if (not_options)
    say("the options are debug, quiet, lists, cleanup, work=<dir>/ and output=<dir>/");
}

// Warns about a drive variable that names no directory: its drive is unmapped.
void warn_about_drives() {
  for (const DosDriveVariable& v : dos_drive_variables()) {
    if (!v.mapped) say(unmapped_drive_words(v.letter) + "; drive " + v.letter + ": is not mapped");
  }
}

// Where a file placed with a path option goes: the value's directory prefix
// followed by the input's base name, expanded; without the option, the
// input's own full name.
struct Placement {
  std::string full;  // uncut full name
  Remedy remedy;     // how to shorten names placed there
};

// Warns when a path value will not put the files where a user may think:
// a value without its closing separator is joined to the base name, and a
// directory that does not exist fails the run when it is first written.
void warn_about_placement(const PathOption& option, const std::string& full, const char* what) {
  const std::string& value = option.value;
  if (!value.empty() && value.back() != '\\' && value.back() != '/' && value.back() != ':') {
    std::string name = last_component(base_of(full));
    if (name.size() > kMaxBaseName) name.resize(kMaxBaseName);
    say(option.typed + " makes the " + what + " " + name + ".*; write " + option.typed +
        "/ for the directory");
  }
  const std::string dir = dos_split_name(full).dir;
  if (dir.size() >= 2 && dir[1] == ':' && !dos_drive_mapped(dir[0])) {
    say(unmapped_drive_words(ascii_upper(dir[0])) + "; the run will fail when it writes there");
    return;
  }
  DosResolved resolved;
  if (dos_resolve(dir, &resolved) != kDosOk) {
    say(host_name_for(dir) + " does not exist; the run will fail when it writes there");
  }
}

Placement place(const PathOption& option, const char* label, const char* option_text,
                const std::string& input_full, const std::string& typed, const char* what) {
  if (!option.given) return {input_full, input_remedy(input_full, typed)};
  console_line(cut_text(label + lower_text(option.value)));
  const std::string full = expand_lower(option.value + the_scanner->file.name);
  warn_about_placement(option, full, what);
  std::string rest = last_component(base_of(full));
  const Text& name = the_scanner->file.name;
  if (rest.size() >= name.size()) rest.resize(rest.size() - name.size());
  return {full, {dos_split_name(full).dir, std::string("give ") + option_text, rest}};
}

}  // namespace

void run_setup() {
  // With no standard output there is no console: end before any file is opened.
  if (standard_output_missing()) {
    say("standard output is closed; the run needs it for its transcript");
    end_run(kDeviceWriteFault);
  }
  console_open();
  const std::vector<std::string>& params = command_params();
  if (params.size() == 1 && params[0] == kVersionParam) {
    console_line(kBanner);
    end_run(0);
  }
  console_line();
  console_line(kBanner);
  if (params.empty() || (params.size() == 1 && asks_for_help(params[0]))) show_usage_and_end();

  warn_about_drives();
  scanner::create();
  const std::string& typed = params[0];
  const std::string input_full = settle_input(typed);
  const int32_t input_size = scanner::file_size(*the_scanner);
  const Text input_name = scanner::full_name(*the_scanner);
  console_line();
  console_line(
      cut_text("input file     : " + input_name + ", " + int_to_text(input_size, 1) + " bytes"));
  if (input_size > kMaxInputSize) {
    FatalReport(";" + input_name + " is too large;input files are limited to 99999999 bytes", 1,
                {input_name, "is " + std::to_string(input_size) +
                                 " bytes; input files are limited to 99,999,999 bytes"});
  }

  const Options options = read_options(params);
  set_modes(options.text);
  warn_about_options(options, params);
  work_option = options.work.typed;
  output_option = options.output.typed;

  // Output file: the input's descriptor, or the input's base name in the
  // directory given with OUTPUT=.
  scanner::copy_descriptor(*the_scanner, output_file);
  const Placement output =
      place(options.output, "output path    : ", "output=", input_full, typed, "output files");
  const std::string output_base = base_of(output.full);
  require_full_name_fits(output_base + ".001", output.remedy);
  if (options.output.given) describe_file(output_file, output.full, Text());

  // Work files: all seven in one directory, the input's or WORK='s.
  scanner::copy_descriptor(*the_scanner, msg_file);
  const Placement work =
      place(options.work, "work path      : ", "work=", input_full, typed, "work files");
  for (const WorkFile& w : kWorkFiles) {
    require_full_name_fits(base_of(work.full) + w.ext, work.remedy);
  }
  if (options.work.given) describe_file(msg_file, work.full, Text());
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
    require_full_name_fits(output_base + ".tbl", output.remedy);
    require_full_name_fits(output_base + ".sum", output.remedy);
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
  pause_at("startup");

  refuse_to_overwrite_input();
  hold_work_files();
  sweep_temporaries(output_file, scanner::full_name(*the_scanner));
  check_eof_marker();
  scanner::hold_input(*the_scanner);
  scanner::load_window(*the_scanner);
  open_work_tables();
}

}  // namespace weft
