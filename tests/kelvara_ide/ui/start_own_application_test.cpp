// The start in a process without a Qt application (as the launcher runs it):
// the start creates the application from the argument list, and an exception
// that escapes a slot while the event loop runs reaches the crash hook (log
// entry, box, then the previous handler) while the loop goes on until the
// window closes. Runs without the widget tests' shared application.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/ui/crash_hook.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/start.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ui = kelvara_ide::ui;

TEST(OwnApplication, ASlotsExceptionIsReportedAndTheEventLoopGoesOn) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    kelvara_test::ScratchDir dir("kelvara_own_app");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    kelvara_ide::domain::save_preferences(kelvara_ide::domain::Preferences{}.with_language("en_US"),
                                          dir.path() / ".kelvara_ide_preferences.json");

    std::vector<std::exception_ptr> previous;
    ui::set_last_resort_handler([&](std::exception_ptr e) { previous.push_back(e); });
    std::vector<std::string> boxes;
    ui::set_crash_box(
        [&](const QString&, const QString& body) { boxes.push_back(body.toStdString()); });

    bool had_application = false;
    bool loop_went_on = false;
    const int code = ui::main(
        std::vector<std::string>{"KelvaraStudio", "-platform", "offscreen"},
        {.after_open = [&](ui::main_window::MainWindow& window) {
            had_application = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
            QTimer::singleShot(0, &window, [] { throw std::runtime_error("a slot failed"); });
            // Queued behind the throwing slot, so it runs only once that
            // slot's exception has been reported and the loop took the
            // next event.
            QTimer::singleShot(0, &window, [&loop_went_on, &previous, &window] {
                loop_went_on = previous.size() == 1;
                window.close();
            });
        }});

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(had_application);
    EXPECT_TRUE(loop_went_on);
    EXPECT_EQ(previous.size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Error: runtime_error: a slot failed"), std::string::npos) << boxes[0];
    std::ifstream log(dir.path() / "crash.log", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_EQ(text, "std::runtime_error: a slot failed\n\n");
    // The application the start created is gone again with the start.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    fs::current_path(before);
}

}  // namespace
