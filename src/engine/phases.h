// The processing phases that thread a capture, shared by every program that
// reads one: weft runs them before its lists and output, the converters
// before they walk the messages.
#pragma once

#include <span>

#include "intake/duplicates.h"
#include "intake/message_table.h"
#include "threading/subject_start.h"
#include "threading/thread_builder.h"

namespace weft {

// One processing phase of a run.
struct Phase {
  const char* name;
  void (*run)();
  bool lists_only;  // runs only when lists were asked for
};

// From the input to the subject groups, in run order: the message table,
// duplicate removal, the thread tables and the subject start table.
inline constexpr Phase kThreadingPhases[4] = {
    {"message table", build_message_table, false},
    {"duplicates", remove_duplicates, false},
    {"thread tables", build_thread_tables, false},
    {"subject start", build_subject_start, false},
};

// Runs the phases in order, each that `lists` allows (a lists-only phase
// needs it set); `before`, when given, is called ahead of each that runs.
void run_phases(std::span<const Phase> phases, bool lists,
                void (*before)(const Phase& phase) = nullptr);

}  // namespace weft
