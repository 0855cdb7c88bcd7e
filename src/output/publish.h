// Publishing the output and the lists: a file under its final name is either
// empty (a reservation) or complete, never partial.
//
// The content is written under a temporary 8.3 name unique to the run, in
// the directory of the final name, held with dos_lock while it is open, and
// renamed over the final name when complete.  A run that ends before that
// removes its temporaries and its empty reservation at its exit step; a kill
// may leave them, and the next run's sweep removes the temporaries that no
// live run holds.
#pragma once

#include <vector>

#include "base/file_info.h"
#include "base/text.h"
#include "platform/dos_file.h"

namespace weft {

// What a temporary holds; each kind has its own name, so one run's three
// temporaries never meet.
enum class TempKind { kOutput, kSummaryList, kTableList };

// Gives `file` the first free numbered extension (.001 to .999) and takes the
// name with an exclusive create of an empty file; a name another run took
// meanwhile is passed over.  Returns the create's error, kDosOk once the name
// is reserved.  All 999 taken ends the run with the fatal report of
// next_free_extension.
DosError reserve_numbered_name(FileInfo& file);

// Creates this run's temporary of `kind` beside `final_file` (a new file: an
// entry of that name already there gives kDosFileExists) and holds it.
// On success *handle is open for writing and *temp_name names it.
DosError open_temporary(const FileInfo& final_file, TempKind kind, FileHandle* handle,
                        Text* temp_name);

// Renames the temporary over the final name (a reservation or an older file
// of that name).  From then on neither is removed at the exit step.
DosError publish(const Text& temp_name, const FileInfo& final_file);

// The final names published so far in this run, in order.
const std::vector<Text>& published_names();
// Forgets them, for the next run in one process.
void forget_published();

// Forgets a temporary's handle once its owner has closed it.
void temporary_closed(FileHandle handle);

// Removes the temporaries in the directory of `file` that no live run holds,
// leaving alone the file named `input` whatever its name.  Failures are
// passed over: a leftover does no harm.
void sweep_temporaries(const FileInfo& file, const Text& input);

}  // namespace weft
