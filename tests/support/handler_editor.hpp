#pragma once
// A handler's editor answered in a test: the dialog it shows goes, as
// `Editor`, to `act`, whose answer ends it; any other dialog fails the test.
#include <gtest/gtest.h>

#include <QDialog>
#include <QUndoStack>
#include <functional>
#include <optional>
#include <string>

#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "support/prompt_fake.hpp"

namespace kelvara_test {

template <class Editor>
kelvara_ide::core::OverridePtr open_editor_answered(kelvara_ide::core::OverrideHandler& handler,
                                                    const kelvara_ide::core::OverrideContext& ctx,
                                                    const std::function<int(Editor&)>& act) {
    ScopedPrompt prompt([&](QDialog& shown) {
        auto* editor = dynamic_cast<Editor*>(&shown);
        if (editor == nullptr) {
            ADD_FAILURE() << "a dialog other than the editor was shown";
            return int(QDialog::Rejected);
        }
        return act(*editor);
    });
    kelvara_ide::core::OverridePtr made = handler.open_editor(nullptr, ctx);
    EXPECT_EQ(prompt.fake().asked.size(), 1u);
    flush_deferred_deletes();
    return made;
}

// The registered handler of `kind` run on `ctx` over `parent`, and what it
// made recorded on the tab's undo stack as the window's override flow
// records an addition; absent when there is no handler or it made nothing.
inline std::optional<kelvara_ide::domain::Override> record_from_handler(
    kelvara_ide::ui::main_window::DocumentSession& session, QWidget* parent,
    const std::string& kind, const kelvara_ide::core::OverrideContext& ctx) {
    const auto handler = kelvara_ide::core::override_registry().get(kind);
    EXPECT_NE(handler, nullptr) << kind;
    if (!handler) return std::nullopt;
    const auto made = handler->open_editor(parent, ctx);
    if (!made) return std::nullopt;
    session.undo_stack().push(
        new kelvara_ide::ui::controllers::AddOverrideCommand(&session.controller(), *made));
    return *made;
}

}  // namespace kelvara_test
