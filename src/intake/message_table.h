// The message table build: every kept message appended, then indexed.
#pragma once

#include <string>

namespace weft {

// Builds msgtable from the whole input and opens the message index on it.
// Ends the run with ";no messages found" when nothing was kept.
void build_message_table();
// sec_num + parent + current of the msgtable buffer (18 characters).
void message_key(std::string& key);

}  // namespace weft
