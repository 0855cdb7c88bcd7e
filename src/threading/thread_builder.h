// The thread builder: every message placed in one reply thread, depth first.
#pragma once

#include <string>

#include "base/text.h"

namespace weft {

// The section being walked; shared with the threaded output.
extern Text this_sec;

void build_thread_tables();
// sec_num + subject + current of the thdstart buffer (34 characters).
void thread_key(std::string& key);

}  // namespace weft
