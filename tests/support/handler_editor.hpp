#pragma once
// A handler's editor answered in a test: the dialog it shows goes, as
// `Editor`, to `act`, whose answer ends it; any other dialog fails the test.
#include <gtest/gtest.h>

#include <QDialog>
#include <functional>

#include "kelvara_ide/core/override_handlers.hpp"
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

}  // namespace kelvara_test
