#pragma once
// Opening a file in a test: open_file returns while the document compiles,
// and the window tells the end of the open with open_finished.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTest>
#include <filesystem>

#include "kelvara_ide/ui/main_window/window.hpp"

namespace kelvara_test {

// Opens `path` and runs the event loop until the window reports the open
// ended, or `timeout_ms` has passed; whether it ended. An open that does not
// end is a failure of the calling test, so a test never goes on with the
// window's blank tab as if it were the file (the bound is wide: a loaded
// machine opening a large picture under the sanitizers takes many seconds).
inline bool open_and_wait(kelvara_ide::ui::main_window::MainWindow& w,
                          const std::filesystem::path& path,
                          const kelvara_ide::ui::main_window::OpenFileOptions& options = {},
                          int timeout_ms = 120000) {
    bool ended = false;
    const QMetaObject::Connection connection = QObject::connect(
        &w, &kelvara_ide::ui::main_window::MainWindow::open_finished, [&ended] { ended = true; });
    w.open_file(path, options);
    (void)QTest::qWaitFor([&ended] { return ended; }, timeout_ms);
    QObject::disconnect(connection);
    if (!ended)
        ADD_FAILURE() << "the open of " << path << " did not end within " << timeout_ms << " ms";
    return ended;
}

}  // namespace kelvara_test
