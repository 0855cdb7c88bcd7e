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
  const time_t moment = current_moment();
  // The zone is read again only when TZ changes, and a moment already
  // converted is not converted again, so that a date written per record
  // costs neither a look-up of the zone file nor a conversion.
  static bool converted = false;
  static time_t last_moment = 0;
  static bool tz_set = false;
  static std::string tz_seen;
  static DateTime last;
  const char* tz = std::getenv("TZ");
  const bool same_zone = converted && (tz != nullptr) == tz_set && (!tz || tz_seen == tz);
  if (same_zone && moment == last_moment) return last;
  if (!same_zone) {
    tzset();
    tz_set = tz != nullptr;
    tz_seen = tz ? tz : "";
  }
  struct tm local {};
  localtime_r(&moment, &local);
  last.year = local.tm_year + 1900;
  last.month = local.tm_mon + 1;
  last.day = local.tm_mday;
  last.hour = local.tm_hour;
  last.minute = local.tm_min;
  last.second = local.tm_sec;
  last_moment = moment;
  converted = true;
  return last;
}

const char* clock_month_abbrev(int month) {
  if (month < 1 || month > kMonthsInYear) return kNoMonth;
  return kMonthAbbrevs[month - 1];
}

}  // namespace weft
