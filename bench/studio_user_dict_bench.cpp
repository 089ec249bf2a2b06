// The personal dictionary's save after one added word, for dictionaries of
// growing size: the file is written once, loaded, one reading is added and
// the dictionary saved again (the re-read of the file, the merge and the
// atomic write), as the studio does after every accepted edit.
//
// Then the same save through the studio's background writer, as the window
// makes it: how long the request holds the calling (GUI) thread, when the
// write has ended, and the longest the event loop went without a turn
// meanwhile.
//
// usage: studio_user_dict_bench [entries ...] (default 50000 100000 400000)
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kelvara_ide/domain/user_dict.hpp"
#include "kelvara_ide/ui/workers/user_dict_saver.hpp"

namespace {

namespace fs = std::filesystem;
namespace user_dict = kelvara_ide::domain::user_dict;

// A distinct two-character Han surface for each number below 400 million.
std::string surface_of(std::size_t n) {
    const char32_t cps[] = {static_cast<char32_t>(0x4E00 + n % 20000),
                            static_cast<char32_t>(0x4E00 + (n / 20000) % 20000)};
    std::string out;
    for (const char32_t cp : cps) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {50000, 100000, 400000};
    const fs::path folder = fs::temp_directory_path() / "kelvara-user-dict-bench";
    fs::create_directories(folder);
    for (const std::size_t size : sizes) {
        const fs::path file = folder / "user_dict.json";
        fs::remove(file);
        user_dict::UserDict seed;
        for (std::size_t n = 0; n < size; ++n) {
            if (n % 3 == 0) {
                (void)seed.set_segments(surface_of(n), {surface_of(n)});
            } else {
                (void)seed.set_reading(surface_of(n), "yi1 er4");
            }
        }
        if (!user_dict::save_user_dict(seed, file)) {
            std::fprintf(stderr, "the first save failed\n");
            return 1;
        }
        auto start = kelvara_bench::Clock::now();
        user_dict::UserDict dict = user_dict::load_user_dict(file);
        const double load_ms = kelvara_bench::ms_since(start);
        (void)dict.set_reading(surface_of(size + 1), "san1 si4");
        start = kelvara_bench::Clock::now();
        const bool saved = user_dict::save_user_dict(dict, file);
        const double save_ms = kelvara_bench::ms_since(start);
        std::printf("%zu entries (%ju bytes): load %.1f ms, save after one added word %.1f ms%s\n",
                    dict.size(), static_cast<std::uintmax_t>(fs::file_size(file)), load_ms, save_ms,
                    saved ? "" : " (failed)");

        (void)dict.set_reading(surface_of(size + 2), "wu3 liu4");
        kelvara_ide::ui::workers::UserDictSaver saver(
            [&file](user_dict::UserDict& d, std::string* reason) {
                return user_dict::save_user_dict(d, file, reason);
            },
            [&dict] { return dict; },
            // What the window's dictionary flow does with the outcome, on
            // the GUI thread: take in the file's merge.
            [&dict](kelvara_ide::ui::workers::UserDictSaveOutcome& outcome) {
                if (outcome.saved) {
                    dict = user_dict::rebase_after_save(outcome.sent, std::move(outcome.written),
                                                        dict);
                }
            });
        QEventLoop loop;
        bool ended = false;
        QObject::connect(&saver, &kelvara_ide::ui::workers::UserDictSaver::idle, [&] {
            ended = true;
            loop.quit();
        });
        // A timer at every turn of the loop: the gaps between its ticks are
        // how long the loop was held.
        QTimer ticker;
        auto last_tick = kelvara_bench::Clock::now();
        double longest_gap_ms = 0;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest_gap_ms = std::max(longest_gap_ms, kelvara_bench::ms_since(last_tick));
            last_tick = kelvara_bench::Clock::now();
        });
        ticker.start(0);
        start = kelvara_bench::Clock::now();
        saver.request_save();
        const double request_ms = kelvara_bench::ms_since(start);
        last_tick = kelvara_bench::Clock::now();
        if (saver.pending()) loop.exec();
        const double written_ms = kelvara_bench::ms_since(start);
        ticker.stop();
        std::printf(
            "  in the background: the request holds the caller %.1f ms, written after %.1f ms, "
            "the event loop held at most %.1f ms%s\n",
            request_ms, written_ms, longest_gap_ms, ended ? "" : " (not ended)");
    }
    fs::remove_all(folder);
    return 0;
}
