// WEFT's entry point.
#include "platform/process.h"
#include "run/driver.h"
#include "run/run_words.h"

int main(int argc, char** argv) {
  weft::platform_init(argc, argv);
  weft::catch_interrupts();
  const int code = weft::run_guarded(weft::run_weft);
  weft::say_run_end(code);
  // A run ended by a signal ends by it too, so that a shell loop stops.
  if (weft::interrupt_signal() != 0) weft::raise_interrupt_again();
  return code;
}
