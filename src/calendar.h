// Today's date and day numbers.
#pragma once

#include <cstddef>
#include <cstdint>

// Month lengths; index 0 unused. February's length in a conversion follows
// that conversion's year, the table itself never changes.
extern const int days_per_mo[13];

// Today's local date as a date number, year * 10000 + month * 100 + day.
std::int32_t get_cur_date();

// The day number of a date number (YYYYMMDD, cut by position). Consecutive
// calendar days have consecutive day numbers; 19920101 is 727213.
std::int64_t conv_julian_date(std::int64_t l_date);

// True when WORD is a date of the calendar: 8 digits YYYYMMDD, a month of
// the year and a day of that month.
bool is_calendar_date(const char* word, std::size_t len);

// The date of a day number, as conv_julian_date counts them, for the years
// 1 to 9999; false beyond them.
bool date_of_day(std::int64_t day, int& year, int& month, int& mday);
