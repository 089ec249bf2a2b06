#include "kelvara_ide/core/editable_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kelvara_ide::core::EditableText;
using kelvara_ide::core::SharedText;

// One change of a text and what the text is after it.
struct Step {
    const char* what;
    std::function<bool(EditableText&)> change;
    bool changes;
    std::string after;
};

std::vector<Step> steps() {
    return {
        {"an insertion", [](EditableText& t) { return t.replace(3, 0, "重庆"); }, true,
         "abc重庆def"},
        {"a stretch replaced by itself", [](EditableText& t) { return t.replace(0, 3, "abc"); },
         false, "abc重庆def"},
        {"a removal cut to the end", [](EditableText& t) { return t.replace(9, 50, ""); }, true,
         "abc重庆"},
        {"a replacement", [](EditableText& t) { return t.replace(0, 1, "xy"); }, true, "xybc重庆"},
        {"the same text assigned",
         [](EditableText& t) { return t.assign(std::string_view("xybc重庆")); }, false, "xybc重庆"},
        {"another text assigned", [](EditableText& t) { return t.assign(std::string_view("q")); },
         true, "q"},
        {"a moved text", [](EditableText& t) { return t.assign(std::string("moved")); }, true,
         "moved"},
        {"an insertion at the end", [](EditableText& t) { return t.replace(5, 0, "!"); }, true,
         "moved!"},
    };
}

TEST(EditableText, ReadersKeepTheTextOfTheirMomentAndTheVersionCountsRealChanges) {
    for (const bool hold_all : {true, false}) {
        SCOPED_TRACE(hold_all ? "every reader kept" : "each reader dropped before the next change");
        EditableText text(SharedText(std::string("abcdef")));
        std::vector<std::pair<SharedText, std::string>> readers;
        readers.emplace_back(text.shared(), "abcdef");
        std::string previous = "abcdef";
        for (const Step& step : steps()) {
            SCOPED_TRACE(step.what);
            if (!hold_all) readers.clear();
            const SharedText before = text.shared();
            EXPECT_TRUE(text.holds(before));
            const std::uint64_t version = text.version();
            EXPECT_EQ(step.change(text), step.changes);
            EXPECT_EQ(text.str(), step.after);
            EXPECT_EQ(text.version(), version + (step.changes ? 1 : 0));
            // What a reader took stays as it was; a change leaves it behind.
            EXPECT_EQ(before.str(), previous);
            EXPECT_EQ(text.holds(before), !step.changes);
            readers.emplace_back(text.shared(), step.after);
            for (const auto& [held, expected] : readers) EXPECT_EQ(held.str(), expected);
            previous = step.after;
        }
    }
}

TEST(EditableText, AGivenTextIsSharedUntilTheFirstChangeAndNeverChanged) {
    const SharedText given(std::string(4096, 'a'));
    EditableText text(given);
    EXPECT_TRUE(text.holds(given));
    EXPECT_FALSE(text.made_here());
    EXPECT_EQ(given.pointer().use_count(), 2);
    // Nobody but the two holds it, yet it is not this object's to change.
    EXPECT_TRUE(text.replace(0, 1, "b"));
    EXPECT_TRUE(text.made_here());
    EXPECT_EQ(given.str(), std::string(4096, 'a'));
    EXPECT_EQ(given.pointer().use_count(), 1);
    EXPECT_EQ(text.str(), "b" + std::string(4095, 'a'));
}

TEST(EditableText, WithoutReadersAChangeWorksInPlace) {
    EditableText text(SharedText(std::string(1u << 16, 'x')));
    // The first change copies the given text, with room to grow; every
    // later one works in that buffer.
    ASSERT_TRUE(text.replace(0, 1, "x0"));
    ASSERT_TRUE(text.replace(0, 2, "x"));
    const char* buffer = text.str().data();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(text.replace(100, 1, "yz"));
        ASSERT_TRUE(text.replace(100, 2, "x"));
    }
    EXPECT_EQ(text.str().data(), buffer);
    EXPECT_EQ(text.str(), std::string(1u << 16, 'x'));
}

