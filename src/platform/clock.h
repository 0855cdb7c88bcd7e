// The date facility: today's date and time from the host clock, local time.
#pragma once

namespace weft {

struct DateTime {
  int year = 0;  // full year, e.g. 1993
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The current local date and time.  When SOURCE_DATE_EPOCH is set to a
// number of seconds, that moment is used instead, so outputs can be made
// reproducible.
DateTime clock_now();

// The full year of a two-digit year: 69 to 99 are 19xx and 00 to 68 are
// 20xx, so that a stored date means the same day to every reader.
inline int full_year(int two_digits) {
  return two_digits >= 69 ? 1900 + two_digits : 2000 + two_digits;
}

// English three-letter month name, "Jan" to "Dec"; month 1 to 12.
const char* clock_month_abbrev(int month);

}  // namespace weft
