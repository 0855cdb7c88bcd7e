#include "engine/message_walk.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/fatal_report.h"
#include "intake/input_scanner.h"
#include "intake/message_header.h"
#include "output/input_gather.h"
#include "tables/table_layer.h"
#include "threading/subject_start.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

// A stretch holds at most one message for this many bytes of its room.
constexpr size_t kStretchBytesPerMessage = 80;
constexpr size_t kWindowSize = size_t(1) << 20;

// A message placed in the stretch: its record and its place in the walk.
struct Planned {
  MsgRecord record;
  int32_t group;
  int32_t thread;
  int32_t level;
};

struct Walk {
  WalkBytes bytes = WalkBytes::kNo;
  size_t stretch_bytes = kWalkStretchBytes;
  const std::function<void(const WalkedMessage&)>* visit = nullptr;
  FileHandle in = kNoHandle;
  int64_t in_size = 0;
  Text in_name;
  WalkedMessage message;
  std::vector<int32_t> chain;  // numbers of the messages above, by level
  int32_t index = 0;
  std::vector<Planned> planned;
  // The subjects of the groups of the planned messages, from first_group on.
  int32_t first_group = 1;
  std::vector<std::string> subjects;
  std::vector<GatherRun> runs;
  std::unique_ptr<uint8_t[]> staging;
  size_t staged = 0;
  std::string alone;  // a message read on its own, too large for a stretch
};

