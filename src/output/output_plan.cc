/*
 * Defines the shared plan and resets it by assigning a fresh one.
 */
#include "output/output_plan.h"

namespace weft {

OutputPlan output_plan;

void reset_output_plan() { output_plan = OutputPlan(); }

}  // namespace weft
