// The calendars of CF time coordinates, as day numbers: Julian Day Numbers for the real-world
// calendars (standard switching from Julian to Gregorian after 1582-10-04, as cftime does), and
// year times a fixed year length for the model calendars.
#include "fieldfile/dates.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace fld::tool {
namespace {

// Turns the units text of a time coordinate into an origin and a unit length, and values on that
// axis into dates. time_axis reads calendar, unit, reference date and zone in that order and
// leaves the origin as microseconds on the calendar's own day count. date_of scales a value, adds
// the origin and splits the sum into a day number and a time of day. day_number and
// from_day_number must stay inverse to each other, and date_of needs an axis for which time_axis
// returned true. parse_period and compare work on date fields alone, without a day count.
constexpr std::int64_t kDayUs = 86'400'000'000;
// The first Gregorian day of the standard calendar, 1582-10-15, as a Julian Day Number.
constexpr std::int64_t kGregorianStart = 2'299'161;
// Years beyond these would overflow the microsecond count.
constexpr std::int64_t kMaxYear = 200'000;

// February has 28 here; month_days gives 29 where the calendar and the year call for it.
constexpr std::array<int, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Rounds toward minus infinity, where plain division rounds toward zero: floor_div(-1, 360) is -1,
// not 0. Without it, instants before day 0 would get a negative time of day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

bool gregorian_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
bool julian_leap(std::int64_t y) { return y % 4 == 0; }

// The Julian Day Number of a Gregorian or Julian date (years from -4712 on).
std::int64_t jdn(std::int64_t y, int m, int d, bool gregorian) {
  // The year is taken to begin in March, so that a leap day falls at its very end: January 2000
  // has a = 1, yy = 6799 and mm = 10.
  const std::int64_t a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  // (153 * mm + 2) / 5 is the number of days before month mm of that year: 31 for April (mm = 1),
  // 61 for May (mm = 2).
  const std::int64_t common = d + (153 * mm + 2) / 5 + 365 * yy + yy / 4;
  // The two constants line the calendars up on one count: Julian 1582-10-04 gives 2299160 and
  // Gregorian 1582-10-15 gives 2299161, the day after.
  return gregorian ? common - yy / 100 + yy / 400 - 32045 : common - 32083;
}

// Undoes jdn in the same March-based year, so the constants of both must change together.
DateTime from_jdn(std::int64_t j, bool gregorian) {
  std::int64_t b = 0, c = 0;
  if (gregorian) {
    const std::int64_t a = j + 32044;
    // 146097 is the number of days in 400 Gregorian years; b counts whole centuries, and c is the
    // day within the century.
    b = (4 * a + 3) / 146097;
    c = a - 146097 * b / 4;
  } else {
    c = j + 32082;
  }
  // For Gregorian 2299161, b = 63 and c = 30178, so d = 82, e = 228 and m = 7, which become day
  // 15, month 10, year 1582.
  const std::int64_t d = (4 * c + 3) / 1461, e = c - 1461 * d / 4, m = (5 * e + 2) / 153;
  DateTime t;
  t.day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  // m / 10 is 1 for January and February (m = 10 and 11), which puts them back into the following
  // calendar year.
  t.month = static_cast<int>(m + 3 - 12 * (m / 10));
  t.year = 100 * b + d - 4800 + m / 10;
  return t;
}

// Gives 360 for whatever is neither noleap nor all_leap, so callers must branch off the real-world
// calendars first, as day_number and from_day_number do.
int fixed_year(Calendar c) {
  return c == Calendar::noleap ? 365 : c == Calendar::all_leap ? 366 : 360;
}

// `m` must lie in 1 to 12, as it indexes the table.
int month_days(Calendar c, std::int64_t y, int m) {
  switch (c) {
    case Calendar::day360: return 30;
    case Calendar::noleap: return kMonthDays[static_cast<std::size_t>(m - 1)];
    case Calendar::all_leap: return m == 2 ? 29 : kMonthDays[static_cast<std::size_t>(m - 1)];
    case Calendar::julian:
      return m == 2 && julian_leap(y) ? 29 : kMonthDays[static_cast<std::size_t>(m - 1)];
    case Calendar::proleptic_gregorian:
      return m == 2 && gregorian_leap(y) ? 29 : kMonthDays[static_cast<std::size_t>(m - 1)];
    case Calendar::standard:
      // The leap rule changes with the year on this calendar: 1500 has a February 29, 1900 has
      // none.
      return m == 2 && (y < 1583 ? julian_leap(y) : gregorian_leap(y))
                 ? 29
                 : kMonthDays[static_cast<std::size_t>(m - 1)];
  }
  return 0;
}

// The count starts at a different day for the model calendars, so two numbers can be compared only
// when they come from the same calendar.
std::int64_t day_number(Calendar c, std::int64_t y, int m, int d) {
  switch (c) {
    case Calendar::proleptic_gregorian: return jdn(y, m, d, true);
    case Calendar::julian: return jdn(y, m, d, false);
    case Calendar::standard: {
      // The date is first taken as Gregorian; a number before the switch means it is a Julian
      // date. The days the switch left out must be refused beforehand, as time_axis does through
      // day_exists.
      const std::int64_t g = jdn(y, m, d, true);
      return g >= kGregorianStart ? g : jdn(y, m, d, false);
    }
    default: {
      // On 360_day, 2000-02-30 is 2000 * 360 + 30 + 29 = 720059; day 0 is January 1 of year 0.
      std::int64_t n = y * fixed_year(c);
      for (int k = 1; k < m; ++k) n += month_days(c, y, k);
      return n + d - 1;
    }
  }
}

DateTime from_day_number(Calendar c, std::int64_t n) {
  switch (c) {
    case Calendar::proleptic_gregorian: return from_jdn(n, true);
    case Calendar::julian: return from_jdn(n, false);
    case Calendar::standard: return from_jdn(n, n >= kGregorianStart);
    default: {
      DateTime t;
      // Rounding down keeps `rest` from 0 to one less than the year's length, so the month loop
      // stops by December: on noleap, day -1 is year -1 with rest 364, which is December 31.
      t.year = floor_div(n, fixed_year(c));
      int rest = static_cast<int>(n - t.year * fixed_year(c));
      t.month = 1;
      while (rest >= month_days(c, t.year, t.month)) rest -= month_days(c, t.year, t.month++);
      t.day = rest + 1;
      return t;
    }
  }
}

// Digits at the front of `s`, taken off it; false when there are none or more than `most`.
bool take_number(std::string_view& s, std::int64_t& n, std::size_t most = 6) {
  std::size_t k = 0;
  while (k < s.size() && k < most + 1 && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
  // The scan looks one digit past `most`, so a longer run is refused whole instead of being cut:
  // with most = 2, "123" fails and stays in `s`.
  if (k == 0 || k > most) return false;
  std::from_chars(s.data(), s.data() + k, n);
  s.remove_prefix(k);
  return true;
}

// Leaves `s` as it was on a mismatch, so a caller can try an optional character and go on.
bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

std::string lower(std::string_view s) {
  std::string t(s);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The microseconds in one unit of time as udunits names it; 0 for none it knows.
double unit_length(const std::string& u) {
  static constexpr struct {
    const char* names[5];
    double us;
  } kUnits[] = {{{"days", "day", "d"}, 86400e6},
                {{"hours", "hour", "hrs", "hr", "h"}, 3600e6},
                {{"minutes", "minute", "mins", "min"}, 60e6},
                {{"seconds", "second", "secs", "sec", "s"}, 1e6},
                {{"milliseconds", "millisecond", "msecs", "msec", "ms"}, 1e3},
                {{"microseconds", "microsecond", "us"}, 1.0}};
  // Rows with fewer than five names end in null pointers, which the test of `n` steps over.
  for (const auto& k : kUnits)
    for (const char* n : k.names)
      if (n && u == n) return k.us;
  return 0.0;
}

}  // namespace

bool day_exists(Calendar calendar, std::int64_t year, int month, int day) {
  // The month is tested first, since month_days indexes its table by it.
  if (month < 1 || month > 12 || day < 1 || day > month_days(calendar, year, month)) return false;
  return calendar != Calendar::standard || year != 1582 || month != 10 || day < 5 || day > 14;
}

// Fills `axis` as it goes, so on false some fields may already be set and the axis must not be
// used.
bool time_axis(std::string_view units, std::string_view calendar, TimeAxis& axis,
               std::string& why) {
  static constexpr struct {
    const char* name;
    Calendar calendar;
  } kCalendars[] = {{"standard", Calendar::standard},
                    {"gregorian", Calendar::standard},
                    {"proleptic_gregorian", Calendar::proleptic_gregorian},
                    {"julian", Calendar::julian},
                    {"noleap", Calendar::noleap},
                    {"365_day", Calendar::noleap},
                    {"all_leap", Calendar::all_leap},
                    {"366_day", Calendar::all_leap},
                    {"360_day", Calendar::day360}};
  const std::string cal = lower(trimmed(calendar));
  axis.calendar_name = cal.empty() ? "standard" : cal;
  // An empty calendar leaves axis.calendar as the caller passed it, which is standard in a fresh
  // TimeAxis.
  bool known = cal.empty();
  for (const auto& k : kCalendars)
    if (cal == k.name) {
      axis.calendar = k.calendar;
      known = true;
    }
  if (!known) {
    why = "calendar '" + std::string(calendar) + "', which gives no dates here";
    return false;
  }
  std::string_view s = trimmed(units);
  const std::size_t space = s.find(' ');
  const std::string unit = lower(s.substr(0, space));
  std::string_view rest = space == std::string_view::npos ? "" : trimmed(s.substr(space));
  // The blank belongs to the word: "hours since" with nothing after it was trimmed to end in
  // "since" and is refused here. The six characters are cut off below.
  if (!rest.starts_with("since ") && lower(rest.substr(0, 6)) != "since ") {
    why = unit.empty() ? "no units" : "units '" + std::string(units) + "' with no reference date";
    return false;
  }
  axis.unit_us = unit_length(unit);
  if (axis.unit_us == 0.0) {
    why = unit == "months" || unit == "month" || unit == "years" || unit == "year"
              ? "units '" + std::string(units) + "': " + unit + " are of no fixed length"
              : "units '" + std::string(units) + "', whose unit is no unit of time";
    return false;
  }
  rest = trimmed(rest.substr(6));
  const std::string bad = "units '" + std::string(units) + "', whose reference date does not parse";
  std::int64_t y = 0, mo = 1, d = 1, h = 0, mi = 0, sec = 0;
  double fraction = 0.0;
  const bool negative = take(rest, '-');
  // Month and day may have one digit, so "2000-1-1" parses as well as "2000-01-01".
  if (!take_number(rest, y) || !take(rest, '-') || !take_number(rest, mo, 2) || !take(rest, '-') ||
      !take_number(rest, d, 2)) {
    why = bad;
    return false;
  }
  if (negative) y = -y;
  if (!rest.empty() && (rest.front() == 'T' || rest.front() == ' ')) {
    std::string_view t = trimmed(rest.substr(1));
    // When no hour follows, `rest` stays untouched and what is there is read as a zone, as in
    // "2000-01-01 UTC".
    if (take_number(t, h, 2)) {
      if (take(t, ':')) {
        // "?" cannot be read as a zone, so a broken minute or second ends in the zone's error
        // below.
        if (!take_number(t, mi, 2)) t = "?";
        if (take(t, ':')) {
          if (!take_number(t, sec, 2)) t = "?";
          if (take(t, '.')) {
            const std::size_t k = t.find_first_not_of("0123456789");
            const std::string digits(t.substr(0, k));
            // The digits are read as decimals, so ".25" is a quarter of a second whatever their
            // number.
            fraction = digits.empty() ? 0.0 : std::stod("0." + digits);
            t.remove_prefix(digits.size());
          }
        }
      }
      rest = t;
    }
  }
  // A time zone: Z or UTC, or an offset from UTC, which the reference date is told in.
  std::int64_t offset_min = 0;
  std::string_view zone = trimmed(rest);
  if (zone == "Z" || zone == "UTC" || zone == "GMT" || zone.empty()) {
    zone = "";
  } else {
    const bool minus = take(zone, '-');
    if (!minus) take(zone, '+');
    std::int64_t zh = 0, zm = 0;
    std::string_view digits = zone;
    if (!take_number(digits, zh, 4)) {
      why = bad;
      return false;
    }
    // An offset without a colon has its minutes in the last two digits: "+0530" reads as 530, so
    // zm = 30 and zh = 5. One or two digits are hours alone.
    if (digits.empty() && zone.size() > 2) {
      zm = zh % 100;
      zh /= 100;
    } else if (take(digits, ':') && !take_number(digits, zm, 2)) {
      why = bad;
      return false;
    }
    if (!digits.empty() || zh > 23 || zm > 59) {
      why = bad;
      return false;
    }
    // The sign covers the minutes too: "-03:30" is -210.
    offset_min = (minus ? -1 : 1) * (zh * 60 + zm);
  }
  // The year is bounded before the day count is multiplied into microseconds. Second 60 is let
  // through for leap seconds, and the sum below carries it into the next minute.
  if (std::llabs(y) > kMaxYear ||
      !day_exists(axis.calendar, y, static_cast<int>(mo), static_cast<int>(d)) || h > 23 ||
      mi > 59 || sec > 60) {
    why = bad;
    return false;
  }
  // The offset is subtracted, so the origin is in UTC: midnight of 1970-01-01 at +01:00 becomes
  // 23:00 of 1969-12-31.
  axis.origin_us =
      day_number(axis.calendar, y, static_cast<int>(mo), static_cast<int>(d)) * kDayUs +
      ((h * 60 + mi - offset_min) * 60 + sec) * 1'000'000 +
      static_cast<std::int64_t>(std::llround(fraction * 1e6));
  return true;
}

bool date_of(const TimeAxis& axis, double t, DateTime& when) {
  const double us = std::round(t * axis.unit_us);
  constexpr double kReach = static_cast<double>(kMaxYear) * 366 * 86400e6;
  // Written as a negated <= so that a NaN, which fails every comparison, is refused too.
  if (!(std::fabs(us) <= kReach)) return false;
  const std::int64_t at = axis.origin_us + static_cast<std::int64_t>(us);
  // An instant of -1 gives day -1 and 86399999999 microseconds into it, which is 23:59:59.999999.
  const std::int64_t day = floor_div(at, kDayUs);
  std::int64_t in_day = at - day * kDayUs;
  when = from_day_number(axis.calendar, day);
  when.microsecond = static_cast<int>(in_day % 1'000'000);
  in_day /= 1'000'000;
  when.second = static_cast<int>(in_day % 60);
  when.minute = static_cast<int>(in_day / 60 % 60);
  when.hour = static_cast<int>(in_day / 3600);
  return std::llabs(when.year) <= kMaxYear;
}

std::string date_text(const DateTime& w) {
  char text[64];
  // The sign is printed apart from the digits so that the padding keeps four of them: year -5
  // gives "-0005".
  std::snprintf(text, sizeof text, "%s%04lld-%02d-%02dT%02d:%02d:%02d", w.year < 0 ? "-" : "",
                static_cast<long long>(std::llabs(w.year)), w.month, w.day, w.hour, w.minute,
                w.second);
  std::string s = text;
  if (w.microsecond != 0) {
    std::snprintf(text, sizeof text, ".%06d", w.microsecond);
    s += text;
  }
  return s;
}

bool parse_period(std::string_view text, DatePeriod& p) {
  std::string_view s = text;
  p = DatePeriod{};
  std::int64_t n = 0;
  // Years of four digits, as ISO 8601 writes them: "20" is no year 20.
  if (s.size() < 4 || !take_number(s, n, 4) || text.size() - s.size() != 4) return false;
  p.start.year = n;
  p.fields = 1;
  int* const parts[] = {&p.start.month, &p.start.day, &p.start.hour, &p.start.minute,
                        &p.start.second};
  static constexpr char kBefore[] = {'-', '-', 'T', ':', ':'};
  // These are bounds of each field alone; "2020-02-31" passes, because no calendar is known here
  // to tell how long the month is.
  static constexpr int kMost[] = {12, 31, 23, 59, 60};
  for (std::size_t k = 0; k < 5 && !s.empty(); ++k) {
    // A blank may stand in place of the T before the hour.
    if (!take(s, kBefore[k]) && !(k == 2 && take(s, ' '))) return false;
    if (s.size() < 2 || !take_number(s, n, 2) || n > kMost[k] || (k < 2 && n < 1)) return false;
    *parts[k] = static_cast<int>(n);
    // The year is field 1, so the month (k = 0) makes it 2; "2020-01-01T06" ends with 4.
    p.fields = static_cast<int>(k) + 2;
  }
  return s.empty();
}

// Fields the period leaves out are not looked at, so 2020-03-15 lies within "2020" and after
// "2020-02". Microseconds are not compared either: a period given to the second covers all of that
// second.
int compare(const DateTime& w, const DatePeriod& p) {
  const std::int64_t have[] = {w.year, w.month, w.day, w.hour, w.minute, w.second};
  const std::int64_t want[] = {p.start.year, p.start.month,  p.start.day,
                               p.start.hour, p.start.minute, p.start.second};
  for (int k = 0; k < p.fields; ++k)
    if (have[k] != want[k]) return have[k] < want[k] ? -1 : 1;
  return 0;
}

}  // namespace fld::tool
