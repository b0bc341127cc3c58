#include "platform/zone_rules.h"

#include <cstring>

namespace tavo {
namespace {

constexpr std::int64_t kDay = 86400;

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

constexpr std::uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Days from 1970-01-01 to the first of `month` (1..12) of `year`.
int DaysTo(int year, int month) {
  const int before = year - 1;
  // 477 leap days came before 1970.
  return 365 * (year - 1970) + before / 4 - before / 100 + before / 400 - 477 + kDaysBeforeMonth[month - 1] +
         (month > 2 && IsLeapYear(year) ? 1 : 0);
}

// The year that holds `universal`.
int YearOf(std::int64_t universal) {
  const auto days = static_cast<int>(universal / kDay);
  int year = 1970 + days / 366;
  while (DaysTo(year + 1, 1) <= days) ++year;
  return year;
}

// The reading of the clock then in force, counted in seconds from
// 1970-01-01 00:00 of that clock, at which `change` takes effect in `year`.
std::int64_t ChangeWall(const ZoneRule::Change& change, int year) {
  int day = DaysTo(year, 1);
  if (change.kind == 'J') {
    day += change.day - 1 + (change.day >= 60 && IsLeapYear(year) ? 1 : 0);
  } else if (change.kind == 'D') {
    day += change.day;
  } else {
    // The week's day of the month's first, 1970-01-01 having been a
    // Thursday; then the week asked for, the last when it has no fifth.
    day = DaysTo(year, change.month);
    const int length = change.month == 12 ? 31 : kDaysBeforeMonth[change.month] - kDaysBeforeMonth[change.month - 1] +
                                                   (change.month == 2 && IsLeapYear(year) ? 1 : 0);
    int date = (change.day - (day + 4) % 7 + 7) % 7 + 7 * (change.week - 1);
    if (date >= length) date -= 7;
    day += date;
  }
  return day * kDay + change.seconds;
}

// ---- Rules ---------------------------------------------------------------------

// A cursor over the text of a rule.
struct Cursor {
  const char* at;
  const char* end;

