// The formula handler: offered on inline and display formulas, seeds the
// editor from the override being edited or from the formula's own LaTeX,
// and mints the new source exactly as typed.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/math_source_editor.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/math_source.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace ir = kelvara::ir;
using kelvara::core::Json;
using kelvara_ide::core::OverrideContext;
using kelvara_ide::core::OverridePayload;
using kelvara_ide::core::OverridePtr;
using kelvara_ide::domain::Override;
using kelvara_ide::ui::dialogs::MathSourceEditorDialog;
using kelvara_ide::ui::plugins::overrides::builtin::MathSourceOverrideHandler;
using kelvara_test::ScopedPrompt;

OverridePayload math_inline(const std::string& surface, const std::string& source) {
    return ir::InlinePtr(std::make_shared<ir::MathInline>(surface, std::nullopt, source));
}

OverridePayload math_block(std::optional<std::string> text, const std::string& source) {
    return ir::BlockPtr(std::make_shared<ir::MathBlock>(ir::BlockFields{.text = std::move(text)},
                                                        ir::EmbeddedFields{.source = source}));
}

std::shared_ptr<const Override> existing(Json payload, std::string note) {
    return std::make_shared<const Override>(
        kelvara_ide::domain::new_override({.kind = "math_source",
                                           .payload = std::move(payload),
                                           .block_path = {0, 1},
                                           .surface = "x^2",
                                           .note = std::move(note)}));
}

class MathSourceHandlerTest : public ::testing::Test {
  protected:
    void TearDown() override { kelvara_test::flush_deferred_deletes(); }

    // Runs the handler; the editor shows what it was seeded with in
    // `shown_*`, then gets `typed` (when given) and OK or Cancel.
    OverridePtr run(OverridePayload payload, std::shared_ptr<const Override> existing_override,
                    std::optional<std::string> typed = std::nullopt, bool accept = true,
                    std::optional<kelvara::core::Span> span = std::nullopt,
                    std::string surface = "x^2") {
        ScopedPrompt prompt([&](QDialog& dialog) {
            auto* editor = qobject_cast<MathSourceEditorDialog*>(&dialog);
            EXPECT_NE(editor, nullptr);
            if (editor == nullptr) return int(QDialog::Rejected);
            ++dialogs_;
            shown_source_ = editor->source_edit()->toPlainText().toStdString();
            shown_header_ = editor->surface_label()->text().toStdString();
            shown_note_ = editor->note_edit()->toPlainText().toStdString();
            if (typed) editor->source_edit()->setPlainText(QString::fromStdString(*typed));
            editor->note_edit()->setPlainText(" fixed the exponent ");
            (accept ? editor->ok_button() : editor->cancel_button())->click();
            return editor->result();
        });
        return handler_.open_editor(
            nullptr, OverrideContext{.payload = std::move(payload),
                                     .warning = std::nullopt,
                                     .block_path = {0, 1},
                                     .surface = std::move(surface),
                                     .source_span = span,
                                     .existing_override = std::move(existing_override)});
    }

    kelvara_test::ScopedLocale locale_{"en_US"};
    MathSourceOverrideHandler handler_;
    int dialogs_ = 0;
    std::string shown_source_;
    std::string shown_header_;
    std::string shown_note_;
};

TEST_F(MathSourceHandlerTest, OffersItselfOnFormulasOnly) {
    kelvara::core::Warning warning;
    warning.code = "MATH_PARSE_FAILED";
    EXPECT_TRUE(handler_.can_handle(math_inline("x", "latex"), std::nullopt));
    EXPECT_TRUE(handler_.can_handle(math_block("x", "mathml"), warning));
    EXPECT_FALSE(handler_.can_handle(ir::InlinePtr(std::make_shared<ir::Word>("x")), std::nullopt));
    EXPECT_FALSE(handler_.can_handle(ir::InlinePtr(std::make_shared<ir::Space>()), std::nullopt));
    EXPECT_FALSE(handler_.can_handle({}, warning));
    EXPECT_FALSE(handler_.can_handle(ir::BlockPtr(std::make_shared<ir::Paragraph>()), warning));
    EXPECT_EQ(handler_.kind(), "math_source");
    EXPECT_EQ(handler_.label_key(), "override.kind.math_source.label");
}

