// The subject start table: consecutive threads of one subject form a group.
#pragma once

#include <string>

namespace weft {

void build_subject_start();
// sec_num + current of the substart buffer (10 characters).
void subject_key(std::string& key);

}  // namespace weft
