// Entry point of the studio's widget tests: one QApplication for the whole
// program (widgets need it), on the offscreen platform unless the caller
// chose another, with a prompt service that has nobody behind it.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "kelvara_ide/ui/dialogs/modal.hpp"

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Nobody answers here: a dialog no test answers is rejected at once.
    kelvara_ide::ui::dialogs::set_fallback_prompt_service(
        std::make_shared<kelvara_ide::ui::dialogs::HeadlessPromptService>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
