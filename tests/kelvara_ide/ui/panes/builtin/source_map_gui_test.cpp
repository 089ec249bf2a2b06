// The source pane's display-to-source map of a long source after each edit
// of a chain (typing, deleting, pasting, a proofreading command), made from
// the map before the edit, is the map made from scratch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QString>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara_ide/core/editable_text.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"

namespace {

using kelvara_ide::core::SharedText;
using kelvara_ide::ui::compile::SnapshotPtr;
using kelvara_ide::ui::compile::TranslationSnapshot;
using kelvara_ide::ui::panes::builtin::SourcePane;
namespace mapping = kelvara_ide::ui::mapping;

// Counts the maps the pane reports made from the one before and made whole.
std::atomic<int> realigned{0};
std::atomic<int> made_whole{0};
QtMessageHandler previous_handler = nullptr;

void count_maps(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category != nullptr &&
        QByteArray(context.category) == "kelvara_ide.ui.panes.builtin.source.timing") {
        if (message.contains(QStringLiteral("realigned"))) ++realigned;
        if (message.contains(QStringLiteral("made whole"))) ++made_whole;
        return;
    }
    if (previous_handler != nullptr) previous_handler(type, context, message);
}

class MapCount {
  public:
    MapCount() {
        realigned = 0;
        made_whole = 0;
        QLoggingCategory::setFilterRules(
            QStringLiteral("kelvara_ide.ui.panes.builtin.source.timing.debug=true"));
        previous_handler = qInstallMessageHandler(&count_maps);
    }
    ~MapCount() {
        qInstallMessageHandler(previous_handler);
        QLoggingCategory::setFilterRules(QString());
    }
    MapCount(const MapCount&) = delete;
    MapCount& operator=(const MapCount&) = delete;
};

// The display text of one paragraph as a reader of this markup shows it:
// heading and emphasis marks and carriage returns dropped.
std::string shown_form(std::string_view paragraph) {
    std::string out;
    for (const char c : paragraph) {
        if (c != '#' && c != '*' && c != '\r') out += c;
    }
    return out;
}

// The leaves of a source, a paragraph each (paragraphs end at blank
// lines). A paragraph seen before keeps its text object, as the studio's
// leaves do across compiles; `fresh` of them, one in so many, get a new
// object of the same bytes.
std::vector<mapping::LeafBlock> leaves_of(const std::string& source,
                                          std::map<std::string, SharedText>& seen) {
    std::vector<mapping::LeafBlock> leaves;
    std::int64_t offset = 0;
    std::size_t from = 0;
    int index = 0;
    while (from <= source.size()) {
        std::size_t end = source.find("\n\n", from);
        if (end == std::string::npos) end = source.size();
        const std::string shown = shown_form(std::string_view(source).substr(from, end - from));
        auto known = seen.find(shown);
        if (known == seen.end() || index % 97 == 0) {
            known = seen.insert_or_assign(shown, SharedText(shown)).first;
        }
        mapping::LeafBlock leaf;
        leaf.source_text = known->second;
        leaf.doc_offset = offset;
        leaf.braille_block_idx = index;
        leaf.parent_index = index;
        leaf.top_index = index;
        leaves.push_back(std::move(leaf));
        offset += mapping::text_length(shown) + 1;
        ++index;
        from = end + 2;
    }
    return leaves;
}

// Pieces typed (one key a character, so only the basic plane) and pasted
// (line ends of both kinds, a character beyond the basic plane).
const std::vector<QString> TYPED = {
    QStringLiteral("a"),        QStringLiteral("字段"),    QStringLiteral("e\u0301"),
    QStringLiteral("# "),       QStringLiteral("**"),      QStringLiteral(" "),
    QStringLiteral("长江很长"), QStringLiteral("\u00e9t"), QStringLiteral("x y"),
    QStringLiteral("*"),        QStringLiteral("#"),
};
const std::vector<QString> PASTED = {
    QStringLiteral("\r\n\r\n新的段落，e\u0301 \U0001F600\r\n\r\n"),
    QStringLiteral("火锅很有名。\r\nline two"),
    QStringLiteral("\n\n# 第二章\n\n"),
    QStringLiteral("\U0001F600\U0001F600 **粗** e\u0301"),
    QStringLiteral("plain"),
};

// A UTF-16 position of the pane's text that is not inside a surrogate pair.
int position_in(const SourcePane& pane, std::mt19937& rng) {
    const int units = pane.document()->characterCount() - 1;
    int at = std::uniform_int_distribution<int>(0, units)(rng);
    if (at > 0 && at < units && pane.document()->characterAt(at).isLowSurrogate()) --at;
    return at;
}

void put_caret(SourcePane& pane, int at, int anchor_to = -1) {
    QTextCursor cursor(pane.document());
    cursor.setPosition(anchor_to < 0 ? at : anchor_to);
    if (anchor_to >= 0) cursor.setPosition(at, QTextCursor::KeepAnchor);
    pane.setTextCursor(cursor);
}

