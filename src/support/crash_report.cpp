#include "support/crash_report.h"

namespace zelk {
namespace {

// Two digits (or more with width) of a number, written from the right.
char* put_digits(char* out, long long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

}  // namespace

std::size_t format_utc_time(long long seconds, int milliseconds, char* out) {
  // Days since 1970 to a civil date (Howard Hinnant's algorithm), all integer arithmetic.
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char* p = out;
  p = put_digits(p, year, 4);
  *p++ = '-';
  p = put_digits(p, month, 2);
  *p++ = '-';
  p = put_digits(p, day, 2);
  *p++ = 'T';
  p = put_digits(p, rest / 3600, 2);
  *p++ = ':';
  p = put_digits(p, rest / 60 % 60, 2);
  *p++ = ':';
  p = put_digits(p, rest % 60, 2);
  *p++ = '.';
  p = put_digits(p, milliseconds, 3);
  *p++ = 'Z';
  return static_cast<std::size_t>(p - out);
}

}  // namespace zelk
