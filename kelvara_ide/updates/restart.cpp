#include "kelvara_ide/updates/restart.hpp"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <system_error>
#ifdef _WIN32
#include <QProcess>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif
#include <optional>

#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/updates/pending.hpp"

namespace kelvara_ide::updates {
namespace {

Q_LOGGING_CATEGORY(restart_log, "kelvara_ide.updates.restart", QtInfoMsg)

ProcessLauncher& launcher_slot() {
    static ProcessLauncher launcher = default_process_launcher();
    return launcher;
}

[[maybe_unused]] QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// The running studio's own executable.
std::filesystem::path running_executable() {
    if (QCoreApplication::instance() != nullptr) {
        const QString path = QCoreApplication::applicationFilePath();
        if (!path.isEmpty()) return std::filesystem::path(path.toStdString());
    }
#ifndef _WIN32
    std::error_code ec;
    auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec) return exe;
#endif
    return {};
}

}  // namespace

#ifdef _WIN32
ProcessLauncher default_process_launcher() {
    return [](const ProcessStart& start) -> std::string {
        QStringList args;
        for (const std::string& a : start.arguments) args << QString::fromStdString(a);
        QProcess process;
        process.setProgram(to_qstring(start.program));
        process.setArguments(args);
        process.setWorkingDirectory(to_qstring(start.working_dir));
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
            a->flags |=
                0x00000008 /* DETACHED_PROCESS */ | 0x00000200 /* CREATE_NEW_PROCESS_GROUP */;
            // The child must not hold the studio's files and sockets open
            // while it replaces them.
            a->inheritHandles = false;
        });
        if (!process.startDetached()) {
            const std::string why = process.errorString().toStdString();
            return why.empty() ? std::string("the process could not be started") : why;
        }
        return {};
    };
}
#else
ProcessLauncher default_process_launcher() {
    return [](const ProcessStart& start) -> std::string {
        // posix_spawn rather than QProcess::startDetached, which on this Qt
        // leaves every descriptor not marked close-on-exec open in the child
        // (the update lock among them, were it ever opened without the flag).
        // The file actions close everything above the standard streams and
        // enter the working folder; the child gets a session of its own so it
        // outlives the studio and its terminal. The standard streams are
        // inherited as they are.
        std::vector<std::string> owned;
        owned.reserve(start.arguments.size() + 1);
        owned.push_back(start.program.string());
        for (const std::string& a : start.arguments) owned.push_back(a);
        std::vector<char*> argv;
        argv.reserve(owned.size() + 1);
        for (std::string& a : owned) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        if (const int err = posix_spawn_file_actions_init(&actions); err != 0) {
            return std::generic_category().message(err);
        }
        if (const int err = posix_spawnattr_init(&attr); err != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return std::generic_category().message(err);
        }
        int err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        const std::string dir = start.working_dir.string();
        if (err == 0 && !dir.empty()) {
            err = posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        }
        if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t child = 0;
        if (err == 0)
            err = ::posix_spawn(&child, owned[0].c_str(), &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (err != 0) return std::generic_category().message(err);
        return {};
    };
}
#endif

const ProcessLauncher& process_launcher() { return launcher_slot(); }

ProcessLauncher set_process_launcher(ProcessLauncher launcher) {
    ProcessLauncher before = std::move(launcher_slot());
    launcher_slot() = launcher ? std::move(launcher) : default_process_launcher();
    return before;
}

std::filesystem::path updater_path(const std::filesystem::path& portable_dir) {
    return portable_dir / UPDATER_DIRNAME / UPDATER_EXECUTABLE;
}

std::filesystem::path swap_journal_path(const std::filesystem::path& portable_dir) {
    return pending_path(portable_dir).parent_path() / SWAP_JOURNAL_FILENAME;
}

namespace {

// Starts `start` and waits for it at most `limit`: its exit code, or the
// reason it has none.
struct WaitedRun {
    std::optional<int> code;
    std::string failure;
};

#ifdef _WIN32
WaitedRun run_and_wait(const ProcessStart& start, std::chrono::milliseconds limit) {
    QStringList args;
    for (const std::string& a : start.arguments) args << QString::fromStdString(a);
    QProcess process;
    process.setWorkingDirectory(to_qstring(start.working_dir));
    process.start(to_qstring(start.program), args);
    if (!process.waitForStarted() || !process.waitForFinished(static_cast<int>(limit.count()))) {
        return {std::nullopt, process.errorString().toStdString()};
    }
    return {process.exitCode(), {}};
}
#else
WaitedRun run_and_wait(const ProcessStart& start, std::chrono::milliseconds limit) {
    std::vector<std::string> owned{start.program.string()};
    owned.insert(owned.end(), start.arguments.begin(), start.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (const int err = posix_spawn_file_actions_init(&actions); err != 0)
        return {std::nullopt, std::generic_category().message(err)};
    int err = 0;
    const std::string dir = start.working_dir.string();
    if (!dir.empty()) err = posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    if (err == 0)
        err = ::posix_spawn(&child, owned[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return {std::nullopt, std::generic_category().message(err)};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(child, &status, WNOHANG);
        if (got == child) {
            if (WIFEXITED(status)) return {WEXITSTATUS(status), {}};
            return {std::nullopt, "ended by signal " + std::to_string(WTERMSIG(status))};
        }
        if (got < 0 && errno != EINTR)
            return {std::nullopt, std::generic_category().message(errno)};
        // Left running past the limit: stopping it would be safe (its
        // journal stays), but it may be about to end the swap.
        if (std::chrono::steady_clock::now() >= deadline)
            return {std::nullopt, "did not end in time"};
        ::usleep(20000);
    }
}
#endif

}  // namespace

RestartCoordinator::RestartCoordinator(std::filesystem::path portable_dir, std::string version)
    : portable_dir_(std::move(portable_dir)), version_(std::move(version)) {}

std::filesystem::path RestartCoordinator::queue_binary_swaps(
    const std::vector<UpdateFile>& pending_binary,
    const std::vector<std::string>& delete_paths) const {
    PendingUpdate record{.version = version_.empty() ? std::string("unknown") : version_,
                         .delete_paths = delete_paths,
                         .then_launch = true,
                         .created_at = domain::to_iso(domain::utc_now())};
    record.swap.reserve(pending_binary.size());
    for (const UpdateFile& file : pending_binary) {
        record.swap.push_back({.src_sha = file.sha256, .dest = file.path});
    }
    const auto path = pending_path(portable_dir_);
    write_pending(path, record);
    return path;
}

bool RestartCoordinator::has_pending() const {
    return read_pending(pending_path(portable_dir_)).has_value();
}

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
    return spawn_detached(start);
}

bool RestartCoordinator::recover_interrupted_swap(std::chrono::milliseconds limit) const {
    const auto exe = updater_path(portable_dir_);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(exe, ec)) {
        qCWarning(restart_log, "cannot finish the interrupted update: %s missing",
                  exe.string().c_str());
        return false;
    }
    const WaitedRun run =
        run_and_wait({.program = exe,
                      .arguments = {"recover", "--pending", pending_path(portable_dir_).string()},
                      .working_dir = portable_dir_},
                     limit);
    if (run.code == 0) return true;
    qCWarning(restart_log, "the interrupted update could not be ended: %s",
              run.code ? ("the updater ended with " + std::to_string(*run.code)).c_str()
                       : run.failure.c_str());
    return false;
}

bool RestartCoordinator::spawn_self() const {
    if (!core::is_frozen()) {
        qCInfo(restart_log, "dev mode — plain restart not supported");
        return false;
    }
    const ProcessStart start{
        .program = running_executable(), .arguments = {}, .working_dir = portable_dir_};
    return spawn_detached(start);
}

bool RestartCoordinator::spawn_detached(const ProcessStart& start) const {
    std::string failure;
    try {
        failure = process_launcher()(start);
    } catch (const std::system_error& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        qCWarning(restart_log, "failed to spawn %s: %s", start.program.string().c_str(),
                  failure.c_str());
        return false;
    }
    return true;
}

}  // namespace kelvara_ide::updates
