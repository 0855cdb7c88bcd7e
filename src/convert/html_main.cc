// weft-html's entry point: a capture as a site to read in a web browser.
#include <string>
#include <vector>

#include "convert/command_options.h"
#include "convert/converter.h"
#include "convert/html_text.h"
#include "convert/site_dir.h"
#include "convert/site_model.h"
#include "convert/site_pages.h"
#include "platform/host_files.h"
#include "platform/process.h"

namespace weft {
namespace {

// converter_main puts this name before its failure lines, and the work directory's name begins
// with it.
constexpr const char* kProgram = "weft-html";
// Has no line end of its own; read_command_options adds it, while kUsage is written as it stands.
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

// The settings of one run; an empty output stands for the default directory, which run_html works
// out once the capture's path is known.
struct HtmlOptions {
  std::string output;
  std::string title;
  std::string charset = kDefaultCharset;
  std::string capture;
  // Tells --title with an empty text from no --title at all; only the latter falls back to the
  // capture's base name.
  bool title_given = false;
};

HtmlOptions read_options(const std::vector<std::string>& params) {
  HtmlOptions o;
  // The table points into o, so o must stay in place until read_command_options has stored the
  // values.
  const ValuedOption options[] = {{"-o", "--output", &o.output},
                                  {nullptr, "--title", &o.title, &o.title_given},
                                  {nullptr, "--charset", &o.charset}};
  o.capture = read_command_options(params, options, kUsage, kVersion);
  if (o.output.empty() && o.charset.empty()) usage_error("--charset needs a name");
  return o;
}

void run_html() {
  const HtmlOptions o = read_options(command_params());
  // The charset is settled before open_capture, so an unknown name ends the run before any work
  // directory is made or threading done.
  if (o.charset.empty() || !html_text_open(o.charset)) {
    converter_fail("unknown charset \"" + o.charset + "\" (iconv --list names those known)",
                   kExitUsage);
  }
  const Capture& capture = open_capture(o.capture);
  // The default turns /x/talk.mes into /x/talk.html.
  const std::string dir = host_absolute(
      o.output.empty() ? host_parent(capture.host_path) + "/" + capture.base + ".html" : o.output);
  site_begin(dir);
  build_site_model();
  // The count is read after build_site_model; exactly 5000 messages still show no bar.
  write_site_pages(o.title_given ? o.title : capture.base,
                   host_stderr_is_terminal() && site.messages.size() > kProgressFrom);
  close_capture();
  // Comes after the pages are written and the capture is closed, so a run that fails earlier never
  // gets here.
  site_publish();
  html_text_close();
}

}  // namespace
}  // namespace weft

int main(int argc, char** argv) {
  return weft::converter_main(weft::kProgram, argc, argv, weft::run_html);
}