  bool Take(char c) {
    if (at == end || *at != c) return false;
    ++at;
    return true;
  }
  // A decimal number from `least` to `most`.
  bool Number(int least, int most, int& value) {
    if (at == end || *at < '0' || *at > '9') return false;
    value = 0;
    while (at != end && *at >= '0' && *at <= '9') {
      value = value * 10 + (*at++ - '0');
      if (value > most) return false;
    }
    return value >= least;
  }
  // [+|-]hh[:mm[:ss]], in seconds.
  bool Clock(int maxHours, int& seconds) {
    const bool negative = Take('-');
    if (!negative) Take('+');
    int part = 0;
    if (!Number(0, maxHours, seconds)) return false;
    for (int i = 0; i < 2; ++i) {
      seconds *= 60;
      if (Take(':') && !Number(0, 59, part)) return false;
      seconds += part;
      part = 0;
    }
    if (negative) seconds = -seconds;
    return true;
  }
  // A zone's abbreviation: three letters or more, or anything of three or
  // more between < and >.
  bool Name() {
    const char* start = at;
    if (Take('<')) {
      while (at != end && *at != '>') ++at;
      return at - start >= 4 && Take('>');
    }
    while (at != end && ((*at >= 'A' && *at <= 'Z') || (*at >= 'a' && *at <= 'z'))) ++at;
    return at - start >= 3;
  }
  // Jn, n or Mm.w.d, then the time of day (02:00 unless given).
  bool Change(ZoneRule::Change& change) {
    change.kind = Take('J') ? 'J' : Take('M') ? 'M' : 'D';
    if (change.kind == 'M') {
      if (!Number(1, 12, change.month) || !Take('.') || !Number(1, 5, change.week) || !Take('.') ||
          !Number(0, 6, change.day))
        return false;
    } else if (!Number(change.kind == 'J' ? 1 : 0, 365, change.day)) {
      return false;
    }
    change.seconds = 2 * 3600;
    return !Take('/') || Clock(167, change.seconds);
  }
};

}  // namespace

bool ParseZoneRule(const char* text, const char* end, ZoneRule& rule) {
  Cursor c{text, end};
  ZoneRule parsed;
  int behind = 0;  // the rule counts hours behind UTC
  if (!c.Name() || !c.Clock(24, behind)) return false;
  parsed.standard = -behind;
  if (c.at != c.end) {
    if (!c.Name()) return false;
    parsed.hasDaylight = true;
    parsed.daylight = parsed.standard + 3600;
    if (c.at != c.end && *c.at != ',') {
      if (!c.Clock(24, behind)) return false;
      parsed.daylight = -behind;
    }
    if (c.at == c.end) {
      // No dates: those of the United States since 2007.
      parsed.start.month = 3;
      parsed.start.week = 2;
      parsed.end.month = 11;
      parsed.end.week = 1;
    } else if (!c.Take(',') || !c.Change(parsed.start) || !c.Take(',') || !c.Change(parsed.end)) {
      return false;
    }
  }
  if (c.at != c.end) return false;
  rule = parsed;
  return true;
}

std::int32_t RuleOffsetAt(const ZoneRule& rule, std::int64_t universal) {
  if (!rule.hasDaylight) return rule.standard;
  const int year = YearOf(universal);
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
  std::uint64_t at = 0;
  std::uint64_t counts[6];
  std::uint64_t data;
  std::uint32_t timeBytes = 4;
  for (;;) {
    if (at + kHeader > file.size() || std::memcmp(file.data() + at, "TZif", 4) != 0) return false;
    for (int i = 0; i < 6; ++i) counts[i] = Be32(file.data() + at + 20 + 4 * i);
    if (counts[4] == 0) return false;
    at += kHeader;
    data = counts[3] * (timeBytes + 1) + counts[4] * 6 + counts[5] + counts[2] * (timeBytes + 4) + counts[1] +
           counts[0];
    if (at + data > file.size()) return false;
    if (timeBytes == 8 || file[4] == 0) break;
    at += data;
    timeBytes = 8;
  }
  const auto count = static_cast<std::uint32_t>(counts[3]);
  const std::uint8_t* const base = file.data() + at;
  for (std::uint32_t i = 0; i < count; ++i)
    if (base[count * timeBytes + i] >= counts[4]) return false;

  times_ = base;
  indices_ = base + count * timeBytes;
  types_ = indices_ + count;
  count_ = count;
  timeBytes_ = timeBytes;
  hasRule_ = false;
  const std::uint64_t footer = at + data;
  if (timeBytes == 8 && footer < file.size() && file[footer] == '\n') {
    const char* const text = reinterpret_cast<const char*>(file.data() + footer + 1);
    const char* const end = static_cast<const char*>(std::memchr(text, '\n', file.size() - footer - 1));
    if (end != nullptr) hasRule_ = ParseZoneRule(text, end, rule_);
  }
  return true;
}

std::int64_t ZoneRules::OffsetAt(std::int64_t universal) const {
  if (types_ == nullptr) return RuleOffsetAt(rule_, universal);
  // Before the first transition, the first type.
  if (count_ == 0) return hasRule_ ? RuleOffsetAt(rule_, universal) : static_cast<std::int32_t>(Be32(types_));
  if (universal < TimeAt(times_, timeBytes_)) return static_cast<std::int32_t>(Be32(types_));
  if (hasRule_ && universal >= TimeAt(times_ + (count_ - 1) * timeBytes_, timeBytes_))
    return RuleOffsetAt(rule_, universal);
  // The last transition at or before `universal`.
  std::uint32_t low = 0, high = count_;
  while (high - low > 1) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (TimeAt(times_ + middle * timeBytes_, timeBytes_) <= universal) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return static_cast<std::int32_t>(Be32(types_ + 6 * indices_[low]));
}

}  // namespace tavo
