#pragma once
// Runs the body of a Qt slot, event handler or listener. Qt's event loop
// cannot carry an exception, so none may leave one: a failure is logged under
// the caller's category ("<what> failed: <message>") and the caller keeps
// what it had.
#include <QLoggingCategory>
#include <exception>
#include <utility>

namespace kelvara_ide::ui::widgets {

using LogCategory = const QLoggingCategory& (*)();

// How loudly a failure is logged: a pane's slot warns; a failure that leaves
// the window or a session short of something it meant to do is critical.
enum class GuardLevel { warning, critical };

template <class Body>
void run_guarded(LogCategory category, const char* what, Body&& body,
                 GuardLevel level = GuardLevel::warning) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        if (level == GuardLevel::critical) {
            qCCritical(category).noquote() << what << "failed:" << error.what();
        } else {
            qCWarning(category).noquote() << what << "failed:" << error.what();
        }
    } catch (...) {
        if (level == GuardLevel::critical) {
            qCCritical(category).noquote() << what << "failed";
        } else {
            qCWarning(category).noquote() << what << "failed";
        }
    }
}

// run_guarded bound to one file's category, so that its slots read
// `guarded("what", [&] { ... })`.
class SlotGuard {
  public:
    constexpr explicit SlotGuard(LogCategory category, GuardLevel level = GuardLevel::warning)
        : category_(category), level_(level) {}

    template <class Body>
    void operator()(const char* what, Body&& body) const noexcept {
        run_guarded(category_, what, std::forward<Body>(body), level_);
    }

  private:
    LogCategory category_;
    GuardLevel level_;
};

}  // namespace kelvara_ide::ui::widgets
