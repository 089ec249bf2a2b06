// How the studio copes with large documents: the sample lesson, a book of
// about 300 pages of Markdown and a plain text of 20 MiB of Chinese, each
// opened through the studio's own start-up in a fresh process of its own.
// Per document it prints
//   - open: process start to the first braille shown in the braille pane;
//   - compiled: process start to the whole document compiled and published;
//   - peak memory: VmHWM of the process at the end, and once the opened
//     document has compiled and its panes have settled (before any edit);
//   - stall: the longest gap of a 2 ms heartbeat timer on the GUI thread
//     while a few edits are typed into the source pane and their braille
//     is published (the studio must stay responsive: budget 50 ms);
//   - open stall: the same while the opened document compiles and its
//     first braille and rows fill the panes, and for half a second after;
//   - first selection: the GUI thread's time for the first selection after
//     the open (a stretch in the middle of the text, published on the
//     selection bus as a click in another pane would), which the source
//     pane maps to its raw text and paints;
//   - first caret in the braille: the GUI thread's time to take the focus
//     into the braille pane and put its caret on a row in the middle, and
//     the longest heartbeat gap until the pane names the row's source line;
//   - republish: per edit, from the last key to the new braille shown,
//     minus the debounce (the studio's own wait);
//   - tab close: the GUI thread's time to close the document's tab after
//     the edits, its panes and session freed;
//   - for a project file (the 20 MiB text as a ".kvr"): the GUI thread's
//     time in File -> Save after the edits, the longest heartbeat gap until
//     the save has landed, and the time until it has.
// The inputs are generated from a fixed seed: paragraphs of varied common
// hanzi, so that no two paragraphs are alike and the block cache has real
// work.
//
// For each input the command line reads too (not the project file), the
// `kelvara` binary translates the same file in the same run, on every core
// and pinned to one, and the studio's whole compile is printed against it as
// a ratio; "lesson" is samples/lesson.md repeated to 20 MiB; "lines" is a
// plain text of a million short lines (a paragraph each: a million leaves).
//
// `studio_large_doc_bench [which] [edits]`: which is "all" (default),
// "sample", "book", "big", "lesson", "lines" or "project"; edits defaults to 5. `--write DIR`
// writes the generated inputs there and `--child FILE EDITS` measures one file, for a run under a
// profiler (KELVARA_BENCH_STALLS=1 names each stall over the budget: see tracing_stalls).
#include <time.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench_support.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "kelvara_ide/ui/start.hpp"

namespace {

namespace fs = std::filesystem;
namespace mw = kelvara_ide::ui::main_window;
using kelvara_ide::ui::panes::builtin::SourcePane;
using namespace kelvara_bench;

constexpr int HEARTBEAT_MS = 2;
constexpr double STALL_BUDGET_MS = 50.0;
constexpr int KEY_GAP_MS = 40;
constexpr int KEYS_PER_EDIT = 3;
constexpr std::uint64_t BOOK_SEED = 0x6b656c76;
constexpr std::uint64_t BIG_SEED = 0x61726131;
constexpr std::uint64_t LINES_SEED = 0x6c696e65;
constexpr std::size_t BIG_BYTES = std::size_t{20} << 20;
constexpr std::size_t SHORT_LINES = 1000000;

// Common hanzi, in no particular order; sentences are drawn from them.
constexpr const char* HANZI =
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也"
    "能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实"
    "加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样"
    "与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情"
    "者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级"
    "少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处理府研质"
    "江河湖海城市春夏秋冬风雨雪花草树木鸟鱼书画诗歌茶饭菜米面桥船车站街楼窗门灯火石林田园";

// A small deterministic generator (the same numbers on every machine).
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

  private:
    std::uint64_t state_;
};

std::vector<std::string> hanzi_table() {
    std::vector<std::string> out;
    for (const char32_t cp : kelvara::core::to_u32(HANZI)) {
        out.push_back(kelvara::core::to_utf8(cp));
    }
    return out;
}

