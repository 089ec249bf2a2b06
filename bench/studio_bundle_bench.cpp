// How long the studio takes to open a project file of many small documents
// as tabs: for each size, a generated bundle of that many short Markdown
// documents is opened in a fresh window; printed are the time until the
// open returns (the window can paint again), the time until every tab's
// compile has published a snapshot, the processor time the window's thread
// spent in the open (steadier than the clock on a busy machine) and the
// peak memory. Each size runs in a child process of its own so the peak is
// its own. Each size that is twice one run before it is printed beside it as
// a ratio: opening twice the documents must take twice as long, not more.
//
// The open hands the later tabs to the event loop in slices, so the longest
// single hold of the window's thread is printed too: the open's own call or
// the longest event handled after it, until every tab has compiled.
//
// `studio_bundle_bench [sizes...]` (defaults 100 200 400).
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"

namespace {

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Times each event the window's thread handles from its loop (not those
// handled inside another): one of them is one hold of the thread.
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const auto start = kelvara_bench::Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const double took = kelvara_bench::ms_since(start);
        longest_ms = std::max(longest_ms, took);
        return handled;
    }
    double longest_ms = 0;

  private:
    int depth_ = 0;
};

namespace fs = std::filesystem;
namespace mw = kelvara_ide::ui::main_window;
namespace project = kelvara_ide::domain::project;
using namespace kelvara_bench;

fs::path write_bundle(const fs::path& folder, int documents) {
    std::vector<project::Project> docs;
    for (int i = 0; i < documents; ++i) {
        project::Project doc;
        doc.source_text = "# Part " + std::to_string(i + 1) + "\n\nA short paragraph of part " +
                          std::to_string(i + 1) + ".";
        doc.source_format = "markdown";
        doc.name = "Part " + std::to_string(i + 1);
        docs.push_back(std::move(doc));
    }
    const fs::path path = folder / ("bundle_" + std::to_string(documents) + ".kvr");
    project::save_bundle(project::ProjectBundle(std::move(docs)), path);
    return path;
}

bool all_compiled(const mw::MainWindow& window) {
    for (mw::DocumentSession* session : window.sessions()) {
        if (!session->controller().last_snapshot()) return false;
    }
    return true;
}

// What one size's child hands back to the parent, for the ratios.
struct SizeFigures {
    double open_ms = 0;
    double open_cpu_ms = 0;
    double compiled_ms = 0;
    double longest_hold_ms = 0;
};

void run_size(int argc, char** argv, int documents, int report_fd) {
    TimedApplication app(argc, argv);
    // Nobody answers a dialog here.
    kelvara_ide::ui::dialogs::set_fallback_prompt_service(
        std::make_shared<kelvara_ide::ui::dialogs::HeadlessPromptService>());
    kelvara_ide::i18n::discover_builtin_translators();
    kelvara_ide::i18n::set_locale("en_US");
    kelvara_ide::ui::panes::discover_builtin_panes({.log = [](const std::string&) {}});
    const fs::path scratch =
        fs::temp_directory_path() / ("kelvara_bundle_bench_" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const fs::path path = write_bundle(scratch, documents);
    {
        mw::MainWindow window(nullptr, {.preferences_path = scratch / "prefs.json",
                                        .identity_path = scratch / "identity.json",
                                        .user_dict_path = scratch / "dict.json"});
        window.show();
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_ms();
        window.open_file(path, {.push_recent = false, .confirm_discard = false});
        const double opened_ms = ms_since(start);
        const double open_cpu_ms = thread_cpu_ms() - cpu_start;
        app.longest_ms = 0;
        // Every tab is there once the open has ended.
        while ((window.opens_in_progress() > 0 || !all_compiled(window)) &&
               seconds_since(start) < 900) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(1);
        }
        const double compiled_ms = ms_since(start);
        const double longest_hold_ms = std::max(opened_ms, app.longest_ms);
        std::printf(
            "%5d documents: %5zu tabs, open returned %8.1f ms (window thread %8.1f ms), longest "
            "hold %6.1f ms, all compiled %8.1f ms, ",
            documents, window.sessions().size(), opened_ms, open_cpu_ms, longest_hold_ms,
            compiled_ms);
        const SizeFigures figures{opened_ms, open_cpu_ms, compiled_ms, longest_hold_ms};
        if (write(report_fd, &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) {
            std::perror("write");
        }
    }
    std::printf("peak %7ld KiB\n", peak_rss_kib());
    fs::remove_all(scratch);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {100, 200, 400};
    std::map<int, SizeFigures> measured;
    for (const int size : sizes) {
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("pipe");
            return 1;
        }
        in_child_process([&] {
            close(fds[0]);
            run_size(1, argv, size, fds[1]);
        });
        close(fds[1]);
        SizeFigures figures;
        ssize_t got = 0;
        do {
            got = read(fds[0], &figures, sizeof figures);
        } while (got < 0 && errno == EINTR);
        close(fds[0]);
        if (got == static_cast<ssize_t>(sizeof figures)) measured[size] = figures;
    }
    // Linear work doubles with the documents: a ratio well above 2 is a
    // step whose cost grows with the tabs already open.
    for (const auto& [size, figures] : measured) {
        const auto half = measured.find(size / 2);
        if (size % 2 != 0 || half == measured.end()) continue;
        const auto ratio = [](double twice, double once) { return once > 0 ? twice / once : 0.0; };
        std::printf(
            "%5d / %d documents: open returned x%.2f, window thread x%.2f, all compiled x%.2f "
            "(linear: x2)\n",
            size, size / 2, ratio(figures.open_ms, half->second.open_ms),
            ratio(figures.open_cpu_ms, half->second.open_cpu_ms),
            ratio(figures.compiled_ms, half->second.compiled_ms));
    }
    return 0;
}
