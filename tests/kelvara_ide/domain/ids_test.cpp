#include "kelvara_ide/domain/ids.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "kelvara/core/builtin_errors.hpp"
#include "support/error_message.hpp"

namespace {

using namespace kelvara_ide::domain;
using kelvara::core::ValueError;
using kelvara_test::message_of;

const std::string KNOWN =
    "['anno', 'cmd', 'cmt', 'evt', 'ovr', 'plg', 'proj', 'sug', 'usr', 'wrn', 'ws']";

bool is_lower_hex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(NewId, EveryPrefixGivesPrefixUnderscoreAnd32LowerHexDigits) {
    for (auto prefix : ID_PREFIXES) {
        const auto id = new_id(prefix);
        ASSERT_EQ(id.size(), prefix.size() + 33) << id;
        EXPECT_EQ(id.substr(0, prefix.size() + 1), std::string(prefix) + "_");
        EXPECT_TRUE(is_lower_hex(id.substr(prefix.size() + 1))) << id;
    }
}

TEST(NewId, IsAVersion7UuidWithTheRfcVariantAndNeverRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto body = new_id("ovr").substr(4);
        EXPECT_EQ(body[12], '7') << body;
        EXPECT_NE(std::string("89ab").find(body[16]), std::string::npos) << body;
        EXPECT_TRUE(seen.insert(body).second) << "repeated " << body;
    }
}

TEST(NewId, TheFirst48BitsAreTheUnixMillisecondsOfTheCall) {
    const auto millis = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto before = millis();
    const auto body = new_id("cmt").substr(4);
    const auto after = millis();
    const long long stamped = std::stoll(body.substr(0, 12), nullptr, 16);
    EXPECT_GE(stamped, before) << body;
    EXPECT_LE(stamped, after) << body;
}

TEST(NewId, IdsOfOneMillisecondDifferInTheirRandomBits) {
    // Make ids until many share a millisecond; those must still all differ.
    std::map<std::string, std::set<std::string>> by_millisecond;
    std::size_t shared = 0;
    for (int i = 0; i < 20000 && shared < 200; ++i) {
        const auto body = new_id("wrn").substr(4);
        auto& bucket = by_millisecond[body.substr(0, 12)];
        EXPECT_TRUE(bucket.insert(body.substr(12)).second) << body;
        if (bucket.size() > 1) ++shared;
    }
    EXPECT_GE(shared, 200u);
}

TEST(NewId, ALaterMillisecondSortsAfterAnEarlierOne) {
    const auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto first = new_id("evt");
    // The second is made once the clock is past the first's millisecond.
    const auto made_by = now_ms();
    while (now_ms() <= made_by) std::this_thread::yield();
    const auto second = new_id("evt");
    EXPECT_LT(first, second);
}

TEST(NewId, RefusesUnregisteredPrefixesNamingTheKnownOnes) {
    struct Case {
        std::string prefix;
        std::string message;
    };
    const Case cases[] = {
        {"xyz", "unknown ID prefix 'xyz'; known: " + KNOWN},
        {"OVR", "unknown ID prefix 'OVR'; known: " + KNOWN},
        {"", "unknown ID prefix ''; known: " + KNOWN},
        {"ovr_", "unknown ID prefix 'ovr_'; known: " + KNOWN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of<ValueError>([&] { new_id(c.prefix); }), c.message) << c.prefix;
    }
}

TEST(ParseId, SplitsAtTheFirstUnderscoreWithoutCheckingTheBody) {
    struct Case {
        std::string id;
        std::string prefix;
        std::string body;
    };
    const auto generated = new_id("sug");
    const Case cases[] = {
        {generated, "sug", generated.substr(4)},
        {"usr_llm_advisor", "usr", "llm_advisor"},
        {"ovr_", "ovr", ""},
        {"wrn_79085011dda8999640964beba670c56c", "wrn", "79085011dda8999640964beba670c56c"},
        {"proj_a_b_c", "proj", "a_b_c"},
    };
    for (const auto& c : cases) {
        const auto [prefix, body] = parse_id(c.id);
        EXPECT_EQ(prefix, c.prefix) << c.id;
        EXPECT_EQ(body, c.body) << c.id;
        EXPECT_TRUE(is_valid_id(c.id)) << c.id;
    }
}

TEST(ParseId, RefusesMissingSeparatorAndUnknownPrefixes) {
    struct Case {
        std::string id;
        std::string message;
    };
    const Case cases[] = {
        {"ovr", "malformed ID 'ovr' (missing prefix separator)"},
        {"", "malformed ID '' (missing prefix separator)"},
        {"_abc", "unknown ID prefix in '_abc': ''; known: " + KNOWN},
        {"OVR_abc", "unknown ID prefix in 'OVR_abc': 'OVR'; known: " + KNOWN},
        {"it's_x", "unknown ID prefix in \"it's_x\": \"it's\"; known: " + KNOWN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of<ValueError>([&] { parse_id(c.id); }), c.message) << c.id;
        EXPECT_FALSE(is_valid_id(c.id)) << c.id;
    }
}

}  // namespace