// One paragraph of 2 to 7 sentences of 4 to 19 hanzi, with the odd number.
std::string paragraph(Rng& rng, const std::vector<std::string>& hanzi) {
    std::string out;
    const std::size_t sentences = 2 + rng.below(6);
    for (std::size_t s = 0; s < sentences; ++s) {
        const std::size_t chars = 4 + rng.below(16);
        for (std::size_t c = 0; c < chars; ++c) {
            if (c == chars / 2 && rng.below(4) == 0) out += "，";
            out += hanzi[rng.below(hanzi.size())];
        }
        if (rng.below(10) == 0) out += std::to_string(1900 + rng.below(125)) + "年";
        out += rng.below(8) == 0 ? "？" : "。";
    }
    return out;
}

// A Markdown book of about `pages` pages of 1200 characters: chapters,
// sections, paragraphs and now and then a list.
std::string make_book(std::size_t pages, std::uint64_t seed) {
    Rng rng(seed);
    const auto hanzi = hanzi_table();
    std::string out;
    std::size_t chars = 0;
    std::size_t chapter = 0;
    const std::size_t target = pages * 1200;
    while (chars < target) {
        out += "# 第" + std::to_string(++chapter) + "章\n\n";
        for (std::size_t section = 1; section <= 4 && chars < target; ++section) {
            out += "## 第" + std::to_string(section) + "节\n\n";
            for (std::size_t p = 0; p < 6; ++p) {
                const std::string text = paragraph(rng, hanzi);
                chars += kelvara::core::cp_length(text);
                out += text + "\n\n";
            }
            if (rng.below(3) == 0) {
                for (std::size_t item = 0; item < 3; ++item) {
                    out += "- " + paragraph(rng, hanzi) + "\n";
                }
                out += "\n";
            }
        }
    }
    return out;
}

// A plain text of at least `bytes` bytes, paragraphs separated by blank lines.
std::string make_big_text(std::size_t bytes, std::uint64_t seed) {
    Rng rng(seed);
    const auto hanzi = hanzi_table();
    std::string out;
    out.reserve(bytes + 4096);
    while (out.size() < bytes) {
        out += paragraph(rng, hanzi);
        out += "\n\n";
    }
    return out;
}

// A plain text of `lines` lines of 2 to 9 hanzi, each ended by one line feed.
std::string make_short_lines(std::size_t lines, std::uint64_t seed) {
    Rng rng(seed);
    const auto hanzi = hanzi_table();
    std::string out;
    out.reserve(lines * 20);
    for (std::size_t line = 0; line < lines; ++line) {
        const std::size_t chars = 2 + rng.below(8);
        for (std::size_t c = 0; c < chars; ++c) out += hanzi[rng.below(hanzi.size())];
        out += '\n';
    }
    return out;
}

// Milliseconds since this process started (clock-tick resolution).
double ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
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

// A field of this process's status in KiB ("VmHWM:", "VmRSS:"), -1 if absent.
long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    }
    return -1;
}

// VmHWM of this process in KiB.
long vm_hwm_kib() { return status_kib("VmHWM:"); }

// VmRSS of this process in KiB.
long rss_kib() { return status_kib("VmRSS:"); }

// With KELVARA_BENCH_PHASES set, the child tells on stderr where its memory
// went: resident and peak at the end of each phase, and at every beat that
// raised the peak by more than PHASE_TRACE_KIB, with how far the panes are
// filled. A peak rise that the resident size does not keep is a transient.
// KELVARA_BENCH_NOSELECT leaves the selection out (to tell its share from
// the rest of the settling), KELVARA_BENCH_STOP closes the tab once the open
// has settled (a heap profile of the open alone).
constexpr long PHASE_TRACE_KIB = 4096;

bool tracing_phases() { return std::getenv("KELVARA_BENCH_PHASES") != nullptr; }

void phase_mark(const char* what) {
    if (!tracing_phases()) return;
    // With the monotonic clock's seconds, to find the phase in a profile
    // recorded on that clock (perf record -k CLOCK_MONOTONIC).
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "phase %-12s rss %7ld hwm %7ld at %ld.%06ld\n", what, rss_kib(),
                 vm_hwm_kib(), static_cast<long>(now.tv_sec), now.tv_nsec / 1000);
}

// With KELVARA_BENCH_STALLS set, the child tells on stderr of every
// heartbeat gap over the budget: its phase, where the GUI thread's time in it
// went (on a CPU, runnable but waiting for one, or asleep: blocked on a lock,
// a wait or the kernel) from /proc/thread-self/schedstat, and the monotonic
// time it ended at (perf record -k CLOCK_MONOTONIC).
bool tracing_stalls() { return std::getenv("KELVARA_BENCH_STALLS") != nullptr; }

