#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/pinyin_editor.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/modules.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/pinyin.hpp"
#include "support/ir_builders.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace builtin = kelvara_ide::ui::plugins::overrides::builtin;
namespace core = kelvara_ide::core;
namespace dialogs = kelvara_ide::ui::dialogs;
namespace ir = kelvara::ir;
using builtin::PinyinOverrideHandler;
using kelvara_ide::domain::Override;
using kelvara_test::ir_build::word;

using Positions = std::vector<std::vector<std::string>>;

builtin::ReadingLookup fixed_lookup(Positions positions) {
    return [positions](std::string_view) { return std::optional<Positions>(positions); };
}
builtin::ReadingLookup no_data() {
    return [](std::string_view) { return std::optional<Positions>(); };
}

kelvara::core::Warning warning_with(std::string code, std::vector<std::string> candidates) {
    return {.code = std::move(code), .message = "m", .candidates = std::move(candidates)};
}

std::shared_ptr<const Override> existing(kelvara::core::Json payload, std::string note = {}) {
    return std::make_shared<const Override>(
        kelvara_ide::domain::new_override({.kind = "pinyin",
                                           .payload = std::move(payload),
                                           .block_path = {0, 0},
                                           .surface = "银行",
                                           .note = std::move(note)}));
}

core::OverrideContext context_for(core::OverridePayload payload, std::string surface = "银行") {
    return core::OverrideContext{.payload = std::move(payload),
                                 .warning = std::nullopt,
                                 .block_path = {0, 2},
                                 .surface = std::move(surface)};
}

TEST(PinyinHandler, AcceptsAnyWordAndNothingElse) {
    const PinyinOverrideHandler handler;
    const auto warned = warning_with("LOW_CONFIDENCE_PINYIN", {});
    struct Case {
        std::string name;
        core::OverridePayload payload;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"Chinese word", word("银行", "yin2 hang2"), true},
        {"one character", word("行"), true},
        {"Latin text in a word", word("bank"), true},
        {"number", std::make_shared<ir::Number>("12"), false},
        {"punctuation", std::make_shared<ir::Punct>("，"), false},
        {"block", kelvara_test::ir_build::para({word("银行")}), false},
        {"nothing", std::monostate{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handler.can_handle(c.payload, std::nullopt), c.expected) << c.name;
        EXPECT_EQ(handler.can_handle(c.payload, warned), c.expected) << c.name;
    }
    EXPECT_EQ(handler.kind(), "pinyin");
    EXPECT_EQ(handler.label_key(), "override.kind.pinyin.label");
}

TEST(PinyinHandler, TheReadingToPrefillPrefersTheOverrideBeingEdited) {
    struct Case {
        std::string name;
        core::OverridePayload payload;
        std::shared_ptr<const Override> existing_override;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"override's reading", word("银行", "yin2 xing2"),
         existing({{"pinyin", "yin2 hang2"}, {"scope", "document"}}), "yin2 hang2"},
        {"override's empty reading", word("银行", "yin2 xing2"), existing({{"pinyin", ""}}), ""},
        {"override without text", word("银行", "yin2 xing2"), existing({{"pinyin", 3}}),
         "yin2 xing2"},
        {"word's reading", word("银行", "yin2 xing2"), nullptr, "yin2 xing2"},
        {"no reading", word("银行"), nullptr, ""},
        {"not a word", std::monostate{}, nullptr, ""},
    };
    for (const Case& c : cases) {
        auto ctx = context_for(c.payload);
        ctx.existing_override = c.existing_override;
        EXPECT_EQ(PinyinOverrideHandler::current_pinyin(ctx), c.expected) << c.name;
    }
}

TEST(PinyinHandler, CandidatesComeCuratedFirstThenTheReadingDataUpToTheCap) {
    struct Case {
        std::string name;
        std::vector<std::string> extras;
        std::optional<std::vector<std::string>> warning;
        builtin::ReadingLookup lookup;
        std::vector<std::string> expected;
    };
    const Positions two_by_two = {{"yin2"}, {"hang2", "xing2"}};
    const Positions four_polyphones = {{"a1", "a2"}, {"b1", "b2"}, {"c1", "c2"}, {"d1", "d2"}};
    std::vector<std::string> nine;
    for (int i = 1; i <= 9; ++i) nine.push_back('r' + std::to_string(i));
    std::vector<std::string> nine_plus_one = nine;
    nine_plus_one.push_back("a1 b1 c1 d1");
    const std::vector<Case> cases = {
        {"curated then data",
         {"yin2 hang2"},
         std::vector<std::string>{"yin2 hang2", "yin2 xing2", ""},
         fixed_lookup({{"yin2", "yin1"}, {"hang2", "xing2"}}),
         {"yin2 hang2", "yin2 xing2", "yin1 hang2", "yin1 xing2"}},
        {"last position turns fastest",
         {},
         std::nullopt,
         fixed_lookup(two_by_two),
         {"yin2 hang2", "yin2 xing2"}},
        {"four polyphones stop at eight",
         {},
         std::nullopt,
         fixed_lookup(four_polyphones),
         {"a1 b1 c1 d1", "a1 b1 c1 d2", "a1 b1 c2 d1", "a1 b1 c2 d2", "a1 b2 c1 d1", "a1 b2 c1 d2",
          "a1 b2 c2 d1", "a1 b2 c2 d2"}},
        {"nine curated keep all and take one more", nine, std::nullopt,
         fixed_lookup(four_polyphones), nine_plus_one},
        {"no reading data, nothing curated", {}, std::nullopt, no_data(), {}},
        {"no reading data", {"x1"}, std::vector<std::string>{"y1"}, no_data(), {"x1", "y1"}},
        {"reading data that fails",
         {"x1"},
         std::nullopt,
         [](std::string_view) -> std::optional<Positions> {
             throw kelvara::core::ValueError("broken");
         },
         {"x1"}},
    };
    for (const Case& c : cases) {
        auto ctx = context_for(word("银行"));
        if (!c.extras.empty()) {
            ctx.extras = core::EditorExtras{{"pinyin_candidates", c.extras}};
        }
        if (c.warning) ctx.warning = warning_with("LOW_CONFIDENCE_PINYIN", *c.warning);
        EXPECT_EQ(PinyinOverrideHandler::gather_candidates(ctx, c.lookup), c.expected) << c.name;
    }
}

