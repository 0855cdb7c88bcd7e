// Probe: the tables floor including a header of a floor above it.  Building
// this must fail (FloorCheck.UpwardIncludeFailsTheBuild).
#include "intake/message_table.h"
