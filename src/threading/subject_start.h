// The subject start table: consecutive threads of one subject form a group.
#pragma once

#include <functional>
#include <string>

namespace weft {

void build_subject_start();
// sec_num + current of the substart buffer (10 characters).
void subject_key(std::string& key);

// Walks the messages of the current substart group in output order: the
// thdstart records from stt_rec while their subject is the group's (even
// across a change of section), and of each thread its thdorder records, with
// the message's msgtable record made current.  Calls `visit` for each
// message with msgtable selected and thdorder on the message's record;
// `visit` must not move thdstart or thdorder.  Leaves thdstart selected,
// past the group.
void walk_subject_group(const std::function<void()>& visit);

}  // namespace weft
