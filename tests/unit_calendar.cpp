// Day numbers of date numbers, and today's date.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <vector>

#include "calendar.h"

namespace {

struct DayCase {
  std::int64_t date;
  std::int64_t day;
};

// Known day numbers. Dates of fewer or more than 8 digits are cut by
// position: year = characters 1-4, month 5-6, day 7-8, the rest ignored.
const DayCase kDays[] = {
    {19920101, 727213}, {19920115, 727227}, {19920229, 727272},
    {19920301, 727273}, {19921231, 727578}, {19930101, 727579},
    {19930228, 727637}, {19930301, 727638}, {19000301, 693670},
    {19920100, 727212},  // day 0 of January is 31 December before
    {19911231, 727212},
    {199201019, 727213},  // the ninth digit is ignored
    {199201010, 727213},
    {1992011, 727213},   // "1992" "01" "1"
    {19920229, 727272},
};

TEST(DayNumber, KnownValues) {
  for (const DayCase& c : kDays)
    EXPECT_EQ(conv_julian_date(c.date), c.day) << "date " << c.date;
}

TEST(DayNumber, OrderOfConversionsDoesNotMatter) {
  // A leap-year conversion must leave nothing behind for the next one.
  std::vector<std::int64_t> forward, backward;
  for (const DayCase& c : kDays) forward.push_back(conv_julian_date(c.date));
  for (auto it = std::rbegin(kDays); it != std::rend(kDays); ++it)
    backward.insert(backward.begin(), conv_julian_date(it->date));
  EXPECT_EQ(forward, backward);
}

struct Gap {
  std::int64_t from;
  std::int64_t to;
  std::int64_t days;
};

TEST(DayNumber, DistancesAroundFebruaryAndNewYear) {
  const Gap gaps[] = {
      // Century years not divisible by 400 have no 29 February.
      {19000228, 19000301, 1}, {21000228, 21000301, 1},
      {20010228, 20010301, 1}, {19990228, 19990301, 1},
      {19930228, 19930301, 1},
      // 2000 is a leap year.
      {20000228, 20000229, 1}, {20000229, 20000301, 1},
      {20000228, 20000301, 2},
      {19920228, 19920301, 2}, {20040228, 20040301, 2},
      {20960228, 20960301, 2}, {19040228, 19040301, 2},
      // New year.
      {18991231, 19000101, 1}, {19001231, 19010101, 1},
      {19911231, 19920101, 1}, {19921231, 19930101, 1},
      {19991231, 20000101, 1}, {20001231, 20010101, 1},
      {20991231, 21000101, 1}, {21001231, 21010101, 1},
      {10001231, 10010101, 1}, {99981231, 99990101, 1},
      // Whole years.
      {19920101, 19930101, 366}, {19930101, 19940101, 365},
      {19000101, 19010101, 365}, {20000101, 20010101, 366},
      {21000101, 21010101, 365}, {19000101, 20000101, 36524},
  };
  for (const Gap& g : gaps)
    EXPECT_EQ(conv_julian_date(g.to) - conv_julian_date(g.from), g.days)
        << g.from << " -> " << g.to;
}

// Every calendar day of the years 1000 to 9999, walked with the Gregorian
// rule: each is exactly one day after the one before.
TEST(DayNumber, ConsecutiveDaysOfFourDigitYears) {
  auto month_len = [](int y, int m) {
    static const int len[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    return m == 2 && leap ? 29 : len[m];
  };
  std::int64_t prev = conv_julian_date(10000101) - 1;
  int failures = 0;
  for (int y = 1000; y <= 9999 && failures < 5; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= month_len(y, m); ++d) {
        std::int64_t n = conv_julian_date(y * 10000LL + m * 100 + d);
        if (n != prev + 1) {
          ADD_FAILURE() << y << "-" << m << "-" << d << ": " << n << " after " << prev;
          ++failures;
        }
        prev = n;
      }
}

TEST(DayNumber, ShortDatesAreCutByPosition) {
  // 1231: year 1231, month 0, day 0 = the day before 1 January 1231.
  EXPECT_EQ(conv_julian_date(1231), conv_julian_date(12301231));
  EXPECT_EQ(conv_julian_date(12310101) - conv_julian_date(1231), 1);
  // 19925: year 1992, month 5, day 0 = 30 April 1992.
  EXPECT_EQ(conv_julian_date(19925), conv_julian_date(19920500));
  EXPECT_EQ(conv_julian_date(19925), conv_julian_date(19920430));
  // 199201: month 1, day 0; 1992: month 0, day 0.
  EXPECT_EQ(conv_julian_date(199201), conv_julian_date(19911231));
  EXPECT_EQ(conv_julian_date(1992), conv_julian_date(19911231));
  EXPECT_EQ(conv_julian_date(1992013), conv_julian_date(19920103));
}

TEST(DayNumber, MonthAboveTwelveCountsTheWholeYear) {
  // All twelve months are counted, then the day part.
  EXPECT_EQ(conv_julian_date(19921300), conv_julian_date(19921231));
  EXPECT_EQ(conv_julian_date(19921500), conv_julian_date(19921231));
  EXPECT_EQ(conv_julian_date(19929900), conv_julian_date(19921231));
  EXPECT_EQ(conv_julian_date(19921301), conv_julian_date(19930101));
  EXPECT_EQ(conv_julian_date(19939999), conv_julian_date(19931231) + 99);
  EXPECT_EQ(conv_julian_date(19931300), conv_julian_date(19931231));
}

TEST(DayNumber, ExtremeAndNegativeInputs) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // "9223372036854775807": year 9223, month 37, day 20.
  EXPECT_EQ(conv_julian_date(kMax), conv_julian_date(92231231) + 20);
  // "-9223372036854775808": year -922, month 33, day 72.
  EXPECT_EQ(conv_julian_date(kMin), conv_julian_date(-9221300) + 72);
  // "-1992010": year -199, month 20, day 10.
  EXPECT_EQ(conv_julian_date(-1992010), conv_julian_date(-1991300) + 10);
  // "-19920101": year -199, month 20, day 10; the ninth character is cut.
  EXPECT_EQ(conv_julian_date(-19920101), conv_julian_date(-1992010));
  // 32-bit limits: "2147483647" is year 2147, month 48, day 36.
  EXPECT_EQ(conv_julian_date(std::numeric_limits<std::int32_t>::max()),
            conv_julian_date(21471231) + 36);
  EXPECT_EQ(conv_julian_date(std::numeric_limits<std::int32_t>::min()),
            conv_julian_date(-2141300) + 83);  // "-2147483648": -214, 74, 83
  // Small values: day 0 of month 0 of years 0 and 1 are a year apart.
  const std::int64_t zero = conv_julian_date(0);
  const std::int64_t one = conv_julian_date(1);
  EXPECT_GE(one - zero, 365);
  EXPECT_LE(one - zero, 366);
  EXPECT_GE(zero - conv_julian_date(-1), 365);
  EXPECT_LE(zero - conv_julian_date(-1), 366);
}

TEST(CurrentDate, IsTheLocalDate) {
  // Retry once if the date changed while we looked (midnight).
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto local_date = [] {
      std::time_t now = std::time(nullptr);
      std::tm tm{};
      localtime_r(&now, &tm);
      return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    };
    const int before = local_date();
    const std::int32_t got = get_cur_date();
    const int after = local_date();
    if (before != after) continue;
    EXPECT_EQ(got, before);
    return;
  }
  FAIL() << "the date kept changing";
}

}  // namespace
