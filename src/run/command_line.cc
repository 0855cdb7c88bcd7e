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
};

// The options of parameters 2 to n: the options text with every path value
// blanked out, in which the mode keywords are searched, and the values of
// the two path options.
struct Options {
  Text keywords;
  PathOption output;
  PathOption work;
};

// Reads the options.  The options text is parameters 2 to n, each after one
// blank, upper-cased, cut to 255.  A parameter holding "OUTPUT=" or "WORK="
// (or the same with ":") gives that option its value: the rest of this
// parameter, blanks included, as typed.  The first such parameter of each
// option counts; a keyword inside a value is part of the value.
Options read_options(const std::vector<std::string>& params) {
  struct Keyword {
    const char* text;
    PathOption Options::*option;
  };
  static constexpr Keyword kKeywords[] = {{"OUTPUT=", &Options::output},
                                          {"OUTPUT:", &Options::output},
                                          {"WORK=", &Options::work},
                                          {"WORK:", &Options::work}};
  Options options;
  size_t length = 0;  // of the options text so far
  for (size_t i = 1; i < params.size() && length + 1 < kMaxText; ++i) {
    const std::string param = cut_text(params[i]);
    const Text upper = upper_text(param);
    const size_t visible = std::min(upper.size(), kMaxText - length - 1);
    length += 1 + visible;
    size_t at = Text::npos;
    const Keyword* found = nullptr;
    for (const Keyword& k : kKeywords) {
      size_t pos = upper.find(k.text);
      if (pos != Text::npos && pos < at && pos + std::strlen(k.text) <= visible) {
        at = pos;
        found = &k;
      }
    }
    size_t kept = visible;
    if (found) {
      kept = at + std::strlen(found->text);
      PathOption& option = options.*(found->option);
      if (!option.given) {
        option.given = true;
        option.value = param.substr(kept, visible - kept);
      }
    }
    options.keywords += " " + upper.substr(0, kept);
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

// The value of a path option as a directory prefix: a value that names an
// existing directory but lacks its closing separator is taken as that
// directory; any other value is joined to the base name as it stands.
std::string directory_prefix(const std::string& value) {
  if (value.empty() || value.back() == '\\' || value.back() == '/' || value.back() == ':') {
    return value;
  }
  DosDirEntry entry;
  if (dos_find_first(value, kAnyEntry, &entry) == kDosOk && (entry.attr & kAttrDirectory)) {
    return value + "\\";
  }
  return value;
}

// Where a file placed with a path option goes: the value's directory prefix
// followed by the input's base name, expanded; without the option, the
// input's own full name.
struct Placement {
  std::string full;  // uncut full name
  Remedy remedy;     // how to shorten names placed there
};

Placement place(const PathOption& option, const char* label, const char* option_text,
                const std::string& input_full, const std::string& typed) {
  if (!option.given) return {input_full, input_remedy(input_full, typed)};
  console_line(cut_text(label + lower_text(option.value)));
  const std::string full = expand_lower(directory_prefix(option.value) + the_scanner->file.name);
  std::string rest = last_component(base_of(full));
  const Text& name = the_scanner->file.name;
  if (rest.size() >= name.size()) rest.resize(rest.size() - name.size());
  return {full, {dos_split_name(full).dir, std::string("give ") + option_text, rest}};
}

}  // namespace

void run_setup() {
  // With no standard output there is no console: end before any file is opened.
  if (standard_output_missing()) end_run(kDeviceWriteFault);
  console_open();
  const std::vector<std::string>& params = command_params();
  if (params.size() == 1 && params[0] == kVersionParam) {
    console_line(kBanner);
    end_run(0);
  }
  console_line();
  console_line(kBanner);
  if (params.empty() || (params.size() == 1 && asks_for_help(params[0]))) show_usage_and_end();

  scanner::create();
  const std::string& typed = params[0];
  const std::string input_full = settle_input(typed);
  const int32_t input_size = scanner::file_size(*the_scanner);
  const Text input_name = scanner::full_name(*the_scanner);
  console_line();
  console_line(
      cut_text("input file     : " + input_name + ", " + int_to_text(input_size, 1) + " bytes"));
  if (input_size > kMaxInputSize) {
    FatalReport(";" + input_name + " is too large;input files are limited to 99999999 bytes", 1);
  }

  const Options options = read_options(params);
  set_modes(options.keywords);

  // Output file: the input's descriptor, or the input's base name in the
  // directory given with OUTPUT=.
  scanner::copy_descriptor(*the_scanner, output_file);
  const Placement output = place(options.output, "output path    : ", "output=", input_full, typed);
  const std::string output_base = base_of(output.full);
  require_full_name_fits(output_base + ".001", output.remedy);
  if (options.output.given) describe_file(output_file, output.full, Text());

  // Work files: all seven in one directory, the input's or WORK='s.
  scanner::copy_descriptor(*the_scanner, msg_file);
  const Placement work = place(options.work, "work path      : ", "work=", input_full, typed);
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