TEST(EditableText, AReadersTextIsCopiedOnceAndItsBufferTakesTheCopyAfterTheNext) {
    // Copied from a given text first: a copy has room to spare.
    EditableText text(SharedText(std::string(1u << 16, 'x')));
    ASSERT_TRUE(text.replace(0, 1, "x0"));
    ASSERT_TRUE(text.replace(0, 2, "x"));
    SharedText first = text.shared();
    const char* first_buffer = first.data();
    // A reader holds it: the change copies, and the reader's text stays.
    ASSERT_TRUE(text.replace(0, 1, "a"));
    const char* second_buffer = text.str().data();
    EXPECT_NE(second_buffer, first_buffer);
    EXPECT_EQ(first.str()[0], 'x');
    // The next change with no new reader works in the copy.
    ASSERT_TRUE(text.replace(1, 1, "b"));
    EXPECT_EQ(text.str().data(), second_buffer);
    // A second reader of the new text while the first has let go: the copy
    // goes into the first reader's buffer.
    SharedText second = text.shared();
    first = {};
    ASSERT_TRUE(text.replace(2, 1, "c"));
    EXPECT_EQ(text.str().data(), first_buffer);
    EXPECT_EQ(second.str().substr(0, 3), "abx");
    EXPECT_EQ(text.str().substr(0, 3), "abc");
}

TEST(EditableText, ACopyMadeElsewhereIsTakenOnlyForTheGivenText) {
    const SharedText given(std::string("shared"));
    EditableText text(given);
    std::string copy = given.str();
    copy.reserve(64);
    const char* copied = copy.data();
    text.adopt_copy(std::move(copy));
    EXPECT_TRUE(text.made_here());
    EXPECT_EQ(text.str().data(), copied);
    EXPECT_EQ(given.pointer().use_count(), 1);
    // The change goes into the copy, not into the given text.
    ASSERT_TRUE(text.replace(6, 0, "!"));
    EXPECT_EQ(text.str().data(), copied);
    EXPECT_EQ(given.str(), "shared");
    // Once the text is its own, another copy is not taken.
    text.adopt_copy(std::string("other"));
    EXPECT_EQ(text.str(), "shared!");
}

TEST(EditableText, ACopyMadeElsewhereOfAReadersTextIsTakenWhileTheTextIsUnchanged) {
    EditableText text(SharedText(std::string(1u << 12, 'x')));
    ASSERT_TRUE(text.replace(0, 1, "a"));
    EXPECT_FALSE(text.copies_on_change());
    SharedText reader = text.shared();
    EXPECT_TRUE(text.copies_on_change());
    // Nothing was copied away from yet: there is no spare buffer.
    EXPECT_EQ(text.take_spare(0), nullptr);
    auto copy = std::make_shared<std::string>(reader.str());
    const char* copied = copy->data();
    const std::uint64_t version = text.version();
    ASSERT_TRUE(text.adopt_copy(std::move(copy), reader));
    EXPECT_EQ(text.version(), version);
    EXPECT_EQ(text.str().data(), copied);
    EXPECT_FALSE(text.holds(reader));
    EXPECT_TRUE(text.known_equal(reader));
    EXPECT_FALSE(text.copies_on_change());
    // The change goes into the copy; the reader's text stays and no longer
    // reads alike.
    ASSERT_TRUE(text.replace(1, 1, "b"));
    EXPECT_EQ(text.str().data(), copied);
    std::string read = std::string(1u << 12, 'x');
    read[0] = 'a';
    EXPECT_EQ(reader.str(), read);
    EXPECT_FALSE(text.known_equal(reader));
    // A copy of a text left behind is not taken.
    const SharedText older = text.shared();
    ASSERT_TRUE(text.replace(2, 1, "c"));
    EXPECT_FALSE(text.adopt_copy(std::make_shared<std::string>(older.str()), older));
    EXPECT_EQ(text.str().substr(0, 3), "abc");
    EXPECT_FALSE(text.known_equal(SharedText(text.str())));
}