// The gap from which a traced stall is told: KELVARA_BENCH_STALL_MS when set
// (to find what the shorter gaps are made of), else the budget.
double traced_stall_ms() {
    const char* value = std::getenv("KELVARA_BENCH_STALL_MS");
    const double ms = value != nullptr ? std::atof(value) : 0.0;
    return ms > 0 ? ms : STALL_BUDGET_MS;
}

// With KELVARA_BENCH_EARLY set, the first edit is typed (as key presses) as
// soon as the source pane shows the opened text, while a long text is still
// coming into it, instead of after the compile has settled.
bool early_edit() { return std::getenv("KELVARA_BENCH_EARLY") != nullptr; }

// The calling thread's nanoseconds on a CPU and waiting for one.
struct SchedTimes {
    double on_cpu_ns = 0;
    double runnable_ns = 0;
};

SchedTimes sched_times() {
    std::ifstream in("/proc/thread-self/schedstat");
    SchedTimes t;
    in >> t.on_cpu_ns >> t.runnable_ns;
    return t;
}

const char* phase_name(int phase) {
    static constexpr const char* NAMES[] = {"opening", "settling", "describing", "typing",
                                            "waiting", "saving",   "done"};
    return phase >= 0 && phase < 7 ? NAMES[phase] : "?";
}

void report_stall(double gap_ms, int phase, int edit, const SchedTimes& before,
                  const SchedTimes& after) {
    const double on_cpu = (after.on_cpu_ns - before.on_cpu_ns) / 1e6;
    const double runnable = (after.runnable_ns - before.runnable_ns) / 1e6;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr,
                 "stall %6.1f ms %-10s edit %d: on cpu %6.1f, waiting for a cpu %6.1f, asleep "
                 "%6.1f, ended at %ld.%06ld\n",
                 gap_ms, phase_name(phase), edit, on_cpu, runnable,
                 std::max(0.0, gap_ms - on_cpu - runnable), static_cast<long>(now.tv_sec),
                 now.tv_nsec / 1000);
}

// What one child measures.
struct Figures {
    double open_ms = -1;
    double compiled_ms = -1;
    double stall_ms = 0;
    double open_stall_ms = 0;
    double select_ms = -1;
    // The GUI thread's time to take the focus into the braille pane and put
    // its caret on a row in the middle (a click there), and the longest
    // heartbeat gap until the pane names that row's source line.
    double caret_ms = -1;
    double caret_stall_ms = -1;
    double close_ms = -1;
    double save_ms = -1;
    double save_stall_ms = -1;
    double save_landed_ms = -1;
    // VmHWM in KiB before the first edit: what the open itself needed.
    long open_hwm_kib = -1;
    std::vector<double> republish_ms;
};

// The phases of the child's heartbeat.
enum class Phase { opening, settling, describing, typing, waiting, saving, done };

