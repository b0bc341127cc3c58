#include "platform/zone_rules.h"

#include <cstring>

namespace tavo {
namespace {

constexpr int kDay = 86400;

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// A transition time of 4 or 8 bytes, signed.
std::int64_t TimeAt(const std::uint8_t* p, std::uint32_t bytes) {
  if (bytes == 4) return static_cast<std::int32_t>(Be32(p));
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(Be32(p)) << 32 | Be32(p + 4));
}

// ---- The calendar, from 1970 on ----------------------------------------------

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The days before each month of a year that is not a leap year, and the
// days of the year.
constexpr std::uint16_t kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Days from 1970-01-01 to the first of `month` (1..13, 13 the next year's
// January) of `year`.
int DaysTo(int year, int month) {
  const int before = year - 1;
  // 477 leap days came before 1970.
  return 365 * (year - 1970) + before / 4 - before / 100 + before / 400 - 477 + kDaysBefore[month - 1] +
         (month > 2 && IsLeapYear(year) ? 1 : 0);
}

// The reading of the clock then in force, counted in seconds from
// 1970-01-01 00:00 of that clock, at which `change` takes effect in `year`.
std::int64_t ChangeWall(const ZoneRule::Change& change, int year) {
  int day;
  if (change.kind == 'M') {
    // The week's day of the month's first, 1970-01-01 having been a
    // Thursday; then the week asked for, the last when it has no fifth.
    day = DaysTo(year, change.month);
    int date = (change.day - (day + 4) % 7 + 7) % 7 + 7 * (change.week - 1);
    if (date >= DaysTo(year, change.month + 1) - day) date -= 7;
    day += date;
  } else {
    // Jn does not count February 29 (from March on it is one day more).
    day = DaysTo(year, 1) + change.day - (change.kind == 'J' && (change.day < 60 || !IsLeapYear(year)) ? 1 : 0);
  }
  return std::int64_t{day} * kDay + change.seconds;
}

// ---- Rules ---------------------------------------------------------------------

// A decimal number from `least` to `most` at `p`, which it passes.
bool Number(const char*& p, const char* end, int least, int most, int& value) {
  if (p == end || *p < '0' || *p > '9') return false;
  value = 0;
  while (p != end && *p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    if (value > most) return false;
  }
  return value >= least;
}

bool Take(const char*& p, const char* end, char c) {
  if (p == end || *p != c) return false;
  ++p;
  return true;
}

// [+|-]hh[:mm[:ss]], in seconds.
bool Clock(const char*& p, const char* end, int maxHours, int& seconds) {
  const bool negative = Take(p, end, '-');
  if (!negative) Take(p, end, '+');
  if (!Number(p, end, 0, maxHours, seconds)) return false;
  for (int i = 0, part = 0; i < 2; ++i, part = 0) {
    if (Take(p, end, ':') && !Number(p, end, 0, 59, part)) return false;
    seconds = seconds * 60 + part;
  }
  if (negative) seconds = -seconds;
  return true;
}

// A zone's abbreviation: three letters or more, or anything of three or
// more between < and >.
bool Name(const char*& p, const char* end) {
  const char* start = p;
  if (Take(p, end, '<')) {
    while (p != end && *p != '>') ++p;
    return p - start >= 4 && Take(p, end, '>');
  }
  while (p != end && ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z')) ++p;
  return p - start >= 3;
}

// Jn, n or Mm.w.d, then the time of day (02:00 unless given).
bool Change(const char*& p, const char* end, ZoneRule::Change& change) {
  if (!Take(p, end, ',')) return false;
  change.kind = Take(p, end, 'J') ? 'J' : Take(p, end, 'M') ? 'M' : 'D';
  if (change.kind == 'M') {
    if (!Number(p, end, 1, 12, change.month) || !Take(p, end, '.') || !Number(p, end, 1, 5, change.week) ||
        !Take(p, end, '.') || !Number(p, end, 0, 6, change.day))
      return false;
  } else if (!Number(p, end, change.kind == 'J' ? 1 : 0, 365, change.day)) {
    return false;
  }
  change.seconds = 2 * 3600;
  return !Take(p, end, '/') || Clock(p, end, 167, change.seconds);
}

}  // namespace

bool ParseZoneRule(const char* text, const char* end, ZoneRule& rule) {
  const char* p = text;
  ZoneRule parsed;
  int behind = 0;  // the rule counts hours behind UTC
  if (!Name(p, end) || !Clock(p, end, 24, behind)) return false;
  parsed.standard = -behind;
  if (p != end) {
    if (!Name(p, end)) return false;
    parsed.hasDaylight = true;
    parsed.daylight = parsed.standard + 3600;
    if (p != end && *p != ',') {
      if (!Clock(p, end, 24, behind)) return false;
      parsed.daylight = -behind;
    }
    if (p == end) {
      // No dates: those of the United States since 2007.
      parsed.start = {'M', 0, 3, 2, 2 * 3600};
      parsed.end = {'M', 0, 11, 1, 2 * 3600};
    } else if (!Change(p, end, parsed.start) || !Change(p, end, parsed.end)) {
      return false;
    }
  }
  if (p != end) return false;
  rule = parsed;
  return true;
}

std::int32_t RuleOffsetAt(const ZoneRule& rule, std::int64_t universal) {
  if (!rule.hasDaylight) return rule.standard;
  // The year that holds `universal`, in UTC.
  const auto days = static_cast<int>(universal / kDay);
  int year = 1970 + days / 366;
  while (DaysTo(year + 1, 1) <= days) ++year;
  const std::int64_t begins = ChangeWall(rule.start, year) - rule.standard;
  const std::int64_t ends = ChangeWall(rule.end, year) - rule.daylight;
  // Daylight time within the year, or (south of the equator) over its turn.
  const bool daylight = begins > ends ? universal < ends || universal >= begins
                                      : universal >= begins && universal < ends;
  return daylight ? rule.daylight : rule.standard;
}

bool ZoneRules::FromRule(const char* text) {
  *this = ZoneRules();
  return ParseZoneRule(text, text + std::strlen(text), rule_);
}

bool ZoneRules::FromFile(std::span<const std::uint8_t> file) {
  *this = ZoneRules();
  // A header: "TZif", the version, then the counts of UT flags, standard
  // flags, leap seconds, transitions, types and abbreviation bytes; the
  // data behind it holds as many of each. From version 2 on, the whole
  // comes again with 8-byte times, then the rule for the times after the
  // last transition between line feeds.
  constexpr std::size_t kHeader = 44;
  const std::uint8_t* const begin = file.data();
  const std::uint8_t* const end = begin + file.size();
  const std::uint8_t* at = begin;
  const std::uint8_t* times = nullptr;
  std::uint64_t count = 0, types = 0;
  std::uint32_t timeBytes = 4;
  for (;; timeBytes = 8) {
    if (static_cast<std::size_t>(end - at) < kHeader || std::memcmp(at, "TZif", 4) != 0) return false;
    std::uint64_t data = 0;
    for (int i = 0; i < 6; ++i) {
      const std::uint64_t n = Be32(at + 20 + 4 * i);
      // Of leap seconds, transitions, types: times and more for each.
      data += n * (i == 2 ? timeBytes + 4 : i == 3 ? timeBytes + 1 : i == 4 ? 6 : 1);
      if (i == 3) count = n;
      if (i == 4) types = n;
    }
    at += kHeader;
    if (types == 0 || data > static_cast<std::uint64_t>(end - at)) return false;
    times = at;
    at += data;
    if (timeBytes == 8 || begin[4] == 0) break;
  }
  const std::uint8_t* const indices = times + count * timeBytes;
  for (std::uint64_t i = 0; i < count; ++i)
    if (indices[i] >= types) return false;
  times_ = times;
  indices_ = indices;
  types_ = indices + count;
  count_ = static_cast<std::uint32_t>(count);
  timeBytes_ = timeBytes;
  if (timeBytes == 8 && at != end && *at == '\n') {
    const auto* text = reinterpret_cast<const char*>(at + 1);
    const char* newline = static_cast<const char*>(std::memchr(text, '\n', static_cast<std::size_t>(end - at - 1)));
    if (newline != nullptr) hasRule_ = ParseZoneRule(text, newline, rule_);
  }
  return true;
}

std::int64_t ZoneRules::OffsetAt(std::int64_t universal) const {
  if (types_ == nullptr) return RuleOffsetAt(rule_, universal);
  // The last transition at or before `universal`, or none; past the last,
  // the rule when there is one; before the first, the first type.
  std::uint32_t low = 0, high = count_;
  while (low != high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (TimeAt(times_ + middle * timeBytes_, timeBytes_) <= universal) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == count_ && hasRule_) return RuleOffsetAt(rule_, universal);
  return static_cast<std::int32_t>(Be32(types_ + (low == 0 ? 0 : 6 * indices_[low - 1])));
}

}  // namespace tavo
