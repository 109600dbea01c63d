// The dates of CF time coordinates against those cftime (the decoder under xarray) gives for the
// same units, calendar and value, across the calendars' differences; and the periods --date takes.
#include <gtest/gtest.h>

#include <string>

#include "fieldfile/dates.h"

namespace {

using fld::tool::Calendar;
using fld::tool::compare;
using fld::tool::date_of;
using fld::tool::date_text;
using fld::tool::DatePeriod;
using fld::tool::DateTime;
using fld::tool::parse_period;
using fld::tool::time_axis;
using fld::tool::TimeAxis;

// The standard calendar goes from 4 to 15 October 1582, so day 1 after 1582-10-04 is the 15th
// there and the 5th in the julian and proleptic_gregorian rows. Day 59 after 1 January shows the
// length of February: 31 + 28 = 59 reaches 1 March in noleap, 29 February in a leap year, and 30
// February with months of 30 days. A zone in the units is taken off: midnight at +06:00 is 18:00
// the day before.
TEST(Dates, ValuesDecodeAsCftimeDecodesThem) {
  static const struct {
    const char* units;
    const char* calendar;
    double value;
    const char* want;  // cftime.num2date(value, units, calendar).isoformat()
  } cases[] = {
      {"hours since 2020-02-26 18:00:00", "standard", 54, "2020-02-29T00:00:00"},
      {"hours since 2020-02-26 18:00:00", "", 1e6 / 3, "2058-03-07T15:20:00"},
      {"days since 1582-10-04", "standard", 0, "1582-10-04T00:00:00"},
      {"days since 1582-10-04", "standard", 1, "1582-10-15T00:00:00"},
      {"days since 1582-10-04", "standard", -1, "1582-10-03T00:00:00"},
      {"days since 1582-10-04", "julian", 1, "1582-10-05T00:00:00"},
      {"days since 1582-10-04", "proleptic_gregorian", 1, "1582-10-05T00:00:00"},
      {"days since 1900-01-01", "julian", 59, "1900-02-29T00:00:00"},
      {"days since 1900-01-01", "Gregorian", 59, "1900-03-01T00:00:00"},
      {"days since 2000-01-01", "noleap", 59, "2000-03-01T00:00:00"},
      {"days since 2000-01-01", "365_day", 7300.5, "2020-01-01T12:00:00"},
      {"days since 2000-01-01", "all_leap", 59, "2000-02-29T00:00:00"},
      {"days since 2000-01-01", "366_day", 366, "2001-01-01T00:00:00"},
      {"days since 2000-01-01", "360_day", 59, "2000-02-30T00:00:00"},
      {"days since 2000-01-01", "360_day", 359.75, "2000-12-30T18:00:00"},
      {"days since 2000-01-01", "360_day", -0.25, "1999-12-30T18:00:00"},
      {"seconds since 1970-01-01T00:00:00Z", "standard", 1.5, "1970-01-01T00:00:01.500000"},
      {"seconds since 1970-01-01T00:00:00Z", "standard", -2209032000.0, "1899-12-31T12:00:00"},
      {"minutes since 1850-1-1 0:0:0", "gregorian", 47304000, "1939-12-11T00:00:00"},
      {"days since 2000-01-01 00:00:00 +06:00", "standard", 0, "1999-12-31T18:00:00"},
      {"d since 2000-01-01 06:00:00.5 UTC", "standard", 1, "2000-01-02T06:00:00.500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.units) + " " + c.calendar + " " + std::to_string(c.value));
    TimeAxis axis;
    std::string why;
    ASSERT_TRUE(time_axis(c.units, c.calendar, axis, why)) << why;
    DateTime when;
    ASSERT_TRUE(date_of(axis, c.value, when));
    // The text has six decimals of a second when there is a fraction, as in 00:00:01.500000, and
    // none otherwise.
    EXPECT_EQ(date_text(when), c.want);
  }
}

// The reason is compared as a whole text. Units with no since part, such as hours and K, get the
// same reason whether or not the word is a unit of time, while months are told apart from unknown
// units like furlongs.
TEST(Dates, UnitsThatGiveNoDatesSayWhy) {
  static const struct {
    const char* units;
    const char* calendar;
    const char* why;
  } cases[] = {
      {"", "", "no units"},
      {"hours", "", "units 'hours' with no reference date"},
      {"months since 2000-01-01", "",
       "units 'months since 2000-01-01': months are of no fixed "
       "length"},
      {"K", "", "units 'K' with no reference date"},
      {"furlongs since 2000-01-01", "",
       "units 'furlongs since 2000-01-01', whose unit is no unit "
       "of time"},
      {"days since 2000-02-30", "",
       "units 'days since 2000-02-30', whose reference date does "
       "not parse"},
      {"days since yesterday", "",
       "units 'days since yesterday', whose reference date does not "
       "parse"},
      {"days since 2000-01-01", "none", "calendar 'none', which gives no dates here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    TimeAxis axis;
    std::string why;
    EXPECT_FALSE(time_axis(c.units, c.calendar, axis, why));
    EXPECT_EQ(why, c.why);
  }
  // 2000-02-30 is a day of 360_day.
  TimeAxis axis;
  std::string why;
  // The same units fail in the table above under an empty calendar name, so the reference date is
  // checked on the calendar given with it.
  EXPECT_TRUE(time_axis("days since 2000-02-30", "360_day", axis, why)) << why;
}

TEST(Dates, APeriodHoldsEveryInstantOfWhatItNames) {
  // The checks in here are EXPECT because a failing ASSERT returns without a value, which a lambda
  // returning a DateTime does not allow.
  const auto at = [](const char* units, double v) {
    TimeAxis axis;
    std::string why;
    EXPECT_TRUE(time_axis(units, "", axis, why));
    DateTime w;
    EXPECT_TRUE(date_of(axis, v, w));
    return w;
  };
  static const struct {
    const char* period;
    double hours;  // since 2020-01-31 00:00
    // The result is -1 when the instant lies before the period, 0 inside it and 1 after it. Hour
    // 23.99 is still 31 January and so before 2020-02, while hour 24 is the first instant of
    // February and inside; hour 23.5 is 23:30, past all of T22.
    int want;
  } cases[] = {
      {"2020", 0, 0},
      {"2019", 0, 1},
      {"2021", 0, -1},
      {"2020-02", 23.99, -1},
      {"2020-02", 24, 0},
      {"2020-01-31", 23.999, 0},
      {"2020-01-31T23", 23.5, 0},
      {"2020-01-31T22", 23.5, 1},
      {"2020-01-31T23:30", 23.5, 0},
      {"2020-01-31T23:30:00", 23.5, 0},
      {"2020-01-31 23:30:01", 23.5, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    DatePeriod p;
    ASSERT_TRUE(parse_period(c.period, p));
    EXPECT_EQ(compare(at("hours since 2020-01-31", c.hours), p), c.want);
  }
  // Periods are stricter than reference dates: a month needs both its digits and a zone is
  // refused, though units accept 1850-1-1 and a trailing Z.
  for (const char* bad : {"20", "2020-1", "2020-13", "2020-00-01", "2020-01-32", "2020-01-01T24",
                          "2020-01-01T06:60", "2020-01-01T", "2020/01", "2020-01-01T06:00:00Z"}) {
    SCOPED_TRACE(bad);
    DatePeriod p;
    EXPECT_FALSE(parse_period(bad, p));
  }
}

TEST(Dates, DaysExistOnTheirCalendarsOnly) {
  using fld::tool::day_exists;
  EXPECT_TRUE(day_exists(Calendar::day360, 2021, 2, 30));
  EXPECT_FALSE(day_exists(Calendar::day360, 2021, 1, 31));
  EXPECT_FALSE(day_exists(Calendar::noleap, 2020, 2, 29));
  EXPECT_TRUE(day_exists(Calendar::all_leap, 2021, 2, 29));
  EXPECT_TRUE(day_exists(Calendar::julian, 1900, 2, 29));
  EXPECT_FALSE(day_exists(Calendar::standard, 1900, 2, 29));
  // Before the change of 1582 the standard calendar follows the Julian rule, by which 1500 is a
  // leap year; 1900 falls under the Gregorian rule and is not.
  EXPECT_TRUE(day_exists(Calendar::standard, 1500, 2, 29));
  // This is one of the ten days dropped between 4 and 15 October; the proleptic calendar has no
  // such gap.
  EXPECT_FALSE(day_exists(Calendar::standard, 1582, 10, 10));
  EXPECT_TRUE(day_exists(Calendar::proleptic_gregorian, 1582, 10, 10));
}

}  // namespace
