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
// The verdict on a value is kept until the value changes.
time_t current_moment() {
  static std::string seen;
  static bool usable = false;
  static time_t fixed_moment = 0;
  const char* fixed = std::getenv(kReproducibleMomentVariable);
  if (!fixed || !*fixed) return std::time(nullptr);
  if (seen != fixed) {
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
  time_t moment = current_moment();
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
