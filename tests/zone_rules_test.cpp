// The zone reader against the system's C library: every zone file of the
// system and rules of every form must give the offsets that localtime_r
// gives, to the second of each change, over the years a DOS date spans.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/zone_rules.h"
#include "support/process.h"

namespace tavo::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kZoneDirectory[] = "/usr/share/zoneinfo";

// 1979-12-30 to 2108-01-02 UTC: the dates a DOS date holds, a day or two
// either side.
constexpr std::int64_t kFirst = 315360000 - 2 * 86400;
constexpr std::int64_t kLast = 4354819200 + 86400;

// Sets TZ for the life of the object, and puts back the one before.
class SystemZone {
 public:
  explicit SystemZone(const std::string& tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
  }
  ~SystemZone() {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  SystemZone(const SystemZone&) = delete;
  SystemZone& operator=(const SystemZone&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

std::int64_t SystemOffsetAt(std::int64_t universal) {
  const auto when = static_cast<time_t>(universal);
  tm local{};
  localtime_r(&when, &local);
  return local.tm_gmtoff;
}

// Compares `zone` with the system's zone in force from `from` to `to` at
// every `step` seconds, and at each change the system shows between two
// steps, the second of that change. Gives the first disagreement, if any.
std::string Disagreement(const ZoneRules& zone, std::int64_t from, std::int64_t to, std::int64_t step) {
  auto differs = [&](std::int64_t t) { return zone.OffsetAt(t) != SystemOffsetAt(t); };
  auto say = [&](std::int64_t t) {
    return "at " + std::to_string(t) + ": " + std::to_string(zone.OffsetAt(t)) + " instead of " +
           std::to_string(SystemOffsetAt(t));
  };
  std::int64_t before = SystemOffsetAt(from);
  if (differs(from)) return say(from);
  for (std::int64_t t = from + step; t <= to; t += step) {
    const std::int64_t now = SystemOffsetAt(t);
    if (zone.OffsetAt(t) != now) return say(t);
    if (now != before) {
      // The last second of the old offset and the first of the new.
      std::int64_t low = t - step, high = t;
      while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        (SystemOffsetAt(middle) == before ? low : high) = middle;
      }
      if (differs(low)) return say(low);
      if (differs(high)) return say(high);
    }
    before = now;
  }
  return "";
}

bool IsZoneFile(const Bytes& bytes) {
  return bytes.size() >= 4 && bytes[0] == 'T' && bytes[1] == 'Z' && bytes[2] == 'i' && bytes[3] == 'f';
}

TEST(ZoneRules, EveryZoneFileGivesTheSystemsOffsets) {
  if (!fs::is_directory(kZoneDirectory)) GTEST_SKIP() << "no zone files here";
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(kZoneDirectory)) {
    // right/ counts leap seconds, which file times do not.
    if (entry.is_directory() && entry.path().filename() == "right") continue;
    if (entry.is_regular_file() && !entry.is_symlink() &&
        entry.path().string().find("/right/") == std::string::npos)
      files.push_back(entry.path());
  }
  std::size_t zones = 0;
  for (const fs::path& file : files) {
    const Bytes bytes = ReadFile(file);
    if (!IsZoneFile(bytes)) continue;
    SCOPED_TRACE(file.string());
    ZoneRules zone;
    ASSERT_TRUE(zone.FromFile(bytes));
    const SystemZone system(":" + file.string());
    // Every 9 days finds each change of the clocks (none comes back within
    // a week), and the search then finds its second.
    EXPECT_EQ(Disagreement(zone, kFirst, kLast, 9 * 86400), "");
    ++zones;
  }
  EXPECT_GT(zones, 100u) << "too few zone files read to mean anything";
}

// Rules of every form the TZ variable takes, each also as the system reads it.
TEST(ZoneRules, RulesGiveTheSystemsOffsets) {
  const char* const rules[] = {
      "CET-1CEST,M3.5.0,M10.5.0/3",                    // Europe
      "EST5EDT,M3.2.0,M11.1.0",                        // North America
      "NZST-12NZDT,M9.5.0,M4.1.0/3",                   // daylight time over the turn of the year
      "IST-1GMT0,M10.5.0,M3.5.0/1",                    // negative daylight time, winter
      "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",               // a change before midnight
      "EET-2EEST,M3.4.4/50,M10.4.4/50",                // past 24 hours: two days on
      "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",  // minutes in offsets and times
      "<+00>0<+02>-2,M3.5.0/1,M10.5.0/3",              // two hours of daylight time
      "<-04>4<-03>,M9.1.6/24,M4.1.6/24",               // the end of a Saturday
      "AAA3BBB,J60/1,J300",                            // J: February 29 never counted
      "AAA-3:30BBB-4:30,59/-2:30,300/+23:59:59",       // day numbers, with February 29
      "AAA+5BBB+4,M2.5.1,M10.1.0",                     // the last week of a short month
      "AAA0BBB,M1.1.0/0,M12.5.6/24",                   // daylight time almost all year
      "JST-9",                                         // no daylight time
      "<+0545>-5:45",
  };
  for (const char* text : rules) {
    SCOPED_TRACE(text);
    ZoneRules zone;
    ASSERT_TRUE(zone.FromRule(text));
    const SystemZone system(text);
    EXPECT_EQ(Disagreement(zone, kFirst, kLast, 3 * 86400), "");
  }
}

TEST(ZoneRules, WhatIsNoRuleLeavesUniversalTime) {
  const char* const bad[] = {
      "",        "UTC",     "AB1",       "ABC+25",    "<AB>1",     "<ABC1",     "ABC1DEF,M13.1.0,M1.1.0",
      "ABC1DE",  "ABC1DEF,M3.2.0",       "ABC1DEF,M3.6.0,M11.1.0", "ABC1DEF,M3.2.7,M11.1.0",
      "ABC1DEF,J0,J1",         "ABC1DEF,366,1",          "ABC1DEF,J366,J1",        "ABC1DEF,M3.2.0,M11.1.0/168",
      "ABC1DEF,M3.2.0,M11.1.0x", "ABC1:60", "ABC1DEF,M3.2.0/1:2:60,M11.1.0",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ZoneRules zone;
    EXPECT_FALSE(zone.FromRule(text));
    EXPECT_EQ(zone.OffsetAt(1720000000), 0);
  }
  // A rule taken before stays only until the next one fails.
  ZoneRules zone;
  ASSERT_TRUE(zone.FromRule("JST-9"));
  EXPECT_FALSE(zone.FromRule("JST"));
  EXPECT_EQ(zone.OffsetAt(1720000000), 0);
}

TEST(ZoneRules, DaylightTimeWithoutDatesTakesTheUnitedStatesDates) {
  ZoneRules zone;
  ASSERT_TRUE(zone.FromRule("ABC5DEF"));
  EXPECT_EQ(zone.OffsetAt(1710054000 - 1), -5 * 3600);  // 2024-03-10 01:59:59 ABC
  EXPECT_EQ(zone.OffsetAt(1710054000), -4 * 3600);      // 03:00 DEF
  EXPECT_EQ(zone.OffsetAt(1730613600 - 1), -4 * 3600);  // 2024-11-03 01:59:59 DEF
  EXPECT_EQ(zone.OffsetAt(1730613600), -5 * 3600);      // 01:00 ABC
  ASSERT_TRUE(zone.FromRule("ABC5DEF3"));
  EXPECT_EQ(zone.OffsetAt(1720000000), -3 * 3600);
}

// A zone file cut short anywhere, or naming a type it does not have, is
// refused (and read no further than its end, which the sanitizers check);
// cut inside the rule at its end, it keeps its transitions.
TEST(ZoneRules, DamagedZoneFilesAreRefused) {
  const fs::path berlin = fs::path(kZoneDirectory) / "Europe" / "Berlin";
  if (!fs::exists(berlin)) GTEST_SKIP() << "no zone files here";
  const Bytes whole = ReadFile(berlin);
  ASSERT_TRUE(IsZoneFile(whole));
  ASSERT_GE(whole[4], '2');
  ASSERT_EQ(whole.back(), '\n');
  const std::size_t footer = whole.size() - std::string("\nCET-1CEST,M3.5.0,M10.5.0/3\n").size();
  ASSERT_EQ(whole[footer], '\n');
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    ZoneRules zone;
    EXPECT_EQ(zone.FromFile(part), cut >= footer);
    if (cut >= footer) {
      EXPECT_EQ(zone.OffsetAt(1720000000), 2 * 3600);  // 2024-07-03, a transition of the file
      EXPECT_EQ(zone.OffsetAt(4118119200), 3600);        // 2100-07-01: without the rule, the last type
    }
  }
  ZoneRules zone;
  ASSERT_TRUE(zone.FromFile(whole));
  // A type index past the types, on the first transition of the 64-bit part.
  std::size_t second = 0;
  for (std::size_t i = 4; i + 4 <= whole.size(); ++i)
    if (whole[i] == 'T' && whole[i + 1] == 'Z' && whole[i + 2] == 'i' && whole[i + 3] == 'f') {
      second = i;
      break;
    }
  ASSERT_NE(second, 0u);
  auto count = [&](std::size_t at) {
    return static_cast<std::size_t>(whole[at] << 24 | whole[at + 1] << 16 | whole[at + 2] << 8 | whole[at + 3]);
  };
  const std::size_t transitions = count(second + 32);
  ASSERT_GT(transitions, 0u);
  Bytes wrongType = whole;
  wrongType[second + 44 + 8 * transitions] = static_cast<std::uint8_t>(count(second + 36));
  EXPECT_FALSE(zone.FromFile(wrongType));
  EXPECT_EQ(zone.OffsetAt(1720000000), 0);
  // No types at all.
  Bytes noTypes = whole;
  for (std::size_t i = 36; i < 40; ++i) noTypes[i] = 0;
  EXPECT_FALSE(zone.FromFile(noTypes));
}

}  // namespace
}  // namespace tavo::testing
