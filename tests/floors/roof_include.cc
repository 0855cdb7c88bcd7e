// Probe: the converters' roof including a header of weft's roof; the two roofs
// stand on the floors alone.  Building this must fail
// (FloorCheck.OneRoofIncludesNotTheOther).
#include "run/driver.h"
