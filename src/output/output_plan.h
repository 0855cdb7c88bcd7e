// The copy plan: what the output needs of each message, in output order,
// noted by the walk that writes the lists so that the output need not walk
// the tables again.
#pragma once

#include <cstdint>
#include <vector>

namespace weft {

// A message's file_ptr and its msg_size field as stored (0 when the size was
// too wide for the field: the output measures such a message itself).
struct PlannedMessage {
  int32_t file_ptr = 0;
  int32_t msg_size = 0;
};

struct OutputPlan {
  bool noted = false;  // the lists' walk noted every message
  std::vector<PlannedMessage> messages;
};

// The run's plan; empty and not noted at the start of a run.
extern OutputPlan output_plan;

// Gives up the plan and its memory.
void reset_output_plan();

}  // namespace weft