// Types `text` a key a character (QTest's own typing knows ASCII only).
void type_text(SourcePane& pane, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&pane, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&pane, &release);
    }
}

// One edit of the pane's text through its widget, as a user makes it.
void edit_once(SourcePane& pane, std::mt19937& rng) {
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    switch (pick(5)) {
        case 0:
        case 1:
            put_caret(pane, position_in(pane, rng));
            type_text(pane, TYPED[pick(TYPED.size())]);
            break;
        case 2: {
            put_caret(pane, position_in(pane, rng));
            const std::size_t keys = pick(4) + 1;
            for (std::size_t k = 0; k < keys; ++k) QTest::keyClick(&pane, Qt::Key_Backspace);
            break;
        }
        case 3: {
            // A selection deleted, or pasted over.
            const int from = position_in(pane, rng);
            int to = from + static_cast<int>(pick(40));
            to = std::min(to, pane.document()->characterCount() - 1);
            if (to < pane.document()->characterCount() - 1 &&
                pane.document()->characterAt(to).isLowSurrogate()) {
                ++to;
            }
            put_caret(pane, to, from);
            if (pick(2) == 0) {
                QTest::keyClick(&pane, Qt::Key_Delete);
            } else {
                QApplication::clipboard()->setText(PASTED[pick(PASTED.size())]);
                pane.paste();
            }
            break;
        }
        default: {
            put_caret(pane, position_in(pane, rng));
            QApplication::clipboard()->setText(PASTED[pick(PASTED.size())]);
            pane.paste();
            break;
        }
    }
}

TEST(SourcePaneMap, TheMapAfterEachOfAChainOfEditsIsTheMapMadeFromScratch) {
    std::string source;
    for (int i = 0; source.size() < (std::size_t{400} << 10); ++i) {
        source += i % 10 == 0 ? "# 第" + std::to_string(i) + "章\r\n\r\n" : "";
        source += "长江很长，**火锅**很有名。e\xCC\x81t\xC3\xA9 \xF0\x9F\x98\x80 words " +
                  std::to_string(i) + (i % 3 == 0 ? "\r\n\r\n" : "\n\n");
    }
    const MapCount counted;
    SourcePane pane;
    std::shared_ptr<const kelvara_ide::core::EditableText> held;
    QObject::connect(
        &pane, &SourcePane::text_edited,
        [&held](const std::string&, std::int64_t, const kelvara_ide::domain::SourceChange&,
                const std::shared_ptr<const kelvara_ide::core::EditableText>& given) {
            held = given;
        });
    pane.set_text(source);
    pane.finish_fill();
    std::map<std::string, SharedText> seen;
    // The pane's own text as a compile would take it, published.
    const auto publish = [&] {
        const SharedText text = held->shared();
        auto snapshot = std::make_shared<const TranslationSnapshot>(
            TranslationSnapshot{.ir = std::make_shared<const kelvara::ir::DocumentIR>(),
                                .leaves = leaves_of(text.str(), seen),
                                .source_text = text});
        pane.on_translation_changed(snapshot);
        return SnapshotPtr(snapshot);
    };
    const auto settled_map_is_fresh = [&](const SnapshotPtr& snapshot) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return pane.map_ready(); }, 30000));
        const auto& map = pane.cleaned_to_raw();
        ASSERT_TRUE(map.has_value());
        // Made from the joined display text, the other way the map is made.
        const mapping::OffsetMap fresh = mapping::align_offsets(
            mapping::build_doc_text(snapshot->leaves), snapshot->source_text.str());
        EXPECT_EQ(map->values(), fresh.values());
        EXPECT_EQ(map->unpaired(), fresh.unpaired());
    };

    std::mt19937 rng(20270102);
    put_caret(pane, 0);
    type_text(pane, QStringLiteral("x"));
    ASSERT_NE(held, nullptr);
    settled_map_is_fresh(publish());
    constexpr int ROUNDS = 120;
    int published = 1;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        // One edit a compile mostly; some compiles take several, and some
        // snapshots are replaced by the next before their map is taken.
        const int edits = round % 3 == 2 ? 3 : 1;
        for (int e = 0; e < edits; ++e) edit_once(pane, rng);
        if (round % 6 == 5) {
            (void)publish();
            edit_once(pane, rng);
            ++published;
        }
        settled_map_is_fresh(publish());
        ++published;
        ASSERT_EQ(pane.plain_text(), held->str());
        if (::testing::Test::HasFailure()) return;
    }
    // The maps after the first were made from the map before them, not
    // from the whole text (a mirror read whole again starts over; a
    // snapshot replaced while the map before it was under way gets none).
    EXPECT_LE(realigned.load() + made_whole.load(), published);
    EXPECT_GE(realigned.load(), ROUNDS * 3 / 4);
}

}  // namespace
