// WEFT's entry point.
#include "platform/process.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  // Hands over the parameters before run_weft, which is passed none.
  weft::platform_init(argc, argv);
  return weft::run_guarded(weft::run_weft);
}
