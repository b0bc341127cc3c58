// Readings of a wall clock as counts of seconds, for the file layers that
// turn a header's DOS date and time into a file time.
#pragma once

#include <cstdint>

namespace tavo {

// The seconds from 1970-01-01 00:00 to a reading of a clock, as if the
// reading were in UTC. `month` counts from 0, `year` from 1900. A field past
// its range carries into the next, as a calendar counts on: month 12 is
// January of the next year, day 0 the last day of the month before, hour 24
// the next day.
constexpr std::int64_t WallSeconds(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                   std::int64_t minute, std::int64_t second) {
  const std::int64_t months = year * 12 + month;  // never negative: no year here is before 1979
  std::int64_t y = 1900 + months / 12;
  const std::int64_t m = months % 12;
  if (m < 2) --y;  // years counted from March, so that a leap day comes last
  const std::int64_t era = y / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * ((m + 10) % 12) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = era * 146097 + dayOfEra - 719468;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

// The reading a DOS date and time hold, every field as stored: month 0 and
// day 0 count back, months, days, hours, minutes and seconds past their
// range carry on.
constexpr std::int64_t DosWallSeconds(std::uint16_t dosTime, std::uint16_t dosDate) {
  return WallSeconds(80 + (dosDate >> 9), ((dosDate >> 5) & 0x0F) - 1, dosDate & 0x1F, dosTime >> 11,
                     (dosTime >> 5) & 0x3F, (dosTime & 0x1F) * 2);
}

// The seconds since 1970 (UTC) at which a zone's clock showed the reading
// `wall` (as WallSeconds counts it); `offsetAt(universal)` tells how far that
// clock is ahead of UTC at a moment. The zone's offsets a day before and a
// day after differ only around a change of the clocks. The reading is taken
// in the earlier offset unless it is no time of that offset but one of the
// later: so an hour the clocks show twice is its first showing, and an hour
// they skip is read as the clock showed it before it was put forward (02:30
// becomes 03:30 summer time).
template <typename OffsetAt>
std::int64_t UniversalOfWall(std::int64_t wall, OffsetAt offsetAt) {
  constexpr std::int64_t kDay = 86400;
  const std::int64_t before = offsetAt(wall - kDay);
  const std::int64_t after = offsetAt(wall + kDay);
  const std::int64_t earlier = wall - before;
  if (offsetAt(earlier) != before && offsetAt(wall - after) == after) return wall - after;
  return earlier;
}

}  // namespace tavo