int run_child(const std::string& file, int edits) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path scratch =
        fs::temp_directory_path() / ("kelvara_large_doc_bench_" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const fs::path absolute = fs::absolute(file);
    fs::current_path(scratch);
    // Nobody answers a dialog here.
    kelvara_ide::ui::dialogs::set_fallback_prompt_service(
        std::make_shared<kelvara_ide::ui::dialogs::HeadlessPromptService>());
    Figures figures;
    bool failed = false;
    // The studio reuses this application. Its braille pane is watched from
    // the moment it exists, before the file is opened: the start opens the
    // file before it hands the window over.
    int argc = 1;
    char name[] = "KelvaraStudio";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QTimer finder;
    finder.setInterval(1);
    QObject::connect(&finder, &QTimer::timeout, &finder, [&figures, &finder] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (auto* pane : top->findChildren<QPlainTextEdit*>(QStringLiteral("BraillePane"))) {
                finder.stop();
                QObject::connect(pane, &QPlainTextEdit::textChanged, pane, [&figures, pane] {
                    if (figures.open_ms < 0 && pane->document()->characterCount() > 1) {
                        figures.open_ms = ms_since_process_start();
                    }
                });
                return;
            }
        }
    });
    finder.start();
    const int code = kelvara_ide::ui::main(
        std::vector<std::string>{"KelvaraStudio", absolute.string()},
        {.after_open = [&](mw::MainWindow& window) {
            // The braille panes already built (the start's untitled tab the
            // file opens into) are watched from the start: during the open a
            // busy event loop runs posted events before timers.
            for (auto* pane : window.findChildren<QPlainTextEdit*>(QStringLiteral("BraillePane"))) {
                QObject::connect(pane, &QPlainTextEdit::textChanged, pane, [&figures, pane] {
                    if (figures.open_ms < 0 && pane->document()->characterCount() > 1) {
                        figures.open_ms = ms_since_process_start();
                    }
                });
            }
            auto* beat = new QTimer(&window);
            beat->setTimerType(Qt::PreciseTimer);
            beat->setInterval(HEARTBEAT_MS);
            struct State {
                Phase phase = Phase::opening;
                Clock::time_point last_beat = Clock::now();
                Clock::time_point phase_start = Clock::now();
                Clock::time_point last_key;
                Clock::time_point save_start;
                // When the braille pane last took new text.
                Clock::time_point braille_changed;
                const void* snapshot_before = nullptr;
                int edit = 0;
                int keys = 0;
                bool watching = false;
                SchedTimes sched;
            };
            auto state = std::make_shared<State>();
            const auto start_typing =
                [edits](QPlainTextEdit* source_edit,
                        kelvara_ide::ui::controllers::ProjectController& controller,
                        State& typing) {
                    typing.phase = Phase::typing;
                    typing.keys = 0;
                    typing.snapshot_before = controller.last_snapshot().get();
                    // The edits land spread over the text, each in its own block.
                    QTextCursor cursor = source_edit->textCursor();
                    const int length = source_edit->document()->characterCount() - 1;
                    const int at = static_cast<int>(static_cast<long long>(length) *
                                                    (2 * typing.edit + 1) / (2 * edits));
                    cursor.setPosition(std::max(0, at));
                    cursor.movePosition(QTextCursor::EndOfBlock);
                    source_edit->setTextCursor(cursor);
                };
            QObject::connect(beat, &QTimer::timeout, &window, [&, beat, state, start_typing] {
                const auto now = Clock::now();
                const double gap =
                    std::chrono::duration<double, std::milli>(now - state->last_beat).count();
                state->last_beat = now;
                if (tracing_stalls()) {
                    const SchedTimes times = sched_times();
                    if (gap > traced_stall_ms()) {
                        report_stall(gap, static_cast<int>(state->phase), state->edit, state->sched,
                                     times);
                    }
                    state->sched = times;
                }
                if (state->phase == Phase::typing || state->phase == Phase::waiting) {
                    figures.stall_ms = std::max(figures.stall_ms, gap);
                } else if (state->phase == Phase::saving) {
                    figures.save_stall_ms = std::max(figures.save_stall_ms, gap);
                } else if (state->phase == Phase::describing) {
                    figures.caret_stall_ms = std::max(figures.caret_stall_ms, gap);
                } else if (state->edit == 0 &&
                           (state->phase == Phase::opening || state->phase == Phase::settling)) {
                    figures.open_stall_ms = std::max(figures.open_stall_ms, gap);
                }
                const auto since = [&](Clock::time_point t) {
                    return std::chrono::duration<double, std::milli>(now - t).count();
                };
                if (since(state->phase_start) > 300000.0) {
                    failed = true;
                    beat->stop();
                    QCoreApplication::exit(0);
                    return;
                }
                mw::DocumentSession* doc = window.active_session();
                if (doc == nullptr || !doc->current_path()) return;
                auto& controller = doc->controller();
                const auto braille = doc->panes().find("braille");
                const auto source = doc->panes().find("source");
                if (braille == doc->panes().end() || source == doc->panes().end()) return;
                auto* braille_edit = qobject_cast<QPlainTextEdit*>(braille->second);
                auto* source_edit = qobject_cast<QPlainTextEdit*>(source->second);
                if (braille_edit == nullptr || source_edit == nullptr) return;
                if (tracing_phases()) {
                    static long shown_hwm = 0;
                    const long h = vm_hwm_kib();
                    if (h > shown_hwm + PHASE_TRACE_KIB) {
                        shown_hwm = h;
                        std::fprintf(
                            stderr,
                            "  beat phase %d edit %d hwm %ld rss %ld braille %d source %d chars\n",
                            static_cast<int>(state->phase), state->edit, h, rss_kib(),
                            braille_edit->document()->characterCount(),
                            source_edit->document()->characterCount());
                    }
                }
                if (!state->watching) {
                    // The first braille, and an edit's, is taken when the
                    // pane gets it, not at the next beat: a busy event loop
                    // runs posted events before timers, and on a loaded
                    // machine the beat itself waits for a CPU.
                    state->watching = true;
                    QObject::connect(braille_edit, &QPlainTextEdit::textChanged, braille_edit,
                                     [&figures, braille_edit, state] {
                                         state->braille_changed = Clock::now();
                                         if (figures.open_ms < 0 &&
                                             braille_edit->document()->characterCount() > 1) {
                                             figures.open_ms = ms_since_process_start();
                                         }
                                     });
                }
                switch (state->phase) {
                    case Phase::opening:
                        if (figures.open_ms < 0 && braille_edit->document()->characterCount() > 1) {
                            figures.open_ms = ms_since_process_start();
                        }
                        if (early_edit() && state->edit == 0 && state->keys == 0 &&
                            source_edit->document()->characterCount() > 1) {
                            // The first edit as soon as the source shows,
                            // while a long one is still coming in.
                            auto* pane = qobject_cast<SourcePane*>(source_edit);
                            std::fprintf(
                                stderr, "early edit: the source pane %s\n",
                                pane != nullptr && pane->filling() ? "is filling" : "has filled");
                            source_edit->setFocus(Qt::MouseFocusReason);
                            start_typing(source_edit, controller, *state);
                            state->last_key = now - std::chrono::milliseconds(KEY_GAP_MS);
                            state->last_beat = Clock::now();
                            if (tracing_stalls()) state->sched = sched_times();
                            return;
                        }
                        if (figures.open_ms >= 0 && !controller.is_busy() &&
                            controller.last_snapshot() != nullptr) {
                            figures.compiled_ms = ms_since_process_start();
                            phase_mark("compiled");
                            state->phase = Phase::settling;
                            state->phase_start = now;
                        }
                        return;
                    case Phase::settling:
                        // Whatever the open left to the event loop runs out first.
                        if (since(state->phase_start) < 500.0) return;
                        if (figures.select_ms < 0 &&
                            std::getenv("KELVARA_BENCH_NOSELECT") != nullptr) {
                            figures.select_ms = 0;
                            phase_mark("settled");
                            state->phase_start = now;
                            return;
                        }
                        if (figures.select_ms < 0) {
                            phase_mark("settled");
                            const auto text_length = static_cast<std::int64_t>(
                                controller.last_snapshot()->doc_text_size());
                            const auto at = text_length / 6;  // bytes of hanzi: about the middle
                            const auto started = Clock::now();
                            doc->selection_bus().emit_from_source_span(
                                kelvara::core::Span(at, at + 2));
                            figures.select_ms =
                                std::chrono::duration<double, std::milli>(Clock::now() - started)
                                    .count();
                            state->last_beat = Clock::now();
                            if (tracing_stalls()) state->sched = sched_times();
                            state->phase_start = state->last_beat;
                            phase_mark("selected");
                            return;
                        }
                        if (figures.caret_ms < 0 &&
                            std::getenv("KELVARA_BENCH_NOSELECT") == nullptr) {
                            // A click on a row in the middle of the braille.
                            window.activateWindow();
                            const auto started = Clock::now();
                            braille_edit->setFocus(Qt::MouseFocusReason);
                            QTextCursor caret = braille_edit->textCursor();
                            caret.setPosition((braille_edit->document()->characterCount() - 1) / 2);
                            braille_edit->setTextCursor(caret);
                            figures.caret_ms =
                                std::chrono::duration<double, std::milli>(Clock::now() - started)
                                    .count();
                            figures.caret_stall_ms = 0;
                            state->phase = Phase::describing;
                            state->last_beat = Clock::now();
                            if (tracing_stalls()) state->sched = sched_times();
                            state->phase_start = state->last_beat;
                            return;
                        }
                        phase_mark(state->edit == 0 ? "before-edits" : "after-edit");
                        if (state->edit == 0 && figures.open_hwm_kib < 0) {
                            figures.open_hwm_kib = vm_hwm_kib();
                        }
                        if (state->edit >= edits && figures.save_ms < 0 &&
                            controller.current_format() == kelvara_ide::domain::FORMAT_KVR &&
                            std::getenv("KELVARA_BENCH_STOP") == nullptr) {
                            // The edited project saved in place, as Ctrl+S does.
                            state->phase = Phase::saving;
                            figures.save_stall_ms = 0;
                            state->save_start = Clock::now();
                            window.window_actions().save_action->trigger();
                            state->last_beat = Clock::now();
                            if (tracing_stalls()) state->sched = sched_times();
                            figures.save_ms = std::chrono::duration<double, std::milli>(
                                                  state->last_beat - state->save_start)
                                                  .count();
                            return;
                        }
                        if (state->edit >= edits || std::getenv("KELVARA_BENCH_STOP") != nullptr) {
                            // The edited document is taken as saved, so that
                            // its tab closes without the window's question.
                            state->phase = Phase::done;
                            controller.mark_clean();
                            const auto closing = Clock::now();
                            QTabWidget* tabs = window.tab_widget();
                            Q_EMIT tabs->tabCloseRequested(tabs->currentIndex());
                            // The closed tab's widgets and session go on the
                            // next turns of the event loop.
                            for (int i = 0; i < 3; ++i) {
                                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                                QCoreApplication::processEvents();
                            }
                            figures.close_ms =
                                std::chrono::duration<double, std::milli>(Clock::now() - closing)
                                    .count();
                            beat->stop();
                            QCoreApplication::exit(0);
                            return;
                        }
                        start_typing(source_edit, controller, *state);
                        state->last_key = now - std::chrono::milliseconds(KEY_GAP_MS);
                        return;
                    case Phase::describing:
                        // Until the pane names the caret's source line (a
                        // long source's map is made beside the GUI thread).
                        if (braille_edit->accessibleDescription().isEmpty() &&
                            since(state->phase_start) < 10000.0) {
                            return;
                        }
                        if (braille_edit->accessibleDescription().isEmpty()) {
                            figures.caret_stall_ms = -1;
                        }
                        phase_mark("described");
                        source_edit->setFocus(Qt::MouseFocusReason);
                        state->phase = Phase::settling;
                        state->phase_start = now;
                        state->last_beat = Clock::now();
                        if (tracing_stalls()) state->sched = sched_times();
                        return;
                    case Phase::typing:
                        if (since(state->last_key) < KEY_GAP_MS) return;
                        if (early_edit()) {
                            // Typed as keys, the way a user's reach the pane.
                            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier,
                                            QStringLiteral("改"));
                            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier,
                                              QStringLiteral("改"));
                            QCoreApplication::sendEvent(source_edit, &press);
                            QCoreApplication::sendEvent(source_edit, &release);
                        } else {
                            source_edit->textCursor().insertText(QStringLiteral("改"));
                        }
                        state->last_key = Clock::now();
                        if (++state->keys == KEYS_PER_EDIT) state->phase = Phase::waiting;
                        return;
                    case Phase::waiting:
                        if (controller.is_busy() ||
                            controller.last_snapshot().get() == state->snapshot_before) {
                            return;
                        }
                        {
                            // An edit whose braille came out the same is
                            // taken at this beat.
                            const auto shown = state->braille_changed > state->last_key
                                                   ? state->braille_changed
                                                   : now;
                            figures.republish_ms.push_back(
                                std::chrono::duration<double, std::milli>(shown - state->last_key)
                                    .count() -
                                kelvara_ide::ui::compile::DEFAULT_DEBOUNCE_MS);
                        }
                        ++state->edit;
                        state->phase = Phase::settling;
                        state->phase_start = now;
                        return;
                    case Phase::saving:
                        if (controller.is_dirty()) return;
                        figures.save_landed_ms = since(state->save_start);
                        state->phase = Phase::settling;
                        state->phase_start = now;
                        return;
                    case Phase::done:
                        return;
                }
            });
            beat->start();
        }});
    const long hwm = vm_hwm_kib();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(scratch);
    if (code != 0 || failed || figures.open_ms < 0) return 1;
    std::printf("%.1f %.1f %ld %ld %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f", figures.open_ms,
                figures.compiled_ms, figures.open_hwm_kib, hwm, figures.stall_ms,
                figures.open_stall_ms, figures.select_ms, figures.caret_ms, figures.caret_stall_ms,
                figures.close_ms, figures.save_ms, figures.save_stall_ms, figures.save_landed_ms);
    for (const double r : figures.republish_ms) std::printf(" %.1f", r);
    std::printf("\n");
    return 0;
}

