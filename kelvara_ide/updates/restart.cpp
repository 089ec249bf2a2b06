#include "kelvara_ide/updates/restart.hpp"

#include <QLoggingCategory>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <system_error>

#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/updates/pending.hpp"

namespace kelvara_ide::updates {
namespace {

Q_LOGGING_CATEGORY(restart_log, "kelvara_ide.updates.restart", QtInfoMsg)

ProcessLauncher& launcher_slot() {
    static ProcessLauncher launcher = default_process_launcher();
    return launcher;
}

QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

}  // namespace

ProcessLauncher default_process_launcher() {
    return [](const ProcessStart& start) -> std::string {
        QStringList args;
        for (const std::string& a : start.arguments) args << QString::fromStdString(a);
        // startDetached gives the child its own session on Unix and a new
        // process group without a console window on Windows.
        QProcess process;
        process.setProgram(to_qstring(start.program));
        process.setArguments(args);
        process.setWorkingDirectory(to_qstring(start.working_dir));
#ifdef _WIN32
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
            a->flags |=
                0x00000008 /* DETACHED_PROCESS */ | 0x00000200 /* CREATE_NEW_PROCESS_GROUP */;
        });
#endif
        if (!process.startDetached()) {
            const std::string why = process.errorString().toStdString();
            return why.empty() ? std::string("the process could not be started") : why;
        }
        return {};
    };
}

const ProcessLauncher& process_launcher() { return launcher_slot(); }

ProcessLauncher set_process_launcher(ProcessLauncher launcher) {
    ProcessLauncher before = std::move(launcher_slot());
    launcher_slot() = launcher ? std::move(launcher) : default_process_launcher();
    return before;
}

std::filesystem::path updater_path(const std::filesystem::path& portable_dir) {
    return portable_dir / UPDATER_DIRNAME / UPDATER_EXECUTABLE;
}

RestartCoordinator::RestartCoordinator(std::filesystem::path portable_dir, std::string version)
    : portable_dir_(std::move(portable_dir)), version_(std::move(version)) {}

bool RestartCoordinator::spawn_updater(std::int64_t wait_pid) const {
    if (!core::is_frozen()) {
        qCInfo(restart_log,
               "dev mode — KelvaraUpdater not spawned (restart-swap is frozen-only); "
               "pending.json was still written");
        return false;
    }
    const auto exe = updater_path(portable_dir_);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(exe, ec)) {
        qCWarning(restart_log, "cannot restart-to-update: %s missing", exe.string().c_str());
        return false;
    }
    const ProcessStart start{
        .program = exe,
        .arguments = {"apply", "--pending", pending_path(portable_dir_).string(), "--wait-pid",
                      std::to_string(wait_pid), "--then-launch"},
        .working_dir = portable_dir_};
    std::string failure;
    try {
        failure = process_launcher()(start);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        qCWarning(restart_log, "failed to spawn %s: %s", exe.string().c_str(), failure.c_str());
        return false;
    }
    return true;
}

}  // namespace kelvara_ide::updates
