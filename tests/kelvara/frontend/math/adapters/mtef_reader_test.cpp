// The MTEF byte reader: little-endian and extended integers, Latin-1 strings,
// the skip routines and the errors of truncated data.
#include "kelvara/frontend/math/adapters/mtef_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using kelvara::frontend::math::adapters::mtef::MtefParseError;
using kelvara::frontend::math::adapters::mtef::Reader;
namespace mtef = kelvara::frontend::math::adapters::mtef;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) out += static_cast<char>(v);
    return out;
}

std::string error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const MtefParseError& error) {
        return error.message();
    }
    return "(no error)";
}

TEST(MtefReader, ReadsIntegersLittleEndian) {
    struct Case {
        std::string data;
        std::function<int(Reader&)> read;
        int value;
        std::size_t consumed;
    };
    const Case cases[] = {
        {bytes({0x34, 0x12}), [](Reader& r) { return r.u16(); }, 0x1234, 2},
        {bytes({0xFF, 0xFF}), [](Reader& r) { return r.i16(); }, -1, 2},
        {bytes({0x00, 0x80}), [](Reader& r) { return r.i16(); }, -32768, 2},
        {bytes({0xFF, 0x7F}), [](Reader& r) { return r.i16(); }, 32767, 2},
        {bytes({0xFE}), [](Reader& r) { return r.u_extended(); }, 254, 1},
        {bytes({0xFF, 0x00, 0x01}), [](Reader& r) { return r.u_extended(); }, 256, 3},
        {bytes({0x80}), [](Reader& r) { return r.s_extended(); }, 0, 1},
        {bytes({0x00}), [](Reader& r) { return r.s_extended(); }, -128, 1},
        {bytes({0xFE}), [](Reader& r) { return r.s_extended(); }, 126, 1},
        {bytes({0xFF, 0xFE, 0xFF}), [](Reader& r) { return r.s_extended(); }, -2, 3},
        {bytes({0x81}), [](Reader& r) { return r.s_extended(); }, 1, 1},
        {bytes({0x07, 0x09}), [](Reader& r) { return r.peek(); }, 7, 0},
    };
    for (const auto& c : cases) {
        Reader r(c.data);
        EXPECT_EQ(c.read(r), c.value) << c.value;
        EXPECT_EQ(r.pos, c.consumed) << c.value;
    }
}

TEST(MtefReader, RefusesToReadPastTheEnd) {
    Reader empty("");
    EXPECT_EQ(error_of([&] { empty.peek(); }), "unexpected end of MTEF data");
    EXPECT_EQ(error_of([&] { empty.u8(); }), "unexpected end of MTEF data");
    EXPECT_EQ(empty.remaining(), 0U);

    const std::string one = bytes({0x12});
    Reader r(one);
    EXPECT_EQ(error_of([&] { r.u16(); }), "unexpected end of MTEF data (u16)");
    EXPECT_EQ(r.pos, 0U);
    EXPECT_EQ(error_of([&] { r.i16(); }), "unexpected end of MTEF data (u16)");

    const std::string ff = bytes({0xFF});
    Reader extended(ff);
    EXPECT_EQ(error_of([&] { extended.u_extended(); }), "unexpected end of MTEF data (u16)");
    EXPECT_EQ(extended.pos, 1U);
}

TEST(MtefReader, ReadsZeroTerminatedLatin1) {
    const std::string data = bytes({0x41, 0x42, 0x00, 0x43});
    Reader r(data);
    EXPECT_EQ(r.nstr(), "AB");
    EXPECT_EQ(r.pos, 3U);

    const std::string lone = bytes({0x00});
    Reader empty(lone);
    EXPECT_EQ(empty.nstr(), "");

    const std::string accented = bytes({0xE9, 0x00});
    Reader e(accented);
    EXPECT_EQ(e.nstr(), "\u00E9");

    const std::string open = bytes({0x41, 0x42});
    Reader unterminated(open);
    EXPECT_EQ(error_of([&] { unterminated.nstr(); }), "unterminated null-terminated string");
    EXPECT_EQ(unterminated.pos, 0U);
}

TEST(MtefReader, SkipsPartitionsAndRulers) {
    for (const auto& [count, consumed] : std::initializer_list<std::pair<int, std::size_t>>{
             {0, 0}, {1, 1}, {4, 1}, {5, 2}, {-3, 0}}) {
        const std::string data(8, '\0');
        Reader r(data);
        mtef::skip_partitions(r, count);
        EXPECT_EQ(r.pos, consumed) << count;
    }

    const std::string none = bytes({0x00, 0x55});
    Reader r0(none);
    mtef::skip_ruler(r0);
    EXPECT_EQ(r0.pos, 1U);

    const std::string two = bytes({0x02, 1, 2, 3, 4, 5, 6, 0x55});
    Reader r2(two);
    mtef::skip_ruler(r2);
    EXPECT_EQ(r2.pos, 7U);

    const std::string cut = bytes({0x01, 1, 2});
    Reader r1(cut);
    EXPECT_EQ(error_of([&] { mtef::skip_ruler(r1); }), "unexpected end of MTEF data (u16)");
}

TEST(MtefReader, CountsRecordTagsAgainstTheBudget) {
    const std::string zeros(100, '\0');
    Reader r(zeros);
    EXPECT_EQ(r.record_budget(), 4496U);
    // Rewinding to read the same tags again spends the budget too.
    for (std::size_t i = 0; i < r.record_budget(); ++i) {
        if (r.remaining() == 0) r.pos = 0;
        r.tag();
    }
    EXPECT_EQ(error_of([&] { r.tag(); }),
              "MTEF record budget exceeded (more than 4496 records read)");
}

}  // namespace
