#include "backend/iso_time.hpp"

#include <gtest/gtest.h>

namespace cantaro::backend {
namespace {

using namespace std::chrono_literals;

TEST(IsoTimeTest, ReadsTheExtendedFormsWithAndWithoutOffsets) {
    const auto day = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1);
    const std::tuple<const char*, std::chrono::sys_time<std::chrono::microseconds>, std::optional<int>>
        cases[] = {
            {"2026-03-01T08:30:00Z", day + 8h + 30min, 0},
            {"2026-03-01 08:30Z", day + 8h + 30min, 0},
            {"2026-03-01T08:30:00.25+02:00", day + 6h + 30min + 250ms, 120},
            {"2026-03-01T08:30:00.1234567-01:30", day + 10h + 123456us, -90},
            {"2026-03-01T08:30:00", day + 8h + 30min, std::nullopt},
        };
    for (const auto& [text, instant, offset] : cases) {
        const auto parsed = parse_iso_datetime(text);
        ASSERT_TRUE(parsed) << text;
        if (offset) {
            EXPECT_EQ(parsed->instant(), instant) << text;
            EXPECT_EQ(parsed->offset, std::chrono::minutes(*offset)) << text;
        } else {
            EXPECT_EQ(parsed->reading, instant) << text;
            EXPECT_EQ(parsed->offset, std::nullopt) << text;
        }
    }
}

TEST(IsoTimeTest, RefusesOtherText) {
    for (const char* text :
         {"", "2026-03-01", "2026-3-01T08:30", "2026-02-30T08:30", "2026-03-01T24:00", "2026-03-01T08:60",
          "2026-03-01T08:30:60", "2026-03-01T08:30:00.", "2026-03-01T08:30+2", "2026-03-01T08:30+24:00",
          "2026-03-01T08:30Zx", "2026-03-01X08:30", " 2026-03-01T08:30Z", "0000-01-01T00:00Z"}) {
        EXPECT_EQ(parse_iso_datetime(text), std::nullopt) << text;
    }
}

TEST(IsoTimeTest, WritesUtcWithTheFractionTheFormNeeds) {
    const auto moment = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 8h + 30min;
    EXPECT_EQ(iso_utc_microseconds(moment), "2026-03-01T08:30:00Z");
    EXPECT_EQ(iso_utc_microseconds(moment + 250ms), "2026-03-01T08:30:00.250000Z");
    EXPECT_EQ(iso_utc_milliseconds(moment + 250999us), "2026-03-01T08:30:00.250Z");
}

}  // namespace
}  // namespace cantaro::backend
