// Dates of a CF time coordinate: the value of a step in "UNIT since DATE" on its calendar, as
// CDO and xarray (through cftime) decode them, and the dates and periods that select --date
// takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fld::tool {

enum class Calendar { standard, proleptic_gregorian, julian, noleap, all_leap, day360 };

struct DateTime {
  std::int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int microsecond = 0;
};

// A time coordinate's units and calendar: instants are counted in microseconds from day 0 of
// the calendar's own day count, so that every calendar's arithmetic is that of whole numbers.
struct TimeAxis {
  Calendar calendar = Calendar::standard;
  std::string calendar_name;  // as the attribute gives it, "standard" when it is absent
  double unit_us = 0.0;       // microseconds in one unit
  std::int64_t origin_us = 0;
};

// The axis of `units` ("hours since 2020-01-01 00:00:00") on `calendar` (CF's names; empty for
// the default, standard); false with `why`, a phrase ("hours with no reference date"), when
// they give no dates.
bool time_axis(std::string_view units, std::string_view calendar, TimeAxis& axis, std::string& why);
// The date and time of value `t`, to the nearest microsecond; false when it lies beyond the
// years a date can hold.
bool date_of(const TimeAxis& axis, double t, DateTime& when);
// "2020-01-01T06:00:00", with ".250000" when the microseconds are not 0.
std::string date_text(const DateTime& when);
// Whether the day exists on the calendar (February 30 does on 360_day; October 10 1582 does
// not on standard, whose Gregorian days begin on the 15th).
bool day_exists(Calendar calendar, std::int64_t year, int month, int day);

// A date as --date takes it, naming a whole period: "2020" (the year), "2020-01", "2020-01-01",
// "2020-01-01T06" (the hour), "2020-01-01T06:30", "2020-01-01T06:30:15" (the second).
struct DatePeriod {
  DateTime start;
  int fields = 0;  // how many of year, month, day, hour, minute, second are given
};
bool parse_period(std::string_view text, DatePeriod& period);
// Negative, 0 or positive as `when` lies before, within or after the period.
int compare(const DateTime& when, const DatePeriod& period);

}  // namespace fld::tool
