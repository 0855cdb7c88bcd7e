// weft-html's entry point: a capture as a site to read in a web browser.
#include <string>
#include <vector>

#include "convert/converter.h"
#include "convert/html_text.h"
#include "convert/site_dir.h"
#include "convert/site_model.h"
#include "convert/site_pages.h"
#include "platform/host_files.h"
#include "platform/process.h"

namespace weft {
namespace {

constexpr const char* kProgram = "weft-html";
constexpr const char* kVersion = "weft-html 1.0";
// Captures of more messages than this show a progress bar on a terminal.
constexpr size_t kProgressFrom = 5000;

constexpr const char* kUsage =
    "usage: weft-html [-o DIR] [--title TEXT] [--charset NAME] CAPTURE\n"
    "\n"
    "Writes the capture CAPTURE (a .mes file, raw or threaded by weft) as a\n"
    "site of web pages, one per subject, threaded as weft threads it.\n"
    "\n"
    "  -o, --output DIR   the site's directory (default: CAPTURE's base name\n"
    "                     with .html, beside it)\n"
    "  --title TEXT       the site's title (default: CAPTURE's base name)\n"
    "  --charset NAME     the capture's charset, any iconv name (default CP437)\n"
    "  -h, --help         this text\n"
    "  --version          the version\n";

struct HtmlOptions {
  std::string output;
  std::string title;
  std::string charset = kDefaultCharset;
  std::string capture;
  bool title_given = false;
};

[[noreturn]] void usage_error(const std::string& text) {
  converter_fail(text + " (weft-html --help tells the usage)", kExitUsage);
}

HtmlOptions read_options(const std::vector<std::string>& params) {
  HtmlOptions o;
  std::vector<std::string> operands;
  bool options_end = false;
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string& p = params[i];
    if (options_end || p.empty() || p[0] != '-' || p == "-") {
      operands.push_back(p);
      continue;
    }
    if (p == "--") {
      options_end = true;
      continue;
    }
    if (p == "-h" || p == "--help") {
      host_stdout_write(kUsage);
      end_run(0);
    }
    if (p == "--version") {
      host_stdout_write(std::string(kVersion) + "\n");
      end_run(0);
    }
    struct Valued {
      const char* short_name;
      const char* long_name;
      std::string HtmlOptions::*field;
    };
    static const Valued kValued[] = {{"-o", "--output", &HtmlOptions::output},
                                     {nullptr, "--title", &HtmlOptions::title},
                                     {nullptr, "--charset", &HtmlOptions::charset}};
    bool known = false;
    for (const Valued& v : kValued) {
      const std::string long_eq = std::string(v.long_name) + "=";
      std::string value;
      if ((v.short_name && p == v.short_name) || p == v.long_name) {
        if (i + 1 >= params.size()) usage_error(p + " needs a value");
        value = params[++i];
      } else if (p.rfind(long_eq, 0) == 0) {
        value = p.substr(long_eq.size());
      } else if (v.short_name && p.rfind(v.short_name, 0) == 0) {
        value = p.substr(2);
      } else {
        continue;
      }
      o.*v.field = value;
      if (v.field == &HtmlOptions::title) o.title_given = true;
      known = true;
      break;
    }
    if (!known) usage_error("unknown option " + p);
  }
  if (operands.empty()) usage_error("no capture named");
  if (operands.size() > 1) usage_error("one capture at a time, not " + std::to_string(operands.size()));
  o.capture = operands[0];
  if (o.output.empty() && o.charset.empty()) usage_error("--charset needs a name");
  return o;
}

void run_html() {
  const HtmlOptions o = read_options(command_params());
  if (o.charset.empty() || !html_text_open(o.charset)) {
    converter_fail("unknown charset \"" + o.charset + "\" (iconv --list names those known)",
                   kExitUsage);
  }
  const Capture& capture = open_capture(o.capture);
  const std::string dir = host_absolute(
      o.output.empty() ? host_parent(capture.host_path) + "/" + capture.base + ".html" : o.output);
  site_begin(dir);
  build_site_model();
  write_site_pages(o.title_given ? o.title : capture.base,
                   host_stderr_is_terminal() && site.messages.size() > kProgressFrom);
  close_capture();
  site_publish();
  html_text_close();
}

}  // namespace
}  // namespace weft

int main(int argc, char** argv) {
  return weft::converter_main(weft::kProgram, argc, argv, weft::run_html);
}
