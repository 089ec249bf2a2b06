#include "kelvara/frontend/zh/char_class.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::frontend::zh {
namespace {

// Characters to ask every class about: those of the cases, their
// neighbours, the edges of the table and beyond it.
std::vector<char32_t> probes() {
    std::vector<char32_t> out = {0,       1,       63,      64,      0x4E00,  0x4E01,  0xFFFF,
                                 0x10000, 0x1FFFF, 0x20000, 0x20001, 0x20002, 0x2A6DF, 0x10FFFF};
    for (const char32_t c : std::u32string(U"一二三个半甲乙丙丁来去看写"))
        for (const char32_t near : {char32_t(c - 1), c, char32_t(c + 1)}) out.push_back(near);
    return out;
}

TEST(CharClassPool, AClassFromThePoolHoldsWhatItsCharactersSay) {
    const std::u32string cases[] = {U"",       U"甲",           U"甲乙丙",   U"丙乙甲甲", U"𠀀",
                                    U"一𠀀𠀁", U"\u0000\uFFFF", U"去看写来", U"𠀁𠀀一"};
    CharClass::Pool pool;
    for (const std::u32string& chars : cases) {
        const CharClass made = pool.of(chars);
        const CharClass alone(chars);
        for (const char32_t c : probes()) {
            EXPECT_EQ(made.contains(c), chars.find(c) != std::u32string::npos)
                << std::hex << +c << " of a class of " << std::dec << chars.size();
            EXPECT_EQ(alone.contains(c), chars.find(c) != std::u32string::npos)
                << std::hex << +c << " of a class of " << std::dec << chars.size() << " made alone";
        }
    }
}

TEST(CharClassPool, ClassesPlacedSideBySideKeepTheirOwnCharacters) {
    // Classes of one pool share the memory their words are placed in: each
    // made after the others must neither see nor change theirs, also once
    // the memory of one block is used up and a class wider than a block
    // comes.
    std::vector<std::u32string> sets;
    for (char32_t c = 0x4E00; c < 0x4E00 + 400; c += 3)
        sets.push_back({c, char32_t(c + 700), char32_t(c + 9000)});
    sets.push_back({0x0001, 0xFFFF});  // the whole table wide
    sets.push_back({0x0041});
    CharClass::Pool pool;
    std::vector<CharClass> made;
    for (const std::u32string& chars : sets) made.push_back(pool.of(chars));
    for (std::size_t k = 0; k < sets.size(); ++k) {
        std::vector<char32_t> asked = probes();
        for (const char32_t c : sets[k])
            for (const char32_t near : {char32_t(c - 1), c, char32_t(c + 1), char32_t(c + 64)})
                asked.push_back(near);
        for (const char32_t c : asked)
            EXPECT_EQ(made[k].contains(c), sets[k].find(c) != std::u32string::npos)
                << std::hex << +c << " of class " << std::dec << k;
    }
}

TEST(CharClassPool, EqualSetsShareOneTable) {
    struct Case {
        std::u32string first;
        std::u32string second;
        bool shared;
    };
    const Case cases[] = {
        {U"甲乙丙", U"丙甲乙", true},      // order does not count
        {U"甲乙丙", U"甲乙乙丙甲", true},  // nor a character written twice
        {U"甲乙", U"甲乙丁", false},
        {U"甲乙", U"甲丙", false},
        // The same characters below U+10000, others beyond it.
        {U"甲𠀀", U"甲𠀁", false},
        {U"甲𠀀𠀁", U"𠀁甲𠀀", true},
        // Bits far apart in the table, and the same bits at other words.
        {U"\u0001\uFFFF", U"\uFFFF\u0001", true},
        {U"\u0001\u0041", U"\u0041\u0081", false},
    };
    for (const Case& c : cases) {
        CharClass::Pool pool;
        const CharClass a = pool.of(c.first);
        const std::size_t after_first = pool.size();
        const CharClass b = pool.of(c.second);
        EXPECT_EQ(pool.size() == after_first, c.shared)
            << c.first.size() << " and " << c.second.size() << " characters";
        for (const char32_t ch : probes()) {
            EXPECT_EQ(a.contains(ch), c.first.find(ch) != std::u32string::npos);
            EXPECT_EQ(b.contains(ch), c.second.find(ch) != std::u32string::npos);
        }
    }
}

TEST(CharClassPool, AClassWithNothingBelowTheTableTakesNoTable) {
    CharClass::Pool pool;
    const CharClass none = pool.of(U"");
    const CharClass wide = pool.of(U"𠀀");
    EXPECT_EQ(pool.tables(), 0U);
    EXPECT_FALSE(none.contains(0));
    EXPECT_TRUE(wide.contains(0x20000));
    EXPECT_FALSE(wide.contains(0x0000));
    // One class of them all, made again, takes nothing more.
    pool.of(U"甲乙");
    pool.of(U"乙甲");
    EXPECT_EQ(pool.tables(), 1U);
    EXPECT_EQ(pool.size(), 3U);
}

}  // namespace
}  // namespace kelvara::frontend::zh
