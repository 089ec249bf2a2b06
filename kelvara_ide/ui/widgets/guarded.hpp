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

template <class Body>
void run_guarded(LogCategory category, const char* what, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        qCWarning(category).noquote() << what << "failed:" << error.what();
    } catch (...) {
        qCWarning(category).noquote() << what << "failed";
    }
}

}  // namespace kelvara_ide::ui::widgets
