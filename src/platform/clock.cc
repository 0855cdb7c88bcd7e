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
// A fixed moment must fall in the range of DOS dates, whose year the dummy
// header and the tables write in two digits.
constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2099;

bool local_time_of(time_t moment, struct tm* local) {
  return localtime_r(&moment, local) != nullptr;
}

// The moment to report: SOURCE_DATE_EPOCH when it holds a whole number of
// seconds whose local date lies from 1980-01-01 to 2099-12-31, otherwise now.
// The verdict on a value is kept until the value or the zone changes.
time_t current_moment(bool zone_changed) {
  static std::string seen;
  static bool usable = false;
  static time_t fixed_moment = 0;
  const char* fixed = std::getenv(kReproducibleMomentVariable);
  if (!fixed || !*fixed) return std::time(nullptr);
  if (zone_changed || seen != fixed) {
    seen = fixed;
    char* end = nullptr;
    errno = 0;
    long long seconds = std::strtoll(fixed, &end, 10);
    struct tm local {};
    fixed_moment = static_cast<time_t>(seconds);
    usable = errno == 0 && *end == '\0' && local_time_of(fixed_moment, &local) &&
             local.tm_year + 1900 >= kFirstYear && local.tm_year + 1900 <= kLastYear;
  }
  return usable ? fixed_moment : std::time(nullptr);
}

}  // namespace

DateTime clock_now() {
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
  if (!same_zone) {
    tzset();
    tz_set = tz != nullptr;
    tz_seen = tz ? tz : "";
  }
  // After the zone: a fixed moment is judged by its local date.
  const time_t moment = current_moment(!same_zone);
  if (same_zone && moment == last_moment) return last;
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