std::string trimmed(const std::string& text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// Puts a text field's value without its trailing blanks in `out`, reusing
// its room: the walk fills a dozen fields per message.
template <int W>
void set_trimmed(std::string& out, const CharSlot<W>& slot) {
  size_t n = slot.length <= W ? slot.length : size_t(W);
  while (n > 0 && slot.chars[n - 1] == ' ') --n;
  out.assign(slot.chars, n);
}

template <int W>
int32_t number_of(const CharSlot<W>& slot) {
  int32_t value = 0;
  const size_t n = slot.length <= W ? slot.length : size_t(W);
  for (size_t i = 0; i < n; ++i) {
    const char c = slot.chars[i];
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

void fill_fields(WalkedMessage& m, const MsgRecord& r) {
  m.number = number_of(r.current);
  m.parent = number_of(r.parent);
  m.section_number.assign(r.sec_num.chars, std::min<size_t>(r.sec_num.length, 2));
  set_trimmed(m.section_name, r.section);
  set_trimmed(m.date, r.date);
  set_trimmed(m.time, r.time);
  set_trimmed(m.from_name, r.from_name);
  set_trimmed(m.from_id, r.from_id);
  set_trimmed(m.to_name, r.to_name);
  set_trimmed(m.to_id, r.to_id);
  set_trimmed(m.subject, r.subject);
}

void set_bytes(WalkedMessage& m, std::string_view bytes) {
  m.bytes = bytes;
  const MessageLayout layout = message_layout(bytes);
  m.subject_line = bytes.substr(layout.subject_begin, layout.subject_end - layout.subject_begin);
  std::string_view body = bytes.substr(layout.body_begin);
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
  m.body = body;
}

// Visits the message of one place in the walk, the chain of its thread kept
// up as it goes.
void visit_one(Walk& w, const Planned& p, std::string_view bytes) {
  WalkedMessage& m = w.message;
  fill_fields(m, p.record);
  m.group = p.group;
  m.thread = p.thread;
  m.level = p.level;
  m.index = ++w.index;
  const std::string& subject = w.subjects[size_t(p.group - w.first_group)];
  if (m.group_subject != subject) m.group_subject = subject;
  if (p.level >= 1 && size_t(p.level) - 1 <= w.chain.size()) w.chain.resize(size_t(p.level) - 1);
  m.ancestors = w.chain;
  if (w.bytes == WalkBytes::kYes) {
    set_bytes(m, bytes);
  } else {
    m.bytes = m.subject_line = m.body = {};
  }
  (*w.visit)(m);
  w.chain.push_back(m.number);
}

// Gathers the stretch's bytes and visits its messages in order.
void visit_stretch(Walk& w) {
  gather_runs(w.in, w.runs, w.staging.get(), kWindowSize);
  for (size_t i = 0; i < w.planned.size(); ++i) {
    const GatherRun& run = w.runs[i];
    std::string_view bytes;
    if (run.slot >= 0) {
      if (run.error != kDosOk) fail_operation(run.error, "read", w.in_name);
      bytes = {reinterpret_cast<const char*>(w.staging.get()) + run.slot, size_t(run.count)};
    } else if (run.count > 0 && run.offset >= 0 && run.offset < w.in_size) {
      const size_t count = size_t(std::min<int64_t>(run.count, w.in_size - run.offset));
      w.alone.resize(count);
      size_t got = 0;
      DosError err = dos_read_at(w.in, run.offset, w.alone.data(), count, &got);
      if (err == kDosOk && got < count) err = kDiskReadError;
      if (err != kDosOk) fail_operation(err, "read", w.in_name);
      bytes = w.alone;
    }
    visit_one(w, w.planned[i], bytes);
  }
  w.planned.clear();
  w.first_group += int32_t(w.subjects.size()) - 1;
  w.subjects.erase(w.subjects.begin(), w.subjects.end() - 1);
  w.runs.clear();
  w.staged = 0;
  std::string().swap(w.alone);
}

// Puts the current message in the stretch, visiting the stretch first when
// it is full.
void plan(Walk& w, Planned&& p) {
  GatherRun run;
  run.offset = p.record.file_ptr.get();
  const int32_t size = p.record.msg_size.get();
  run.count = size > 0 ? size : find_message_end(w.in, run.offset, w.in_size) - run.offset;
  const bool gathered = run.count > 0 && size_t(run.count) <= w.stretch_bytes && run.offset >= 0 &&
                        run.count <= w.in_size - run.offset;
  if ((gathered && w.staged + size_t(run.count) > w.stretch_bytes) ||
      w.planned.size() == w.stretch_bytes / kStretchBytesPerMessage) {
    visit_stretch(w);
  }
  if (gathered) {
    run.slot = int32_t(w.staged);
    w.staged += size_t(run.count);
  }
  w.runs.push_back(run);
  w.planned.push_back(std::move(p));
}

}  // namespace

void walk_messages(WalkBytes bytes, const std::function<void(const WalkedMessage&)>& visit,
                   size_t stretch_bytes) {
  Walk w;
  w.bytes = bytes;
  w.stretch_bytes = stretch_bytes;
  w.visit = &visit;
  if (bytes == WalkBytes::kYes) {
    w.in = scanner::held_input(*the_scanner);
    w.in_size = scanner::file_size(*the_scanner);
    w.in_name = scanner::full_name(*the_scanner);
    w.staging.reset(new uint8_t[stretch_bytes]);
  }
  int32_t group = 0;
  int32_t thread = 0;
  int32_t last_thread_record = 0;
  SelectAlias("substart");
  GoTop();
  while (!dEOF()) {
    ++group;
    if (bytes == WalkBytes::kNo) {
      w.subjects.clear();
      w.first_group = group;
    }
    w.subjects.push_back(trimmed(substart.subject.get()));
    walk_subject_group([&] {
      if (thdorder.thd_num.get() != last_thread_record || thread == 0) {
        last_thread_record = thdorder.thd_num.get();
        ++thread;
      }
      Planned p{msgtable, group, thread, thdorder.level.get()};
      if (bytes == WalkBytes::kYes) {
        plan(w, std::move(p));
      } else {
        visit_one(w, p, {});
      }
    });
    SelectAlias("substart");
    SKIP(1);
  }
  if (!w.planned.empty()) visit_stretch(w);
}

}  // namespace weft
