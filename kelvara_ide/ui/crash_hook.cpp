#include "kelvara_ide/ui/crash_hook.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"

namespace kelvara_ide::ui {
namespace {

std::mutex& previous_mutex() {
    static std::mutex m;
    return m;
}

LastResortHandler& previous_slot() {
    static LastResortHandler previous;
    return previous;
}

void default_crash_box(const QString& title, const QString& body) {
    // The box needs the application and its thread; a crash elsewhere is
    // only logged.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) return;
    if (!dialogs::prompt_service().has_user()) return;
    dialogs::critical(nullptr, title, body);
}

CrashBox& box_slot() {
    static CrashBox box = default_crash_box;
    return box;
}

std::atomic<bool> installed{false};
std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true)) {
        if (std::exception_ptr error = std::current_exception()) report_unhandled(error);
    }
    if (previous_terminate != nullptr) previous_terminate();
    std::abort();
}

}  // namespace

CrashBox set_crash_box(CrashBox box) {
    CrashBox before = std::move(box_slot());
    box_slot() = box ? std::move(box) : CrashBox(default_crash_box);
    return before;
}

void append_crash_log(const std::filesystem::path& folder, std::exception_ptr error) {
    const std::filesystem::path log = folder / "crash.log";
    std::ofstream out(log, std::ios::binary | std::ios::app);
    if (!out) throw std::runtime_error("cannot open " + log.string());
    out << format_exception_report(error) << '\n';
    out.close();
    if (!out) throw std::runtime_error("cannot write " + log.string());
}

void hook(std::exception_ptr error) noexcept {
    try {
        append_crash_log(core::portable_dir(), error);
    } catch (...) {
    }
    try {
        const QString body = QString::fromStdString(
            i18n::tr("dialog.crash.body", {{"error", exception_summary(error)}}));
        box_slot()(i18n::qtr("dialog.crash.title"), body);
    } catch (...) {
    }
    LastResortHandler previous;
    {
        std::lock_guard lock(previous_mutex());
        previous = previous_slot();
    }
    try {
        if (previous) previous(error);
    } catch (...) {
    }
}

void install_excepthook() {
    if (installed.exchange(true)) return;
    {
        std::lock_guard lock(previous_mutex());
        previous_slot() = set_last_resort_handler(hook);
    }
    previous_terminate = std::set_terminate(on_terminate);
}

bool excepthook_installed() noexcept { return installed.load(); }

}  // namespace kelvara_ide::ui
