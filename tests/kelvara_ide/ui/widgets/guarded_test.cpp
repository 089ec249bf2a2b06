#include "kelvara_ide/ui/widgets/guarded.hpp"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(guard_test_log, "kelvara_ide.test.guarded")

using kelvara_ide::ui::widgets::GuardLevel;
using kelvara_ide::ui::widgets::SlotGuard;

struct Logged {
    QtMsgType type;
    std::string category;
    std::string text;
};

std::vector<Logged>* capture = nullptr;

void keep(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (capture != nullptr) {
        capture->push_back(
            {type, context.category != nullptr ? context.category : "", text.toStdString()});
    }
}

struct Case {
    const char* name;
    std::function<void()> body;
    GuardLevel level;
    // Empty when nothing is logged.
    std::string line;
    QtMsgType type;
};

TEST(Guarded, LogsWhatEscapesTheBodyAndLetsNothingThrough) {
    const std::vector<Case> cases = {
        {"returns", [] {}, GuardLevel::warning, "", QtWarningMsg},
        {"std exception", [] { throw std::runtime_error("disk gone"); }, GuardLevel::warning,
         "saving failed: disk gone", QtWarningMsg},
        {"critical", [] { throw std::invalid_argument("bad width"); }, GuardLevel::critical,
         "saving failed: bad width", QtCriticalMsg},
        {"not an exception", [] { throw 42; }, GuardLevel::warning, "saving failed", QtWarningMsg},
        {"critical unknown", [] { throw std::string("x"); }, GuardLevel::critical, "saving failed",
         QtCriticalMsg},
    };
    for (const Case& c : cases) {
        std::vector<Logged> lines;
        capture = &lines;
        const QtMessageHandler previous = qInstallMessageHandler(&keep);
        bool ran = false;
        const SlotGuard guarded{guard_test_log, c.level};
        guarded("saving", [&] {
            ran = true;
            c.body();
        });
        qInstallMessageHandler(previous);
        capture = nullptr;
        EXPECT_TRUE(ran) << c.name;
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(lines.size(), 1U) << c.name;
        EXPECT_EQ(lines[0].text, c.line) << c.name;
        EXPECT_EQ(lines[0].type, c.type) << c.name;
        EXPECT_EQ(lines[0].category, "kelvara_ide.test.guarded") << c.name;
    }
}

}  // namespace
