#include "platform/clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace weft {
namespace {

constexpr const char* kReproducibleMomentVariable = "SOURCE_DATE_EPOCH";
constexpr const char* kMonthAbbrevs[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kMonthsInYear = 12;
constexpr const char* kNoMonth = "???";

// The moment to report: SOURCE_DATE_EPOCH when it holds a whole number of
// seconds, otherwise now.
time_t current_moment() {
  const char* fixed = std::getenv(kReproducibleMomentVariable);
  if (fixed && *fixed) {
    char* end = nullptr;
    errno = 0;
    long long seconds = std::strtoll(fixed, &end, 10);
    if (errno == 0 && *end == '\0') return static_cast<time_t>(seconds);
  }
  return std::time(nullptr);
}

}  // namespace

DateTime clock_now() {
  time_t moment = current_moment();
  struct tm local {};
  // The time zone is read again only when TZ changes, so that a date written
  // per record costs no look-up of the zone file.
  static bool tz_read = false;
  static std::string tz_seen;
  const char* tz = std::getenv("TZ");
  std::string tz_now = tz ? std::string("=") + tz : std::string();
  if (!tz_read || tz_now != tz_seen) {
    tzset();
    tz_read = true;
    tz_seen = tz_now;
  }
  localtime_r(&moment, &local);
  DateTime now;
  now.year = local.tm_year + 1900;
  now.month = local.tm_mon + 1;
  now.day = local.tm_mday;
  now.hour = local.tm_hour;
  now.minute = local.tm_min;
  now.second = local.tm_sec;
  return now;
}

const char* clock_month_abbrev(int month) {
  if (month < 1 || month > kMonthsInYear) return kNoMonth;
  return kMonthAbbrevs[month - 1];
}

}  // namespace weft
