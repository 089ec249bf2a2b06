// The source pane maps a long snapshot's display text to its source without
// joining the display text, and a key after a publish of its own text copies
// nothing on the GUI thread: the program's operator new records the blocks
// asked for while a measurement is open.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTextCursor>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara_ide/core/editable_text.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "support/allocation_watch.hpp"
#include "support/armed_timers.hpp"

namespace {

using namespace kelvara_test::allocation_watch;

using kelvara_ide::ui::compile::TranslationSnapshot;
using kelvara_ide::ui::panes::builtin::SourcePane;
namespace mapping = kelvara_ide::ui::mapping;

constexpr std::size_t TEXT_BYTES = std::size_t{4} << 20;

// The leaf of one top-level block `index`, a line of display text at `offset`.
mapping::LeafBlock leaf_of(const std::string& line, std::int64_t offset, int index) {
    mapping::LeafBlock leaf;
    leaf.source_text = line;
    leaf.doc_offset = offset;
    leaf.braille_block_idx = index;
    leaf.parent_index = index;
    leaf.top_index = index;
    return leaf;
}

// Keeps in `held` the edit text the pane hands out with each key.
void keep_edits(SourcePane& pane, std::shared_ptr<const kelvara_ide::core::EditableText>& held) {
    QObject::connect(
        &pane, &SourcePane::text_edited,
        [&held](const std::string&, std::int64_t, const kelvara_ide::domain::SourceChange&,
                const std::shared_ptr<const kelvara_ide::core::EditableText>& given) {
            held = given;
        });
}

// The caret at the end of the text, once the copies made beside the GUI
// thread are done.
void caret_to_end(SourcePane& pane) {
    QTextCursor end(pane.document());
    end.movePosition(QTextCursor::End);
    pane.setTextCursor(end);
    kelvara_ide::core::wait_for_work_beside();
}

// The pane showing `text` whole, keeping in `held` what it hands out, with
// "a" typed at the end.
void type_after(SourcePane& pane, const kelvara_ide::core::SharedText& text,
                std::shared_ptr<const kelvara_ide::core::EditableText>& held) {
    pane.set_text(text);
    pane.finish_fill();
    keep_edits(pane, held);
    caret_to_end(pane);
    QTest::keyClicks(&pane, "a");
}

TEST(SourcePaneMemory, TheMapOfALongSnapshotJoinsNoDisplayText) {
    // A source of headings and paragraphs; the display text drops the
    // heading markers, one leaf a line.
    std::string source;
    std::vector<mapping::LeafBlock> leaves;
    std::int64_t offset = 0;
    for (int i = 0; source.size() < TEXT_BYTES; ++i) {
        std::string line = i % 10 == 0 ? "第" + std::to_string(i) + "章" : "";
        for (int k = 0; k < 8; ++k) line += "长江很长，火锅很有名。汉字汉字汉字汉字汉字。";
        source += (i % 10 == 0 ? "# " : "") + line + "\n\n";
        leaves.push_back(leaf_of(line, offset, i));
        offset += mapping::text_length(line) + 1;
    }
    const auto snapshot = std::make_shared<const TranslationSnapshot>(
        TranslationSnapshot{.ir = std::make_shared<const kelvara::ir::DocumentIR>(),
                            .leaves = leaves,
                            .source_text = source});
    SourcePane pane;
    const std::size_t made = largest_allocation([&] {
        pane.on_translation_changed(snapshot);
        (void)pane.cleaned_to_raw();
    });
    const auto& map = pane.cleaned_to_raw();
    // The pane's first slice of text and the map's own tables are small; a
    // joined display text would be nearly the source's size.
    EXPECT_LT(made, TEXT_BYTES / 4);
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->values(),
              mapping::align_offsets(mapping::build_doc_text(leaves), source).values());
}

