#include "intake/message_table.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/fatal_report.h"
#include "base/progress_meter.h"
#include "base/run_state.h"
#include "intake/input_scanner.h"
#include "intake/message_header.h"
#include "platform/console.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

constexpr std::string_view kPassSubject = "Pass ";

// The characters a text slot of the record buffer holds.
template <int W>
std::string_view slot_text(const CharSlot<W>& slot) {
  return {slot.chars, slot.length <= W ? slot.length : size_t(W)};
}

bool worth_keeping() {
  return slot_text(msgtable.current).find_first_not_of(' ') != std::string_view::npos &&
         !slot_text(msgtable.subject).starts_with(kPassSubject);
}

// Takes the message parsed into the msgtable buffer into the table.
void take_message() {
  // The size as parsed: the buffer reads a size too wide for its field
  // back as 0 once the record is written.
  int32_t parsed_size = msgtable.msg_size.get();
  if (worth_keeping()) Append();
  if (!modes.quiet) meter_tick(parsed_size);
}

// The messages are parsed on a thread of their own, a batch at a time, while
// this one takes them into the table.  The parsing thread is the only one
// that reaches the input meanwhile, so the host calls come in their order;
// its console output (a failure's report) is held back and written, and its
// failure raised, once the messages parsed before it are taken.
constexpr size_t kBatchRecords = 512;
constexpr size_t kBatches = 4;

struct Batch {
  MsgRecord records[kBatchRecords];
  size_t count = 0;
  bool last = false;  // the input ends after it
};

struct Intake {
  std::mutex lock;
  std::condition_variable changed;
  Batch batches[kBatches];
  size_t parsed = 0;  // batches parsed
  size_t taken = 0;   // batches taken into the table
  bool stop = false;  // the taking failed: parse no more
  bool over = false;  // the parsing thread is done
  MsgRecord blank;
  std::exception_ptr failure;
  HeldConsole console;
};

// Hands the batch parsed to the taking; the lock is not held.
void hand_over(Intake& in) {
  std::lock_guard<std::mutex> held(in.lock);
  ++in.parsed;
  in.changed.notify_all();
}

void parse_batches(Intake& in) {
  console_hold(&in.console);
  Batch* batch = nullptr;
  try {
    for (bool last = false; !last;) {
      {
        std::unique_lock<std::mutex> held(in.lock);
        in.changed.wait(held, [&] { return in.stop || in.parsed - in.taken < kBatches; });
        if (in.stop) break;
        batch = &in.batches[in.parsed % kBatches];
      }
      batch->count = 0;
      batch->last = false;
      do {
        MsgRecord& record = batch->records[batch->count];
        std::memcpy(&record, &in.blank, sizeof record);
        parse_message_into(record);
        ++batch->count;
        last = scanner::at_end(*the_scanner);
      } while (!last && batch->count < kBatchRecords);
      batch->last = last;
      hand_over(in);
      batch = nullptr;
    }
  } catch (...) {
    in.failure = std::current_exception();
    // The messages parsed before the failure are taken first.
    if (batch != nullptr && batch->count > 0) hand_over(in);
  }
  console_hold(nullptr);
  std::lock_guard<std::mutex> held(in.lock);
  in.over = true;
  in.changed.notify_all();
}

// Stops the parsing thread however the taking ends, and waits for it.
struct ParsingStopped {
  Intake& in;
  std::thread& parser;
  ~ParsingStopped() {
    {
      std::lock_guard<std::mutex> held(in.lock);
      in.stop = true;
      in.changed.notify_all();
    }
    if (parser.joinable()) parser.join();
  }
};

// Parses on a thread of its own and takes the messages here; false, with
// nothing done, where no thread can be had.
bool read_messages_beside() {
  if (std::thread::hardware_concurrency() < 2) return false;
  auto in = std::make_unique<Intake>();
  ClearRecord();
  std::memcpy(&in->blank, &msgtable, sizeof in->blank);
  std::thread parser;
  try {
    parser = std::thread(parse_batches, std::ref(*in));
  } catch (const std::system_error&) {
    return false;
  }
  {
    const ParsingStopped stopped{*in, parser};
    for (;;) {
      std::unique_lock<std::mutex> held(in->lock);
      in->changed.wait(held, [&] { return in->parsed > in->taken || in->over; });
      if (in->parsed == in->taken) break;
      const Batch& batch = in->batches[in->taken % kBatches];
      held.unlock();
      for (size_t i = 0; i < batch.count; ++i) {
        std::memcpy(&msgtable, &batch.records[i], sizeof msgtable);
        take_message();
      }
      held.lock();
      ++in->taken;
      in->changed.notify_all();
      if (batch.last) break;
    }
  }
  if (in->failure) {
    console_release(in->console);
    std::rethrow_exception(in->failure);
  }
  return true;
}

}  // namespace

void message_key(std::string& key) {
  constexpr size_t kSecNum = sizeof msgtable.sec_num.chars;
  constexpr size_t kParent = sizeof msgtable.parent.chars;
  key.resize(kSecNum + kParent + sizeof msgtable.current.chars);
  msgtable.sec_num.pad_to(key.data());
  msgtable.parent.pad_to(key.data() + kSecNum);
  msgtable.current.pad_to(key.data() + kSecNum + kParent);
}

void build_message_table() {
  open_phase("creating message table");
  meter_start(scanner::file_size(*the_scanner));
  if (!read_messages_beside()) {
    do {
      parse_message();
      take_message();
    } while (!scanner::at_end(*the_scanner));
  }
  meter_finish();

  // Every record is written again when the table closes (the thread builder
  // marks each one visited), so the records are not written here as well.
  reopen_work_table("msgtable", true);
  if (RecCount() == 0) FatalReport(";no messages found", 1);
  index_work_table("message table", message_key, {"sec_num", "parent", "current"}, msg_index_file);
}

}  // namespace weft