// `unit` repeated until the text holds at least `bytes` bytes.
std::string repeat_to_bytes(const std::string& unit, std::size_t bytes) {
    std::string out;
    if (unit.empty()) return out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

// Milliseconds the command line takes to translate `file` to Unicode braille
// on the studio's default profile (the output read and dropped), pinned to
// core 0 when `one_core`; -1 when it failed.
double cli_ms(const fs::path& file, bool one_core) {
    std::vector<std::string> argv;
    if (one_core) argv = {"taskset", "-c", "0"};
    for (const char* a : {KELVARA_CLI_PATH, "-f"}) argv.emplace_back(a);
    argv.push_back(file.string());
    argv.emplace_back("-p");
    argv.emplace_back(kelvara_ide::domain::project::DEFAULT_PROFILE);
    std::string braille;
    const auto start = Clock::now();
    if (!run_capture(argv, braille) || braille.empty()) return -1;
    return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        return run_child(argv[2], std::max(1, std::atoi(argv[3])));
    }
    if (argc == 3 && std::string(argv[1]) == "--write") {
        // The inputs alone, for a profiler run of `--child FILE EDITS`.
        const fs::path out(argv[2]);
        std::error_code made;
        fs::create_directories(out, made);
        std::ofstream book(out / "book.md", std::ios::binary);
        book << make_book(300, BOOK_SEED);
        std::ofstream big(out / "big.txt", std::ios::binary);
        big << make_big_text(BIG_BYTES, BIG_SEED);
        std::ofstream lines(out / "lines.txt", std::ios::binary);
        lines << make_short_lines(SHORT_LINES, LINES_SEED);
        book.close();
        big.close();
        lines.close();
        if (!book || !big || !lines) {
            std::fprintf(stderr, "cannot write the inputs to %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    const std::string which = argc > 1 ? argv[1] : "all";
    const int edits = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path folder =
        fs::temp_directory_path() / ("kelvara_large_doc_inputs_" + std::to_string(getpid()));
    fs::create_directories(folder);

    struct Case {
        std::string name;
        fs::path file;
        // Whether the command line reads the file too.
        bool cli = true;
    };
    std::vector<Case> cases;
    if (which == "all" || which == "sample") {
        cases.push_back({"sample", fs::path(KELVARA_SOURCE_DIR) / "samples" / "lesson.md"});
    }
    if (which == "all" || which == "book") {
        const fs::path path = folder / "book.md";
        std::ofstream(path, std::ios::binary) << make_book(300, BOOK_SEED);
        cases.push_back({"book (300 pages)", path});
    }
    if (which == "all" || which == "big") {
        const fs::path path = folder / "big.txt";
        std::ofstream(path, std::ios::binary) << make_big_text(BIG_BYTES, BIG_SEED);
        cases.push_back({"text (20 MiB)", path});
    }
    if (which == "all" || which == "lesson") {
        const fs::path path = folder / "lesson.md";
        std::ofstream(path, std::ios::binary) << repeat_to_bytes(
            read_file((fs::path(KELVARA_SOURCE_DIR) / "samples" / "lesson.md").string()),
            BIG_BYTES);
        cases.push_back({"lesson repeated (20 MiB)", path});
    }
    if (which == "all" || which == "lines") {
        const fs::path path = folder / "lines.txt";
        std::ofstream(path, std::ios::binary) << make_short_lines(SHORT_LINES, LINES_SEED);
        cases.push_back({"a million short lines", path});
    }
    if (which == "all" || which == "project") {
        const fs::path path = folder / "big.kvr";
        kelvara_ide::domain::project::Project project;
        project.source_text = make_big_text(BIG_BYTES, BIG_SEED);
        kelvara_ide::domain::project::save_project(project, path);
        cases.push_back({"project (the 20 MiB text)", path, false});
    }
    int status = 0;
    for (const auto& c : cases) {
        std::string out;
        std::error_code ec;
        const auto bytes = fs::file_size(c.file, ec);
        if (!run_capture({self, "--child", c.file.string(), std::to_string(edits)}, out)) {
            std::printf("%s: the studio run failed\n", c.name.c_str());
            status = 1;
            continue;
        }
        std::istringstream in(out);
        double open_ms = 0, compiled_ms = 0, stall_ms = 0, open_stall_ms = 0, select_ms = 0;
        double caret_ms = 0, caret_stall_ms = 0;
        double close_ms = 0, save_ms = 0, save_stall_ms = 0, save_landed_ms = 0;
        long open_hwm = 0;
        long hwm = 0;
        in >> open_ms >> compiled_ms >> open_hwm >> hwm >> stall_ms >> open_stall_ms >> select_ms >>
            caret_ms >> caret_stall_ms >> close_ms >> save_ms >> save_stall_ms >> save_landed_ms;
        std::vector<double> republish;
        for (double r; in >> r;) republish.push_back(r);
        std::printf("%s, %ju bytes:\n", c.name.c_str(), static_cast<std::uintmax_t>(bytes));
        std::printf("  open (first braille shown): %9.1f ms\n", open_ms);
        std::printf("  whole document compiled:    %9.1f ms\n", compiled_ms);
        std::printf("  peak memory, open (VmHWM):  %9.1f MiB\n",
                    static_cast<double>(open_hwm) / 1024);
        std::printf("  peak memory (VmHWM):        %9.1f MiB\n", static_cast<double>(hwm) / 1024);
        std::printf("  longest GUI stall, edits:   %9.1f ms (budget %.0f ms: %s)\n", stall_ms,
                    STALL_BUDGET_MS, stall_ms <= STALL_BUDGET_MS ? "met" : "MISSED");
        std::printf("  longest GUI stall, open:    %9.1f ms (budget %.0f ms: %s)\n", open_stall_ms,
                    STALL_BUDGET_MS, open_stall_ms <= STALL_BUDGET_MS ? "met" : "MISSED");
        std::printf("  first selection mapped:     %9.1f ms (budget %.0f ms: %s)\n", select_ms,
                    STALL_BUDGET_MS, select_ms <= STALL_BUDGET_MS ? "met" : "MISSED");
        std::printf("  first caret in the braille: %9.1f ms (budget %.0f ms: %s)\n", caret_ms,
                    STALL_BUDGET_MS, caret_ms <= STALL_BUDGET_MS ? "met" : "MISSED");
        if (caret_stall_ms >= 0) {
            std::printf("  longest GUI stall, row named:%8.1f ms\n", caret_stall_ms);
        } else {
            std::printf("  row named:                  never\n");
        }
        std::printf("  tab closed after the edits: %9.1f ms\n", close_ms);
        if (save_ms >= 0) {
            std::printf("  Save, GUI thread:           %9.1f ms (budget %.0f ms: %s)\n", save_ms,
                        STALL_BUDGET_MS, save_ms <= STALL_BUDGET_MS ? "met" : "MISSED");
            std::printf("  longest GUI stall, saving:  %9.1f ms\n", save_stall_ms);
            std::printf("  Save landed after:          %9.1f ms\n", save_landed_ms);
        }
        std::printf("  republish after the debounce, per edit (ms):");
        for (const double r : republish) std::printf(" %.1f", r);
        std::printf("\n");
        if (c.cli) {
            const double all_cores = cli_ms(c.file, false);
            const double one_core = cli_ms(c.file, true);
            const auto ratio = [compiled_ms](double cli) {
                return cli > 0 ? compiled_ms / cli : 0.0;
            };
            std::printf("  kelvara, every core:        %9.1f ms (studio / kelvara: %.2f)\n",
                        all_cores, ratio(all_cores));
            std::printf("  kelvara, one core:          %9.1f ms (studio / kelvara: %.2f)\n",
                        one_core, ratio(one_core));
        }
    }
    fs::remove_all(folder);
    return status;
}
