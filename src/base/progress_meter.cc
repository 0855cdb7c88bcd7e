/*
 * Shows progress as dots by adding up ticked amounts and writing a group of dots when a threshold
 * is reached. meter_start sets the threshold and the group in the shared progress_meter, so it
 * must come before the ticks and meter_finish.
 */
#include "base/progress_meter.h"

#include "base/run_state.h"
#include "platform/console.h"

namespace weft {

ProgressMeter progress_meter;

namespace {

// The ruler's width; a finished row of dots is about as long.
inline constexpr int kRulerWidth = 75;

}  // namespace

void meter_start(int32_t total) {
  if (modes.quiet) return;
  if (total < 1) total = 1;
  ProgressMeter& m = progress_meter;
  if (total < kRulerWidth) {
    const double ratio = static_cast<double>(kRulerWidth) / total;
    // The fraction is dropped: a total of 20 gives 3.75, so each record writes 3 dots.
    m.dots = fill_text('.', static_cast<int>(ratio));
    m.threshold = 1;
    m.ratio_line =
        cut_text(int_to_text(kRulerWidth, 1) + " / " + int_to_text(total, 1) +
                 " records = " + real_to_text(ratio, 1, 2) + " dots per record processed");
  } else {
    m.threshold = static_cast<double>(total) / kRulerWidth;
    m.dots = ".";
    m.ratio_line = cut_text(int_to_text(total, 1) + " records / " + int_to_text(kRulerWidth, 1) +
                            " = " + real_to_text(m.threshold, 1, 2) + " records processed per dot");
  }
  if (modes.debug) console_line(m.ratio_line);
  m.accumulated = 0;
  console_line(fill_text('-', kRulerWidth));
}

void meter_tick(int32_t amount) {
  if (modes.quiet) return;
  ProgressMeter& m = progress_meter;
  m.accumulated += amount;
  if (m.accumulated >= m.threshold) {
    console_write(m.dots);
    console_flush();
    // Subtracting instead of zeroing carries the excess over. With a total of 120 the threshold is
    // 1.6, and two ticks of 1 write a dot and leave 0.4.
    m.accumulated -= m.threshold;
  }
}

void meter_finish() {
  if (modes.quiet) return;
  ProgressMeter& m = progress_meter;
  if (m.accumulated < m.threshold) console_write(m.dots);
  console_line();
}

}  // namespace weft
