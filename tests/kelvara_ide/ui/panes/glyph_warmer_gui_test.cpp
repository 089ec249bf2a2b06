#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFont>
#include <QSignalSpy>
#include <QString>
#include <set>
#include <string>
#include <vector>

#include "kelvara_ide/ui/panes/glyph_warmer.hpp"

namespace {

using kelvara_ide::ui::panes::braille_patterns;
using kelvara_ide::ui::panes::distinct_characters;
using kelvara_ide::ui::panes::GlyphWarmer;
using kelvara_ide::ui::panes::GlyphWarmRequest;

QString from(const char16_t* text) { return QString::fromUtf16(text); }

struct DistinctCase {
    const char* name;
    QString text;
    qsizetype limit;
    QString expected;
};

TEST(DistinctCharacters, KeepsEachDrawnCharacterOnceInTheOrderItFirstAppears) {
    const QString lone_high = QString(QChar(0xD840)) + QStringLiteral("a");
    const QString lone_low = QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b");
    const std::vector<DistinctCase> cases = {
        {"repeats", QStringLiteral("abcabc"), 10, QStringLiteral("abc")},
        {"white space", from(u"a b\tc\nd\u3000e\u00A0f"), 10, QStringLiteral("abcdef")},
        {"controls", from(u"\u0001a\u007Fb\u0085"), 10, QStringLiteral("ab")},
        {"hanzi and punctuation", from(u"的一是的。一，"), 10, from(u"的一是。，")},
        {"a pair counts once", from(u"\U00020000x\U00020000"), 10, from(u"\U00020000x")},
        {"the limit counts characters", from(u"\U00020000\U00020001ab"), 2,
         from(u"\U00020000\U00020001")},
        {"a lone high surrogate", lone_high, 10, QStringLiteral("a")},
        {"a lone low surrogate", lone_low, 10, QStringLiteral("ab")},
        {"limit", QStringLiteral("abcdef"), 3, QStringLiteral("abc")},
        {"no room", QStringLiteral("abc"), 0, QString()},
        {"nothing", QString(), 5, QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(distinct_characters(c.text, c.limit), c.expected) << c.name;
    }
}

TEST(BraillePatterns, AreEveryCellOnceTheSixDotOnesFirst) {
    const QString patterns = braille_patterns();
    ASSERT_EQ(patterns.size(), 256);
    EXPECT_EQ(patterns.front().unicode(), 0x2800);
    // Dots 7 and 8 are the two high bits.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(patterns[i].unicode() & 0xC0, 0) << i;
    EXPECT_EQ(patterns.back().unicode(), 0x28FF);
    std::set<char16_t> seen;
    for (const QChar c : patterns) seen.insert(c.unicode());
    EXPECT_EQ(seen.size(), 256U);
}

// `count` distinct hanzi from U+4E00 on.
QString hanzi(int count, int from = 0) {
    QString out;
    for (int i = 0; i < count; ++i) out.append(QChar(static_cast<char16_t>(0x4E00 + from + i)));
    return out;
}

QFont pane_font(int point_size) {
    QFont font;
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(point_size);
    return font;
}

// Runs one turn of the event loop, in which a pending slice runs.
void one_turn() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Turns until the warmer is idle; how many it took.
int turns_until_idle(GlyphWarmer& warmer, int at_most = 1000) {
    int turns = 0;
    while (!warmer.idle() && turns < at_most) {
        one_turn();
        ++turns;
    }
    return turns;
}

TEST(GlyphWarmer, WarmsEveryCharacterASliceAtATimeAndSaysWhenDone) {
    GlyphWarmer warmer;
    QSignalSpy finished(&warmer, &GlyphWarmer::finished);
    const qsizetype total = 300 + 40;
    warmer.warm(
        {GlyphWarmRequest{.font = pane_font(10), .characters = hanzi(300)},
         GlyphWarmRequest{.font = pane_font(14), .characters = braille_patterns().left(40)}});
    // The first slice runs at once, and is only a slice.
    EXPECT_EQ(warmer.slices(), 1);
    EXPECT_GT(warmer.warmed(), 0);
    // A slice ends with the round that reaches its limit: one chunk of each
    // request at most past it.
    const qsizetype slice_at_most =
        GlyphWarmer::SLICE_MAX_CHARACTERS + 2 * GlyphWarmer::CHUNK_CHARACTERS;
    EXPECT_LE(warmer.warmed(), slice_at_most);
    EXPECT_FALSE(warmer.idle());
    EXPECT_EQ(finished.count(), 0);
    qsizetype before = warmer.warmed();
    while (!warmer.idle()) {
        one_turn();
        EXPECT_LE(warmer.warmed() - before, slice_at_most);
        before = warmer.warmed();
        ASSERT_LT(warmer.slices(), 1000);
    }
    EXPECT_EQ(warmer.warmed(), total);
    EXPECT_GE(warmer.slices(), static_cast<int>(total / slice_at_most));
    EXPECT_EQ(finished.count(), 1);
    // Nothing runs on once it is done.
    one_turn();
    EXPECT_EQ(warmer.warmed(), total);
    EXPECT_EQ(finished.count(), 1);
}

TEST(GlyphWarmer, EveryRequestGetsItsFirstCharactersInTheFirstSlice) {
    // A long request does not hold back the next one: slices take a chunk of
    // each in turn, so every pane's first characters are warm early.
    GlyphWarmer warmer;
    warmer.warm({GlyphWarmRequest{.font = pane_font(10), .characters = hanzi(400)},
                 GlyphWarmRequest{.font = pane_font(12), .characters = QStringLiteral("ab")}});
    // The short request was done with its first chunk, in the first slice,
    // though the long one came first and needs several slices.
    EXPECT_EQ(warmer.slices(), 1);
    EXPECT_EQ(warmer.pending_requests(), 1U);
    turns_until_idle(warmer);
    EXPECT_EQ(warmer.warmed(), 402);
}

TEST(GlyphWarmer, ANewDocumentReplacesWhatWasLeftAndCancelDropsIt) {
    GlyphWarmer warmer;
    QSignalSpy finished(&warmer, &GlyphWarmer::finished);
    warmer.warm({GlyphWarmRequest{.font = pane_font(10), .characters = hanzi(1000)}});
    const qsizetype first = warmer.warmed();
    ASSERT_LT(first, 1000);
    warmer.warm({GlyphWarmRequest{.font = pane_font(11), .characters = hanzi(20, 2000)}});
    turns_until_idle(warmer);
    EXPECT_EQ(warmer.warmed(), first + 20);
    EXPECT_EQ(finished.count(), 1);

    warmer.warm({GlyphWarmRequest{.font = pane_font(10), .characters = hanzi(1000, 3000)}});
    const qsizetype started = warmer.warmed();
    warmer.cancel();
    EXPECT_TRUE(warmer.idle());
    for (int i = 0; i < 5; ++i) one_turn();
    EXPECT_EQ(warmer.warmed(), started);
    EXPECT_EQ(finished.count(), 1);
}

TEST(GlyphWarmer, NothingToWarmIsDoneAtOnceAndPairsAreNeverCut) {
    GlyphWarmer warmer;
    QSignalSpy finished(&warmer, &GlyphWarmer::finished);
    warmer.warm({GlyphWarmRequest{.font = pane_font(10), .characters = QString()}});
    EXPECT_TRUE(warmer.idle());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(warmer.warmed(), 0);

    // Characters outside the Basic Multilingual Plane, more than one chunk.
    QString astral;
    for (char32_t cp = 0x20000; cp < 0x20000 + 3 * GlyphWarmer::CHUNK_CHARACTERS + 1; ++cp) {
        astral.append(QString::fromUcs4(&cp, 1));
    }
    warmer.warm({GlyphWarmRequest{.font = pane_font(10), .characters = astral}});
    turns_until_idle(warmer);
    EXPECT_EQ(warmer.warmed(), 3 * GlyphWarmer::CHUNK_CHARACTERS + 1);
    EXPECT_EQ(finished.count(), 2);
}

}  // namespace