TEST(SourcePaneMemory, AKeyAfterThePanesOwnTextIsPublishedCopiesNothingOnTheGuiThread) {
    // A snapshot of the edited text holds it, so the next change may not
    // work in place: the copy is made beside the GUI thread once the
    // snapshot is in, not by the key.
    std::string source;
    while (source.size() < TEXT_BYTES) source += "长江很长，火锅很有名。\n\n";
    const kelvara_ide::core::SharedText loaded(source);
    SourcePane pane;
    std::shared_ptr<const kelvara_ide::core::EditableText> held;
    type_after(pane, loaded, held);
    ASSERT_NE(held, nullptr);
    const kelvara_ide::core::SharedText published = held->shared();
    ASSERT_EQ(published.str(), source + "a");
    const auto snapshot = std::make_shared<const TranslationSnapshot>(TranslationSnapshot{
        .ir = std::make_shared<const kelvara::ir::DocumentIR>(), .source_text = published});
    pane.on_translation_changed(snapshot);
    kelvara_ide::core::wait_for_work_beside();
    const std::size_t long_blocks =
        allocations_of_at_least(source.size(), [&] { QTest::keyClicks(&pane, "b"); });
    EXPECT_EQ(long_blocks, 0u);
    EXPECT_EQ(held->str(), source + "ab");
    EXPECT_EQ(pane.plain_text(), source + "ab");
    EXPECT_EQ(published.str(), source + "a") << "the snapshot keeps the text of its moment";
    EXPECT_TRUE(snapshot->source_text.same_object(published));
}

TEST(SourcePaneMemory, TheCopyAfterAPublishWaitsForTheBufferTheOlderSnapshotLetsGo) {
    // Two rounds of key and publish. The second publish comes while the
    // first snapshot still holds the text before the last key (the studio
    // frees the snapshot a publish replaces beside the GUI thread, just
    // after the publish); the copy for the next key waits for it and goes
    // into that buffer, or into fresh pages once it has waited long enough.
    struct Case {
        const char* name;
        bool older_let_go;
    };
    for (const Case& c : {Case{"older snapshot let go", true}, Case{"older one kept", false}}) {
        SCOPED_TRACE(c.name);
        std::string source;
        while (source.size() < TEXT_BYTES) source += "长江很长，火锅很有名。\n\n";
        SourcePane pane;
        pane.set_text(kelvara_ide::core::SharedText(source));
        pane.finish_fill();
        std::shared_ptr<const kelvara_ide::core::EditableText> held;
        keep_edits(pane, held);
        const auto publish_held = [&] {
            auto snapshot = std::make_shared<const TranslationSnapshot>(
                TranslationSnapshot{.ir = std::make_shared<const kelvara::ir::DocumentIR>(),
                                    .source_text = held->shared()});
            pane.on_translation_changed(snapshot);
            return snapshot;
        };
        caret_to_end(pane);
        QTest::keyClicks(&pane, "a");
        ASSERT_NE(held, nullptr);
        auto first = publish_held();
        kelvara_ide::core::wait_for_work_beside();
        QTest::keyClicks(&pane, "b");
        const char* const older = first->source_text.data();

        std::shared_ptr<const TranslationSnapshot> second;
        EXPECT_EQ(allocations_of_at_least(source.size(),
                                          [&] {
                                              second = publish_held();
                                              kelvara_ide::core::wait_for_work_beside();
                                          }),
                  0u)
            << "no fresh copy while the older snapshot may still let its buffer go";
        if (c.older_let_go) first.reset();
        const std::size_t fresh = allocations_of_at_least(source.size(), [&] {
            if (c.older_let_go) {
                // Taken again at the next look: the copy's timer stops once
                // it has found the buffer.
                EXPECT_TRUE(
                    QTest::qWaitFor([&] { return !kelvara_test::has_armed_timer(pane); }, 10000));
            } else {
                // Fresh pages once the looks for the older buffer run out.
                EXPECT_TRUE(QTest::qWaitFor([] { return at_least_count.load() > 0; }, 10000));
            }
            kelvara_ide::core::wait_for_work_beside();
        });
        EXPECT_EQ(fresh, c.older_let_go ? 0u : 1u);
        EXPECT_EQ(allocations_of_at_least(source.size(), [&] { QTest::keyClicks(&pane, "c"); }), 0u)
            << "the key finds its copy made";
        EXPECT_EQ(held->str(), source + "abc");
        EXPECT_EQ(pane.plain_text(), source + "abc");
        EXPECT_EQ(second->source_text.str(), source + "ab") << "a snapshot keeps its text";
        if (c.older_let_go) {
            EXPECT_EQ(held->str().data(), older) << "the older snapshot's buffer is taken again";
        } else {
            EXPECT_EQ(first->source_text.str(), source + "a");
        }
    }
}

