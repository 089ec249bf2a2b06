// The warnings pane of a large book: 5,000 warnings (a 500-page book's
// worth) handed to the pane the way each published snapshot hands them in.
// Prints, in milliseconds of GUI-thread time:
//   fill     the first list of an empty pane;
//   resort   a snapshot after an edit near the start: every later span moved
//            by one and a few levels changed, so every row is rebuilt and
//            sorted again;
//   same     a snapshot equal to the last one (nothing is rebuilt);
//   layout   the view's deferred item layout after a rebuild, run by the
//            event loop.
// The budget for each is one frame, 16 ms.
//
// `studio_warnings_pane_bench [warnings] [rounds]` (defaults 5000 and 10);
// the figures are the median and the worst of the rounds.
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"

namespace {

using kelvara::core::Span;
using kelvara::core::Warning;
using kelvara::core::WarningLevel;

// A book's mix: mostly uncertain readings, some unknown marks, a few errors,
// and codes without a description (the technical text).
std::vector<Warning> book_warnings(std::size_t count, std::int64_t shift_from, int round) {
    static const char* const SURFACES[] = {"行", "长", "重", "还", "乐", "☃", "得", "ab"};
    std::vector<Warning> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Warning w;
        const std::size_t pick = i % 10;
        w.code = pick < 6   ? "LOW_CONFIDENCE_PINYIN"
                 : pick < 8 ? "UNKNOWN_PUNCT"
                 : pick < 9 ? "MATH_BLOCK_PARSE_FAILED"
                            : "PLUGIN_CODE_" + std::to_string(i % 7);
        w.level =
            pick < 8 ? WarningLevel::warn : (pick < 9 ? WarningLevel::error : WarningLevel::info);
        // The edit changes a few levels, so the order changes too.
        if (round > 0 && i % 97 == static_cast<std::size_t>(round % 97))
            w.level = WarningLevel::error;
        w.message = "uncertain reading; candidates chosen by the dictionary";
        w.surface = SURFACES[i % 8];
        std::int64_t start = static_cast<std::int64_t>(i) * 240;
        if (start >= shift_from) start += round;
        w.span = Span(start, start + 1);
        w.candidates = {"xing2", "hang2"};
        w.source = "frontend.zh";
        out.push_back(std::move(w));
    }
    return out;
}

struct Figures {
    std::vector<double> ms;
    void add(double value) { ms.push_back(value); }
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0.0 : ms[ms.size() / 2];
    }
    double worst() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }
};

double time_ms(const auto& run) {
    QElapsedTimer timer;
    timer.start();
    run();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    namespace i18n = kelvara_ide::i18n;
    i18n::discover_builtin_translators();
    i18n::set_locale("en_US");

    Figures fill, resort, same, layout;
    for (int r = 0; r < rounds; ++r) {
        kelvara_ide::ui::panes::builtin::WarningsPane pane;
        pane.resize(800, 300);
        pane.show();
        QApplication::processEvents();
        auto first = book_warnings(count, 0, 0);
        fill.add(time_ms([&] { pane.set_warnings(first); }));
        layout.add(time_ms([&] { QApplication::processEvents(); }));
        // An edit a tenth of the way in: later spans move by one.
        auto edited = book_warnings(count, static_cast<std::int64_t>(count) * 24, r + 1);
        pane.list_widget()->setCurrentRow(static_cast<int>(count / 2));
        resort.add(time_ms([&] { pane.set_warnings(edited); }));
        layout.add(time_ms([&] { QApplication::processEvents(); }));
        auto again = edited;
        same.add(time_ms([&] { pane.set_warnings(again); }));
        if (pane.list_widget()->count() != static_cast<int>(count)) {
            std::fprintf(stderr, "the pane shows %d rows, not %zu\n", pane.list_widget()->count(),
                         count);
            return 1;
        }
    }
    std::printf("warnings: %zu, rounds: %d (median / worst, ms)\n", count, rounds);
    std::printf("fill    %8.2f / %8.2f\n", fill.median(), fill.worst());
    std::printf("resort  %8.2f / %8.2f\n", resort.median(), resort.worst());
    std::printf("same    %8.2f / %8.2f\n", same.median(), same.worst());
    std::printf("layout  %8.2f / %8.2f\n", layout.median(), layout.worst());
    return 0;
}
