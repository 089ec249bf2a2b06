#include "kelvara_ide/domain/datetime.hpp"

#include <gtest/gtest.h>

namespace {
using kelvara_ide::domain::DateTime;
using kelvara_ide::domain::parse_iso;
using kelvara_ide::domain::to_iso;

struct RoundTrip {
    const char* read;
    const char* written;
};

TEST(DateTimeText, ReadsTheStoredFormsAndWritesTheCanonicalOne) {
    const RoundTrip cases[] = {
        {"2026-05-26T08:30:15.250000+00:00", "2026-05-26T08:30:15.250000+00:00"},
        {"2025-03-01T08:15:30Z", "2025-03-01T08:15:30+00:00"},
        {"2026-05-26", "2026-05-26T00:00:00"},
        {"2026-05-26T08:30", "2026-05-26T08:30:00"},
        {"2026-05-26T08:30:15.5", "2026-05-26T08:30:15.500000"},
        {"2026-05-26T08:30:15.000000", "2026-05-26T08:30:15"},
        {"2026-05-26T23:59:59-05:30", "2026-05-26T23:59:59-05:30"},
        {"2026-05-26T01:00:00+0130", "2026-05-26T01:00:00+01:30"},
        {"2024-02-29T12:00:00", "2024-02-29T12:00:00"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_iso(c.read);
        ASSERT_TRUE(parsed.has_value()) << c.read;
        EXPECT_EQ(to_iso(*parsed), c.written) << c.read;
        EXPECT_EQ(parse_iso(to_iso(*parsed)), parsed) << c.read;
    }
}

TEST(DateTimeText, RefusesWhatIsNoDateTime) {
    for (const char* text :
         {"", "yesterday", "2026-13-01", "2023-02-29", "2026-05-26T24:00:00", "2026-05-26 08:30",
          "2026-05-26T08:30:15.1234567", "2026-05-26T08:30:15+25:00", "2026-05-26T08:30:15Zx",
          "26-05-26", "2026-05-26T08:3", "2026-05-26T08:30:15."}) {
        EXPECT_FALSE(parse_iso(text).has_value()) << text;
    }
}

TEST(DateTimeText, NowIsUtcAndOrdersByInstant) {
    const DateTime now = kelvara_ide::domain::utc_now();
    EXPECT_EQ(now.offset_minutes, 0);
    const auto east = parse_iso("2026-01-01T09:00:00+09:00");
    const auto utc = parse_iso("2026-01-01T00:00:00Z");
    ASSERT_TRUE(east && utc);
    EXPECT_EQ(kelvara_ide::domain::to_unix_micros(*east),
              kelvara_ide::domain::to_unix_micros(*utc));
    EXPECT_NE(*east, *utc);
    EXPECT_EQ(kelvara_ide::domain::to_unix_micros(*parse_iso("1970-01-01T00:00:01.000002Z")),
              1'000'002);
}

}  // namespace