TEST(SourcePaneMemory, AnOpenedTextTakesTheSecondCopyOnceNobodyReadsIt) {
    // A file's text is opened as a reusable text with room: the first key
    // copies it (snapshots still read it), and the copy for the key after
    // the next publish goes into its buffer once the older readers let go,
    // so an edited long text holds two buffers, not three. A text given as
    // it is always takes fresh pages for that copy.
    for (const bool opened : {true, false}) {
        SCOPED_TRACE(opened ? "opened as a file's text" : "given as it is");
        std::string source;
        while (source.size() < TEXT_BYTES) source += "长江很长，火锅很有名。\n\n";
        auto given = opened ? kelvara_ide::core::SharedText::reusable(
                                  kelvara_ide::core::EditableText::with_room(source))
                            : kelvara_ide::core::SharedText(source);
        const char* const given_buffer = given.data();
        SourcePane pane;
        std::shared_ptr<const kelvara_ide::core::EditableText> held;
        type_after(pane, given, held);
        ASSERT_NE(held, nullptr);
        auto snapshot = std::make_shared<const TranslationSnapshot>(
            TranslationSnapshot{.ir = std::make_shared<const kelvara::ir::DocumentIR>(),
                                .source_text = held->shared()});
        // A plain given text stays held, so no fresh buffer can take its address.
        const kelvara_ide::core::SharedText kept = opened ? kelvara_ide::core::SharedText() : given;
        given = {};
        const std::size_t fresh = allocations_of_at_least(source.size(), [&] {
            pane.on_translation_changed(snapshot);
            // The offset map and the copy for the next key are made beside;
            // their results come back as events.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return pane.map_ready() && !kelvara_test::has_armed_timer(pane); }, 10000));
            kelvara_ide::core::wait_for_work_beside();
            QTest::keyClicks(&pane, "b");
        });
        EXPECT_EQ(fresh, opened ? 0u : 1u);
        EXPECT_EQ(held->str().data() == given_buffer, opened);
        EXPECT_EQ(held->str(), source + "ab");
        EXPECT_EQ(snapshot->source_text.str(), source + "a") << "a snapshot keeps its text";
    }
}

TEST(SourcePaneMemory, TheTextBeforeAnEditGoesOnceTheMapOfTheEditedTextIsUnderWay) {
    // The pane keeps the map of the text shown and the text it was made
    // for; once a map of the edited text is under way, readers take that
    // one, and the text before the edit is no longer the pane's to hold.
    std::vector<mapping::LeafBlock> leaves;
    std::string source;
    std::int64_t offset = 0;
    for (int i = 0; source.size() < TEXT_BYTES; ++i) {
        const std::string line = "长江很长，火锅很有名。";
        source += line + "\n\n";
        leaves.push_back(leaf_of(line, offset, i));
        offset += mapping::text_length(line) + 1;
    }
    SourcePane pane;
    std::weak_ptr<const std::string> before;
    std::shared_ptr<const kelvara_ide::core::EditableText> held;
    keep_edits(pane, held);
    {
        const kelvara_ide::core::SharedText loaded(source);
        before = loaded.pointer();
        pane.on_translation_changed(std::make_shared<const TranslationSnapshot>(
            TranslationSnapshot{.ir = std::make_shared<const kelvara::ir::DocumentIR>(),
                                .leaves = leaves,
                                .source_text = loaded}));
        pane.finish_fill();
        ASSERT_TRUE(pane.cleaned_to_raw().has_value());
    }
    caret_to_end(pane);
    QTest::keyClicks(&pane, "a");
    // The helpers' work is done and its results taken, as long before the
    // next publish in the studio.
    for (int i = 0; i < 3; ++i) {
        kelvara_ide::core::wait_for_work_beside();
        QCoreApplication::processEvents();
    }
    ASSERT_NE(held, nullptr);
    ASSERT_FALSE(before.expired()) << "the map of the text shown is kept with its text";
    const kelvara_ide::core::SharedText edited = held->shared();
    ASSERT_EQ(edited.str(), source + "a");
    pane.on_translation_changed(std::make_shared<const TranslationSnapshot>(
        TranslationSnapshot{.ir = std::make_shared<const kelvara::ir::DocumentIR>(),
                            .leaves = leaves,
                            .source_text = edited}));
    EXPECT_TRUE(before.expired()) << "the text before the edit is let go at once";
    const auto& map = pane.cleaned_to_raw();
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->values(),
              mapping::align_offsets(mapping::build_doc_text(leaves), edited.str()).values());
    EXPECT_EQ(pane.plain_text(), source + "a");
}

}  // namespace
