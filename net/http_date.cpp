/*
 * Formats a time point as an HTTP header date in GMT, with its own English names so that the
 * locale has no effect.
 */
#include "net/http_date.h"

#include <cstdio>

namespace tavro::net {
namespace {

// Indexed by c_encoding, where Sunday is 0, so the order matters.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string FormatHttpDate(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // The calendar arithmetic of <chrono> instead of gmtime, which differs
  // between platforms and is not thread-safe everywhere.
  const sys_seconds seconds = floor<std::chrono::seconds>(time);
  // Rounds towards the past, so that the time of day is never negative: one second before the 1970
  // epoch gives the previous day and 23:59:59.
  const sys_days day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{seconds - day};
  // A date with a four-digit year takes 29 characters and the terminating null.
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDayNames[weekday{day}.c_encoding()],
                static_cast<unsigned>(date.day()), kMonthNames[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace tavro::net
