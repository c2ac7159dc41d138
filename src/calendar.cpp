#include "calendar.h"

#include <string>
#include <string_view>

#include "platform.h"
#include "reader.h"

const int days_per_mo[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

std::int32_t get_cur_date() {
  int y = 0, m = 0, d = 0;
  plat::today(y, m, d);
  return static_cast<std::int32_t>(y * 10000 + m * 100 + d);
}

namespace {

bool is_leap(long y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

}  // namespace

std::int64_t conv_julian_date(std::int64_t l_date) {
  // The decimal text, cut by position: characters 1-4 are the year, 5-6 the
  // month, 7-8 the day; a piece beyond the end is shorter or empty. An
  // 8-digit date, the usual case, is cut by arithmetic.
  long i_yr, i_mo, i_dy;
  if (l_date >= 10000000 && l_date <= 99999999) {
    i_yr = static_cast<long>(l_date / 10000);
    i_mo = static_cast<long>(l_date / 100 % 100);
    i_dy = static_cast<long>(l_date % 100);
  } else {
    // Each piece read as a word's number is: an optional sign, then digits
    // up to the first other character; an empty piece is 0.
    const std::string c_date = std::to_string(l_date);
    auto cut = [&](std::size_t from, std::size_t len) {
      return static_cast<long>(
          from < c_date.size() ? word_number(std::string_view(c_date).substr(from, len)) : 0);
    };
    i_yr = cut(0, 4);
    i_mo = cut(4, 2);
    i_dy = cut(6, 2);
  }

  // Leap days of the Gregorian calendar before the year; the constant keeps
  // day numbers from 1 March 1900 to 28 February 2100 where the plain
  // every-fourth-year count puts them.
  const std::int64_t p = i_yr - 1;
  const std::int64_t leap_days = p / 4 - p / 100 + p / 400 + 15;

  // A month part above 12 counts the whole year's months.
  std::int64_t days_so_far = i_dy;
  const long last_month = i_mo > 13 ? 13 : i_mo;
  for (long m = 1; m < last_month; ++m) {
    days_so_far += days_per_mo[m];
    if (m == 2 && is_leap(i_yr)) days_so_far += 1;
  }
  return 365 * p + leap_days + days_so_far;
}

namespace {

int month_length(long year, int month) {
  return days_per_mo[month] + (month == 2 && is_leap(year) ? 1 : 0);
}

std::int64_t day_of(long year, int month, int mday) {
  return conv_julian_date(static_cast<std::int64_t>(year) * 10000 + month * 100 + mday);
}

}  // namespace

bool is_calendar_date(const char* word, std::size_t len) {
  if (len != 8) return false;
  long v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    v = v * 10 + (word[i] - '0');
  }
  const long year = v / 10000;
  const int month = static_cast<int>(v / 100 % 100), mday = static_cast<int>(v % 100);
  return year >= 1 && month >= 1 && month <= 12 && mday >= 1 && mday <= month_length(year, month);
}

bool date_of_day(std::int64_t day, int& year, int& month, int& mday) {
  if (day < day_of(1, 1, 1) || day > day_of(9999, 12, 31)) return false;
  long y = static_cast<long>(day / 366);  // at most the year itself
  if (y < 1) y = 1;
  while (y < 9999 && day_of(y + 1, 1, 1) <= day) ++y;
  int m = 1;
  while (m < 12 && day_of(y, m + 1, 1) <= day) ++m;
  year = static_cast<int>(y);
  month = m;
  mday = static_cast<int>(day - day_of(y, m, 1)) + 1;
  return true;
}
