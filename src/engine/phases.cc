/*
 * Drives a phase table through its function pointers.
 */
#include "engine/phases.h"

namespace weft {

void run_phases(std::span<const Phase> phases, bool lists, void (*before)(const Phase& phase)) {
  for (const Phase& phase : phases) {
    // Tested first, so `before` never sees a skipped phase.
    if (phase.lists_only && !lists) continue;
    if (before) before(phase);
    phase.run();
  }
}

}  // namespace weft
