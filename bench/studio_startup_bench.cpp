// How long the studio takes to become useful: from the start of its process
// to the main window shown with a file open and that file's first braille
// snapshot published, measured through the studio's own start-up. Beside it,
// the command line `kelvara` translating the same file from its own process
// start to its exit. Each run is a fresh process (the studio re-runs this
// program as a child), since what is measured is a cold start of the
// process; the median of the runs is printed with the ratio. The target for
// the studio is one second.
//
// `studio_startup_bench [runs] [file]` (defaults 5 and samples/lesson.md).
#include <time.h>

#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/start.hpp"

namespace {

namespace fs = std::filesystem;
namespace mw = kelvara_ide::ui::main_window;
using namespace kelvara_bench;

constexpr double TARGET_MS = 1000.0;

// Milliseconds since this process started (the kernel's start time has the
// resolution of a clock tick, 10 ms on most systems).
double ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Field 22 (starttime) counts after the parenthesised command name.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
    }
    const double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double now_s = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    return (now_s - start_s) * 1000.0;
}

// The child: runs the studio's start on `file` and prints the time at which
// the first snapshot of the file was published.
int run_studio_child(const std::string& file) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Settings and identity of a development run go to the working folder.
    const fs::path scratch =
        fs::temp_directory_path() / ("kelvara_startup_bench_" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const fs::path absolute = fs::absolute(file);
    fs::current_path(scratch);
    double published_ms = -1;
    const int code = kelvara_ide::ui::main(
        std::vector<std::string>{"KelvaraStudio", absolute.string()},
        {.after_open = [&](mw::MainWindow& window) {
            auto* poll = new QTimer(&window);
            poll->setInterval(1);
            QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, &published_ms] {
                mw::DocumentSession* doc = window.active_session();
                if (doc == nullptr || !doc->current_path()) return;
                const auto& snap = doc->controller().last_snapshot();
                if (!snap || snap->layout == nullptr) return;
                published_ms = ms_since_process_start();
                poll->stop();
                window.close();
            });
            poll->start();
        }});
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(scratch);
    if (code != 0 || published_ms < 0) return 1;
    std::printf("%.1f\n", published_ms);
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--studio-child") return run_studio_child(argv[2]);

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string file =
        argc > 2 ? argv[2] : std::string(KELVARA_SOURCE_DIR) + "/samples/lesson.md";
    const std::string self = fs::canonical("/proc/self/exe").string();

    std::vector<double> studio;
    std::vector<double> cli;
    for (int i = 0; i < runs; ++i) {
        std::string out;
        if (!run_capture({self, "--studio-child", file}, out)) {
            std::fprintf(stderr, "studio run %d failed\n", i + 1);
            return 1;
        }
        studio.push_back(std::stod(out));

        const auto start = Clock::now();
        std::string braille;
        if (!run_capture({KELVARA_CLI_PATH, "-f", file, "-p", "cn_current"}, braille) ||
            braille.empty()) {
            std::fprintf(stderr, "kelvara run %d failed\n", i + 1);
            return 1;
        }
        cli.push_back(ms_since(start));
    }
    const double s = median(studio);
    const double c = median(cli);
    std::printf("file: %s, %d run(s), medians\n", file.c_str(), runs);
    std::printf(
        "studio: process start to window with the file's braille: %8.1f ms (target %.0f ms: %s)\n",
        s, TARGET_MS, s <= TARGET_MS ? "met" : "MISSED");
    std::printf("kelvara: process start to translated output:            %8.1f ms\n", c);
    std::printf("ratio studio / kelvara: %.2f\n", c > 0 ? s / c : 0.0);
    return 0;
}