TEST_F(MathSourceHandlerTest, TheEditorIsSeededFromTheOverrideElseFromTheFormulasLatex) {
    struct Case {
        const char* name;
        OverridePayload payload;
        std::shared_ptr<const Override> existing;
        std::string source;
        std::string note;
    };
    const Case cases[] = {
        {"inline latex", math_inline("x^2", "latex"), nullptr, "x^2", ""},
        // Another dialect is not read: the header text fills the field.
        {"inline mathml", math_inline("<mi>x</mi>", "mathml"), nullptr, "x^2", ""},
        {"block latex", math_block("\\frac{a}{b}", "latex"), nullptr, "\\frac{a}{b}", ""},
        {"block without text", math_block(std::nullopt, "latex"), nullptr, "x^2", ""},
        {"no formula", {}, nullptr, "x^2", ""},
        {"earlier override", math_inline("<mi>x</mi>", "mathml"),
         existing({{"new_source", "latex"}, {"new_surface", "y^2"}}, "was wrong"), "y^2",
         "was wrong"},
        {"override without text", math_inline("z", "latex"),
         existing({{"new_source", "latex"}}, "kept"), "x^2", "kept"},
        {"override with a number", math_inline("z", "latex"),
         existing({{"new_source", "latex"}, {"new_surface", 3}}, "kept"), "x^2", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.payload, c.existing, std::nullopt, false), nullptr);
        EXPECT_EQ(shown_source_, c.source);
        EXPECT_EQ(shown_header_, "x^2");
        EXPECT_EQ(shown_note_, c.note);
    }
}

TEST_F(MathSourceHandlerTest, TheFormulaIsStoredExactlyAsTyped) {
    const OverridePtr minted =
        run(math_inline("x^2", "latex"), nullptr, "  y^2 ", true, kelvara::core::Span(3, 8));
    ASSERT_NE(minted, nullptr);
    EXPECT_EQ(minted->payload.dump(), R"({"new_source":"latex","new_surface":"  y^2 "})");
    EXPECT_EQ(minted->kind, "math_source");
    EXPECT_EQ(minted->surface, "x^2");
    EXPECT_EQ(minted->block_path, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(minted->source_span, (std::pair<std::int64_t, std::int64_t>{3, 8}));
    EXPECT_EQ(minted->note, "fixed the exponent");
    EXPECT_FALSE(minted->author.has_value());
    const OverridePtr unspanned = run(math_block("a", "latex"), nullptr, "b");
    ASSERT_NE(unspanned, nullptr);
    EXPECT_FALSE(unspanned->source_span.has_value());
    EXPECT_EQ(unspanned->surface, "x^2");
}

// The engine finds a display formula again by its text: offered with an
// empty surface, the override takes the block's text, or it would never be
// applied.
TEST_F(MathSourceHandlerTest, ADisplayFormulaOfferedWithoutASurfaceIsAnchoredByItsText) {
    const OverridePtr minted =
        run(math_block("\\frac{a}{b}", "latex"), nullptr, "c", true, std::nullopt, "");
    ASSERT_NE(minted, nullptr);
    EXPECT_EQ(minted->surface, "\\frac{a}{b}");
    const OverridePtr inline_formula =
        run(math_inline("x", "latex"), nullptr, "y", true, std::nullopt, "");
    ASSERT_NE(inline_formula, nullptr);
    EXPECT_EQ(inline_formula->surface, "");
}

TEST_F(MathSourceHandlerTest, CancelOrAnEmptyFormulaStoresNothing) {
    EXPECT_EQ(run(math_inline("x^2", "latex"), nullptr, "y", false), nullptr);
    EXPECT_EQ(run(math_inline("x^2", "latex"), nullptr, ""), nullptr);
    EXPECT_EQ(run(math_inline("x^2", "latex"),
                  existing({{"new_source", "latex"}, {"new_surface", "y^2"}}, ""), ""),
              nullptr);
    EXPECT_EQ(dialogs_, 3);
}

TEST_F(MathSourceHandlerTest, ASecondRegistrationLeavesTheFirst) {
    namespace core = kelvara_ide::core;
    const auto saved = core::override_registry().snapshot();
    core::override_registry().clear();
    kelvara_ide::ui::plugins::overrides::builtin::register_math_source_handler();
    const auto first = core::override_registry().get("math_source");
    kelvara_ide::ui::plugins::overrides::builtin::register_math_source_handler();
    EXPECT_EQ(core::override_registry().get("math_source"), first);
    EXPECT_EQ(core::override_registry().kinds(), std::vector<std::string>{"math_source"});
    core::override_registry().restore(saved);
}

}  // namespace
