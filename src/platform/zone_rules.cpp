#include "platform/zone_rules.h"

#include <cstring>

#include "platform/wall_clock.h"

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

// ---- Rules -------------------------------------------------------------------

// A cursor over the text of a rule.
struct Cursor {
  const char* at;
  const char* end;

  bool Take(char c) {
    if (at == end || *at != c) return false;
    ++at;
    return true;
  }
  // A decimal number no larger than `max`.
  bool Number(int max, int& value) {
    if (at == end || *at < '0' || *at > '9') return false;
    value = 0;
    while (at != end && *at >= '0' && *at <= '9') {
      value = value * 10 + (*at++ - '0');
      if (value > max) return false;
    }
    return true;
  }
  // [+|-]hh[:mm[:ss]], in seconds.
  bool Clock(int maxHours, std::int32_t& seconds) {
    const bool negative = Take('-');
    if (!negative) Take('+');
    int hours = 0, minutes = 0, secs = 0;
    if (!Number(maxHours, hours)) return false;
    if (Take(':') && (!Number(59, minutes) || (Take(':') && !Number(59, secs)))) return false;
    seconds = (hours * 60 + minutes) * 60 + secs;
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
    int a = 0, b = 0, c = 0;
    if (Take('J')) {
      change.kind = 'J';
      if (!Number(365, a) || a < 1) return false;
    } else if (Take('M')) {
      change.kind = 'M';
      if (!Number(12, b) || b < 1 || !Take('.') || !Number(5, c) || c < 1 || !Take('.') || !Number(6, a))
        return false;
    } else {
      change.kind = 'D';
      if (!Number(365, a)) return false;
    }
    change.day = static_cast<std::int16_t>(a);
    change.month = static_cast<std::int8_t>(b);
    change.week = static_cast<std::int8_t>(c);
    change.seconds = 2 * 3600;
    return !Take('/') || Clock(167, change.seconds);
  }
};

bool IsLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The year (of the Gregorian calendar, in UTC) that holds `universal`.
std::int64_t YearOf(std::int64_t universal) {
  std::int64_t days = universal / kDay;
  if (universal % kDay < 0) --days;
  const std::int64_t z = days + 719468;  // days since 0000-03-01
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t marchMonth = (5 * dayOfYear + 2) / 153;  // 0 March .. 11 February
  return yearOfEra + era * 400 + (marchMonth >= 10 ? 1 : 0);
}

std::int64_t MonthStart(std::int64_t year, int month) { return WallSeconds(year - 1900, month - 1, 1, 0, 0, 0); }

// The reading of the clock then in force, counted as WallSeconds counts,
// at which `change` takes effect in `year`.
std::int64_t ChangeWall(const ZoneRule::Change& change, std::int64_t year) {
  const std::int64_t yearStart = MonthStart(year, 1);
  std::int64_t day;
  if (change.kind == 'J') {
    day = change.day - 1 + (change.day >= 60 && IsLeapYear(year) ? 1 : 0);
  } else if (change.kind == 'D') {
    day = change.day;
  } else {
    const std::int64_t first = MonthStart(year, change.month);
    const std::int64_t length = (MonthStart(year, change.month + 1) - first) / kDay;
    const std::int64_t firstWeekday = ((first / kDay + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
    std::int64_t date = (change.day - firstWeekday + 7) % 7;
    for (int week = 1; week < change.week && date + 7 < length; ++week) date += 7;
    day = (first - yearStart) / kDay + date;
  }
  return yearStart + day * kDay + change.seconds;
}

}  // namespace

bool ParseZoneRule(const char* text, const char* end, ZoneRule& rule) {
  Cursor c{text, end};
  ZoneRule parsed;
  std::int32_t behind = 0;  // the rule counts hours behind UTC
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
      parsed.start.seconds = parsed.end.seconds = 2 * 3600;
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
  const std::int64_t year = YearOf(universal);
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
  constexpr std::size_t kHeader = 44;
  // The header's counts: of UT flags, standard flags, leap seconds,
  // transitions, types and abbreviation bytes.
  std::uint64_t counts[6];
  auto readHeader = [&](std::uint64_t at) {
    if (at + kHeader > file.size() || std::memcmp(file.data() + at, "TZif", 4) != 0) return false;
    for (int i = 0; i < 6; ++i) counts[i] = Be32(file.data() + at + 20 + 4 * i);
    return counts[4] != 0;
  };
  auto dataSize = [&](std::uint64_t timeBytes) {
    return counts[3] * (timeBytes + 1) + counts[4] * 6 + counts[5] + counts[2] * (timeBytes + 4) + counts[1] +
           counts[0];
  };
  if (!readHeader(0)) return false;
  std::uint64_t data = kHeader;
  std::uint32_t timeBytes = 4;
  if (file[4] != 0) {
    // Version 2 on: the same again with 64-bit times, then the rule for
    // the times after the last transition between line feeds.
    const std::uint64_t second = kHeader + dataSize(4);
    if (!readHeader(second)) return false;
    data = second + kHeader;
    timeBytes = 8;
  }
  const std::uint64_t footer = data + dataSize(timeBytes);
  if (footer > file.size()) return false;
  const std::uint8_t* const base = file.data() + data;
  const auto count = static_cast<std::uint32_t>(counts[3]);
  for (std::uint32_t i = 0; i < count; ++i)
    if (base[count * timeBytes + i] >= counts[4]) return false;

  times_ = base;
  indices_ = base + count * timeBytes;
  types_ = indices_ + count;
  count_ = count;
  timeBytes_ = timeBytes;
  hasRule_ = false;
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