TEST(PinyinHandler, TheEnginesReadingDataLeadsWithThePhraseReading) {
    auto ctx = context_for(word("银行"));
    const auto candidates = PinyinOverrideHandler::gather_candidates(ctx);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), "yin2 hang2");
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), "yin2 xing2"), candidates.end());
    EXPECT_LE(candidates.size(), PinyinOverrideHandler::CANDIDATE_CAP);
}

TEST(PinyinHandler, AReopenedDocumentWideReadingKeepsItsScope) {
    auto ctx = context_for(word("银行"));
    EXPECT_EQ(PinyinOverrideHandler::current_scope(ctx), "node");
    ctx.existing_override = existing({{"pinyin", "yin2 hang2"}, {"scope", "document"}});
    EXPECT_EQ(PinyinOverrideHandler::current_scope(ctx), "document");
    ctx.existing_override = existing({{"pinyin", "yin2 hang2"}, {"scope", "dictionary"}});
    EXPECT_EQ(PinyinOverrideHandler::current_scope(ctx), "node");
}

TEST(PinyinHandler, TheSourceContextIsTwentyFourCharactersEachSide) {
    // 100 characters: ten runs of "〇一二三四五六七八九".
    const std::u32string digits = U"〇一二三四五六七八九";
    std::u32string text;
    for (int i = 0; i < 10; ++i) text += digits;
    const std::string source = kelvara::core::to_utf8(text);
    const auto cut = [&](std::size_t from, std::size_t to) {
        return kelvara::core::to_utf8(text.substr(from, to - from));
    };
    struct Case {
        std::int64_t start;
        std::int64_t end;
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {30, 32, cut(6, 30), cut(32, 56)},
        {10, 12, cut(0, 10), cut(12, 36)},
        {90, 100, cut(66, 90), ""},
        {98, 101, "", ""},
    };
    for (const Case& c : cases) {
        const auto got =
            PinyinOverrideHandler::context_around(source, kelvara::core::Span(c.start, c.end), 24);
        EXPECT_EQ(got.first, c.before) << c.start;
        EXPECT_EQ(got.second, c.after) << c.start;
    }
    // Without a span, or a parent that is no window, there is no context.
    QObject not_a_window;
    auto ctx = context_for(word("银行"));
    EXPECT_EQ(PinyinOverrideHandler::source_context(&not_a_window, ctx),
              (std::pair<std::string, std::string>{}));
    ctx.source_span = kelvara::core::Span(30, 32);
    EXPECT_EQ(PinyinOverrideHandler::source_context(&not_a_window, ctx),
              (std::pair<std::string, std::string>{}));
    EXPECT_EQ(PinyinOverrideHandler::source_context(nullptr, ctx),
              (std::pair<std::string, std::string>{}));
}

// What the editor was opened with, and how the test answers it.
struct EditorAnswer {
    int code = QDialog::Accepted;
    std::string reading = {};
    int scope_index = 0;
    std::string note = {};
};
struct EditorSeen {
    QString reading;
    std::vector<QString> candidates;
    std::vector<QString> scopes;
    std::string preselected_scope;
    QString note;
    bool has_assist = false;
};

core::OverridePtr run_editor(const core::OverrideContext& ctx, const EditorAnswer& answer,
                             EditorSeen& seen) {
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        auto& editor = dynamic_cast<dialogs::PinyinEditorDialog&>(dialog);
        seen.reading = editor.pinyin_edit()->text();
        for (int i = 1; i < editor.candidate_combo()->count(); ++i) {
            seen.candidates.push_back(editor.candidate_combo()->itemText(i));
        }
        for (int i = 0; i < editor.scope_combo()->count(); ++i) {
            seen.scopes.push_back(editor.scope_combo()->itemText(i));
        }
        seen.preselected_scope = editor.result_scope();
        seen.note = editor.note_edit()->toPlainText();
        seen.has_assist = editor.ai_button() != nullptr;
        editor.pinyin_edit()->setText(QString::fromStdString(answer.reading));
        editor.scope_combo()->setCurrentIndex(answer.scope_index);
        editor.note_edit()->setPlainText(QString::fromStdString(answer.note));
        return answer.code;
    });
    PinyinOverrideHandler handler;
    auto result = handler.open_editor(nullptr, ctx);
    kelvara_test::flush_deferred_deletes();
    return result;
}

