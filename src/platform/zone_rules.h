// A time zone's offset from UTC at any moment from 1970 on, as a compiled
// zone file (TZif, versions 1 to 4) and a rule of the form the TZ variable
// holds ("CET-1CEST,M3.5.0,M10.5.0/3") give it. For the file layers that
// turn a member's local date and time into a file time. Leap seconds are
// not counted: file times are seconds since 1970 without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavo {

// Standard time all year, or daylight time between two dates of every year.
struct ZoneRule {
  // A date of the rule and the time of day, on the clock then in force, at
  // which it takes effect.
  struct Change {
    char kind;     // 'J' day 1..365 without Feb 29, 'D' day 0..365, 'M' month.week.day
    int day;       // J and D: the day; M: the day of the week, 0 Sunday
    int month;     // M: 1..12
    int week;      // M: 1..5, 5 the last
    int seconds;   // time of day; may be negative or past 24 hours
  };
  int standard = 0;  // seconds ahead of UTC
  int daylight = 0;
  bool hasDaylight = false;
  Change start = {};  // daylight time begins, on the standard clock
  Change end = {};    // standard time comes back, on the daylight clock
};

// Reads a rule from [text, end); false unless all of it is one.
bool ParseZoneRule(const char* text, const char* end, ZoneRule& rule);

// How far the clock of `rule` is ahead of UTC at `universal`, in seconds.
std::int32_t RuleOffsetAt(const ZoneRule& rule, std::int64_t universal);

class ZoneRules {
 public:
  // UTC until one of the calls below succeeds. All zero: an object of
  // static storage needs no room in the file.
  constexpr ZoneRules() = default;

  // Takes the zone from the contents of a zone file, which must outlive the
  // object (it keeps a view of them). False, leaving UTC, for bytes that are
  // no sound zone file.
  bool FromFile(std::span<const std::uint8_t> file);

  // Takes the zone from a rule; false, leaving UTC, for text that is none.
  bool FromRule(const char* text);

  // How far the zone's clock is ahead of UTC at `universal` (seconds since
  // 1970), in seconds.
  std::int64_t OffsetAt(std::int64_t universal) const;

 private:
  // The file's transitions: `count_` times of `timeBytes_` bytes each
  // (big-endian, ascending), then one type index per transition; the types
  // are records of 6 bytes, their offset first.
  const std::uint8_t* times_ = nullptr;
  const std::uint8_t* indices_ = nullptr;
  const std::uint8_t* types_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t timeBytes_ = 0;
  // The rule for the times after the last transition (the file's footer),
  // or for all times when there is no file.
  ZoneRule rule_;
  bool hasRule_ = false;  // with a file: the rule holds after its last transition
};

}  // namespace tavo
