// The walk of every kept message in the output's order: section by section,
// subject group by subject group as the summary list has them, each thread
// depth first.  Callers get each message's fields as plain values and never
// touch a record buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace weft {

// One message as the walk gives it.  Texts are the message table's fields
// without their trailing blanks; the byte views are valid during the visit.
struct WalkedMessage {
  // Where it stands in the output, each counted from 1 over the whole walk.
  int32_t group = 0;
  int32_t thread = 0;
  int32_t index = 0;  // the message itself
  int32_t level = 0;  // 1 for the first message of its thread, one more per reply
  int32_t number = 0;
  int32_t parent = 0;          // the number it answers; 0 for none
  std::string section_number;  // two characters ("01")
  std::string section_name;
  std::string date;  // MM/DD/YY
  std::string time;  // HH:MM:SS
  std::string from_name;
  std::string from_id;
  std::string to_name;
  std::string to_id;
  std::string subject;        // as threading cut it, at most 24 characters
  std::string group_subject;  // its subject group's, as the summary list shows it
  // The numbers of the messages above it in its thread, its first message
  // first; empty at level 1.
  std::span<const int32_t> ancestors;
  // With the bytes only (empty otherwise): the message as captured, from its
  // "#: " up to the next message; its whole subject line, "Sb: " included;
  // and its body, from the line after the header to its last line's text
  // (the line ends that part it from the next message left out).
  std::string_view bytes;
  std::string_view subject_line;
  std::string_view body;
};

enum class WalkBytes { kNo, kYes };

// The room in which the walk gathers the bytes of a stretch of messages, in
// input order, before it visits them in output order: more room reads the
// input in fewer, longer passes, and costs that much memory.
inline constexpr size_t kWalkStretchBytes = size_t(10) << 20;

// Walks the kept messages in output order and calls `visit` for each,
// gathering their bytes (with WalkBytes::kYes) in `stretch_bytes` of room.
// REQUIRES: the threading phases have run and the input is held.  The
// visitor must not move the tables.  A failed read of the input ends the run.
void walk_messages(WalkBytes bytes, const std::function<void(const WalkedMessage&)>& visit,
                   size_t stretch_bytes = kWalkStretchBytes);

}  // namespace weft