TEST(PinyinHandlerEditor, TheAcceptedReadingBecomesAnOverrideOfItsScope) {
    kelvara_test::ScopedLocale locale("en_US");
    struct Case {
        int scope_index;
        std::optional<std::string> scope_key;
    };
    for (const Case& c : std::vector<Case>{{0, std::nullopt}, {1, "document"}, {2, "dictionary"}}) {
        auto ctx = context_for(word("银行", "yin2 xing2"));
        ctx.source_span = kelvara::core::Span(4, 6);
        EditorSeen seen;
        const auto made = run_editor(
            ctx, {.reading = "  yin2 hang2 ", .scope_index = c.scope_index, .note = " bank \n"},
            seen);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->kind, "pinyin");
        kelvara::core::Json payload = {{"pinyin", "yin2 hang2"}};
        if (c.scope_key) payload["scope"] = *c.scope_key;
        EXPECT_EQ(made->payload, payload);
        EXPECT_EQ(made->block_path, (std::vector<std::int64_t>{0, 2}));
        EXPECT_EQ(made->surface, "银行");
        EXPECT_EQ(made->source_span, (std::optional<kelvara_ide::domain::SourceSpan>({4, 6})));
        EXPECT_EQ(made->note, "bank");
        EXPECT_EQ(made->status, kelvara_ide::domain::OverrideStatus::active);
        EXPECT_FALSE(made->author.has_value());
        EXPECT_EQ(made->override_id.rfind("ovr_", 0), 0u);
        EXPECT_EQ(seen.reading, "yin2 xing2");
        EXPECT_FALSE(seen.has_assist);
    }
}

TEST(PinyinHandlerEditor, CancelOrAnEmptyReadingMakesNothing) {
    kelvara_test::ScopedLocale locale("en_US");
    EditorSeen seen;
    EXPECT_EQ(
        run_editor(context_for(word("银行")), {.code = QDialog::Rejected, .reading = "x1"}, seen),
        nullptr);
    EXPECT_EQ(run_editor(context_for(word("银行")), {.reading = " \xE3\x80\x80 "}, seen), nullptr);
}

TEST(PinyinHandlerEditor, TheEditorOpensSeededFromTheContext) {
    kelvara_test::ScopedLocale locale("en_US");
    // Editing a document-wide override on a word read xing2 now.
    auto ctx = context_for(word("银行", "yin2 xing2"));
    ctx.existing_override = existing({{"pinyin", "yin2 hang2"}, {"scope", "document"}}, "bank");
    ctx.extras = core::EditorExtras{{"occurrence_count", 3},
                                    {"pinyin_candidates", std::vector<std::string>{"yin2 hang2"}}};
    EditorSeen seen;
    const auto made =
        run_editor(ctx, {.reading = "yin2 hang2", .scope_index = 1, .note = "bank"}, seen);
    EXPECT_EQ(seen.reading, "yin2 hang2");
    EXPECT_EQ(seen.preselected_scope, "document");
    EXPECT_EQ(seen.note, "bank");
    ASSERT_FALSE(seen.candidates.empty());
    EXPECT_EQ(seen.candidates.front(), "yin2 hang2");
    EXPECT_EQ(seen.scopes, (std::vector<QString>{"This word only", "All matching in document (3)",
                                                 "Add to my dictionary (all documents)"}));
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->override_id, ctx.existing_override->override_id);
    EXPECT_FALSE(made->source_span.has_value());

    // One character: no dictionary choice; no extras: no count.
    EditorSeen single;
    run_editor(context_for(word("行"), "行"), {.code = QDialog::Rejected}, single);
    EXPECT_EQ(single.scopes,
              (std::vector<QString>{"This word only", "All matching words in document"}));
}

TEST(PinyinHandlerRegistration, DiscoveryRegistersThePinyinHandlerFirst) {
    auto& registry = core::override_registry();
    const auto saved = registry.snapshot();
    registry.clear();
    core::discover_builtin_override_handlers(builtin::builtin_handler_module_table(),
                                             std::vector<std::string>{"pinyin"});
    ASSERT_EQ(registry.kinds(), std::vector<std::string>{"pinyin"});
    EXPECT_NE(dynamic_cast<PinyinOverrideHandler*>(registry.get("pinyin").get()), nullptr);
    const auto first = registry.get("pinyin");
    builtin::register_pinyin_handler();
    EXPECT_EQ(registry.get("pinyin"), first);
    EXPECT_EQ(registry.for_payload(word("银行")), first);
    registry.restore(saved);
}

}  // namespace
