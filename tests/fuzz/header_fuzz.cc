// Fuzz target: the message header parser over the input scanner.  The input
// is a whole capture; every message is parsed, and the end of each must be
// where find_message_end puts it.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "intake/input_scanner.h"
#include "intake/message_header.h"
#include "platform/dos_file.h"
#include "worktables/work_tables.h"

namespace weft::fuzz {
namespace {

constexpr const char* kInput = "d:\\capture.mes";
// Parsing stops after this many messages, so that one input stays quick.
constexpr int kMaxMessages = 5000;

// The input as the output's measure reads it; closed after each run.
FileHandle g_input = kNoHandle;

void parse_whole_capture() {
  scanner::create();
  scanner::attach(*the_scanner, kInput);
  const int64_t size = scanner::file_size(*the_scanner);
  scanner::load_window(*the_scanner);
  if (dos_open(kInput, OpenMode::kRead, &g_input) != kDosOk) abort();
  const FileHandle input = g_input;
  for (int i = 0; i < kMaxMessages; ++i) {
    parse_message();
    if (msgtable.current.get().find_first_not_of(' ') != std::string::npos) {
      const int64_t start = msgtable.file_ptr.get();
      const int64_t length = msgtable.msg_size.get();
      // The parser and the output's measure of a message agree.
      if (start < 0 || start > size) abort();
      if (length > 0 && start + length != find_message_end(input, start, size)) abort();
    }
    (void)date_to_header(msgtable.date.get());
    if (scanner::at_end(*the_scanner)) break;
  }
  scanner::destroy(the_scanner);
}

}  // namespace
}  // namespace weft::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace weft::fuzz;
  put_file("capture.mes", data, size);
  guarded(parse_whole_capture);
  if (g_input != weft::kNoHandle) (void)weft::dos_close(g_input);
  g_input = weft::kNoHandle;
  // A run that ended early leaves its scanner behind.
  if (weft::the_scanner) weft::scanner::destroy(weft::the_scanner);
  require_no_open_files();
  return 0;
}