TEST(EditableText, TheRoomGivenToATextIsAnEighthNotADoubling) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        std::string text(size, 'x');
        text.shrink_to_fit();
        const std::string roomy = EditableText::with_room(std::move(text));
        EXPECT_EQ(roomy, std::string(size, 'x'));
        EXPECT_GE(roomy.capacity(), size + size / 8);
        // At most the small-string room on top: a long text must not keep
        // a second text's worth of unused bytes.
        EXPECT_LE(roomy.capacity(), std::max<std::size_t>(size + size / 8, 15));
    }
}

TEST(EditableText, AGivenTextServesAsTheSpareOnlyWhenGivenAsReusable) {
    struct Case {
        const char* what;
        bool reusable;
        bool room;
        bool taken;
    };
    const Case cases[] = {
        {"reusable, with room", true, true, true},
        {"reusable, without room", true, false, false},
        {"a plain given text, with room", false, true, false},
    };
    constexpr std::size_t size = 1u << 12;
    // The room an editor asks of a spare for a copy of `size` bytes.
    constexpr std::size_t room = size + size / 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string start(size, 'x');
        if (c.room) start = EditableText::with_room(std::move(start));
        SharedText given =
            c.reusable ? SharedText::reusable(std::move(start)) : SharedText(std::move(start));
        EXPECT_EQ(SharedText::is_reusable(given.pointer()), c.reusable);
        const char* given_buffer = given.data();
        EditableText text(given);
        EXPECT_FALSE(text.made_here());
        // A copy made elsewhere while `given` is still read.
        auto copy = std::make_shared<std::string>(given.str());
        copy->reserve(size * 2);
        ASSERT_TRUE(text.adopt_copy(std::move(copy), given));
        ASSERT_TRUE(text.replace(0, 1, "a"));
        EXPECT_EQ(text.spare_still_read(room), c.taken);
        EXPECT_EQ(text.take_spare(room), nullptr) << "a reader still holds it";
        // Once nobody else reads the given text, a reader of the edited one
        // makes the next change copy into the given text's buffer. A plain
        // text stays held, so that no fresh buffer can take its address.
        const SharedText kept = c.reusable ? SharedText() : given;
        given = {};
        const SharedText edited = text.shared();
        EXPECT_FALSE(SharedText::is_reusable(edited.pointer()));
        ASSERT_TRUE(text.replace(1, 1, "b"));
        EXPECT_EQ(text.str().data() == given_buffer, c.taken);
        EXPECT_EQ(edited.str().substr(0, 3), "axx");
        EXPECT_EQ(text.str().substr(0, 3), "abx");
        EXPECT_EQ(text.str().size(), size);
    }
}

TEST(EditableText, TheSpareBufferIsHandedOutOnlyOnceNobodyReadsItAndItHasRoom) {
    EditableText text(SharedText(std::string(1u << 12, 'x')));
    ASSERT_TRUE(text.replace(0, 1, "a"));
    SharedText reader = text.shared();
    const char* read_buffer = reader.data();
    // The change copies away from the reader's text, which becomes the spare.
    ASSERT_TRUE(text.replace(0, 1, "b"));
    EXPECT_EQ(text.take_spare(0), nullptr) << "the reader still reads it";
    reader = {};
    EXPECT_EQ(text.take_spare(std::size_t{1} << 20), nullptr) << "too small";
    const std::shared_ptr<std::string> spare = text.take_spare(1u << 12);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->data(), read_buffer);
    EXPECT_EQ(spare.use_count(), 1);
    EXPECT_EQ(text.take_spare(0), nullptr) << "handed out once";
    EXPECT_EQ(text.str()[0], 'b');
}

}  // namespace
