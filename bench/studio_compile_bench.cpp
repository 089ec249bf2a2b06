// The studio's incremental compile on a book: a Markdown document of about
// 500 pages built from Debian's Chinese manual pages (manpages-zh), compiled
// whole once, then one paragraph edited at a time. Prints the full compile
// time and, per edit, the time from the debounce timeout to the published
// snapshot and how many blocks were compiled for it (the rest must come from
// the cache). The budget for one edit is one frame, 16 ms.
//
// `studio_compile_bench [pages] [edits] [pause]` (defaults 500, 20 and 0; a
// page is about 40 lines of 30 characters). With a pause, the event loop
// runs for that many milliseconds before each edit's pass, as it does in the
// studio while the debounce timer waits (300 ms there; work handed to other
// threads finishes meanwhile); 0 runs the passes back to back.
//
// Then 1,000 overrides of mixed kinds (node and document readings, splits,
// merges, inserted and deleted spaces, ignored warnings) are made on words
// spread over the whole book, the book is compiled with them once, and the
// same edits are timed again: each republish then also plans, re-anchors and
// applies the overrides. Both figures are printed side by side.
//
// Last, the book as edited is opened afresh with its overrides as they were
// left (a project opened again), compiled and edited, three times on a quiet
// machine and three times with a busy loop on every core beside the edits;
// the median first edits of both are printed with their ratio.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/release_beside.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/override_store.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"
#include "kelvara_ide/ui/compile/internal/assemble_stage.hpp"
#include "kelvara_ide/ui/compile/internal/compile_stage.hpp"
#include "kelvara_ide/ui/compile/internal/plan_stage.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"

namespace {

namespace fs = std::filesystem;
namespace compile = kelvara_ide::ui::compile;
namespace controllers = kelvara_ide::ui::controllers;
namespace workers = kelvara_ide::ui::workers;
namespace domain = kelvara_ide::domain;
using namespace kelvara_bench;

constexpr const char* MAN_DIR = "/usr/share/man/zh_CN";
constexpr std::size_t CHARS_PER_PAGE = 40 * 30;

// Inline troff escapes removed: fonts, hyphens, backslashes, named
// characters, and the zero-width italic corrections.
std::string strip_escapes(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        const char next = line[i + 1];
        if (next == 'f') {
            i += (i + 3 < line.size() && line[i + 2] == '(') ? 4 : 2;
            continue;
        }
        if (next == '-' || next == 'e' || next == '\\') {
            out += next == '-' ? '-' : '\\';
            ++i;
            continue;
        }
        if (next == '(' && i + 3 < line.size()) {
            i += 3;
            continue;
        }
        ++i;  // \& \, \/ \| and the like: nothing visible
    }
    return out;
}

// The arguments of a request line, quotes removed ("B" ".BR" take theirs).
std::string request_text(const std::string& line) {
    const auto space = line.find(' ');
    if (space == std::string::npos) return {};
    std::string rest = line.substr(space + 1);
    rest.erase(std::remove(rest.begin(), rest.end(), '"'), rest.end());
    return strip_escapes(rest);
}

// One manual page as Markdown: the title as a heading, sections as
// second-level headings, tagged paragraphs (.TP/.IP) as list items and the
// rest as paragraphs.
std::string page_to_markdown(const std::string& troff) {
    std::string out;
    std::string paragraph;
    bool in_item = false;
    bool item_tag_next = false;
    const auto flush = [&] {
        const auto begin = paragraph.find_first_not_of(' ');
        if (begin != std::string::npos) {
            std::string text = paragraph.substr(begin);
            // Markdown would read these starts as markup of their own.
            while (!text.empty() && (text[0] == '#' || text[0] == '-' || text[0] == '*' ||
                                     text[0] == '>' || text[0] == '+' || text[0] == '|')) {
                text.erase(0, 1);
            }
            if (!text.empty() && kelvara::core::is_valid_utf8(text)) {
                out += in_item ? "- " + text + "\n" : text + "\n\n";
            }
        }
        paragraph.clear();
    };
    std::istringstream in(troff);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(".\\\"", 0) == 0 || line.rfind("'\\\"", 0) == 0) continue;
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
            const std::string name = line.substr(1, line.find(' ') - 1);
            if (name == "TH") {
                flush();
                const auto words = request_text(line);
                out += "# " + words.substr(0, words.find(' ')) + "\n\n";
                in_item = false;
            } else if (name == "SH" || name == "SS") {
                flush();
                if (in_item) out += "\n";
                in_item = false;
                const auto title = request_text(line);
                if (!title.empty()) out += (name == "SH" ? "## " : "### ") + title + "\n\n";
            } else if (name == "PP" || name == "LP" || name == "P") {
                flush();
                if (in_item) out += "\n";
                in_item = false;
            } else if (name == "TP" || name == "IP") {
                flush();
                in_item = true;
                item_tag_next = name == "TP";
                const auto tag = request_text(line);
                if (name == "IP" && !tag.empty()) paragraph = tag + " ";
            } else if (name == "B" || name == "I" || name == "BR" || name == "BI" || name == "IR" ||
                       name == "RB" || name == "RI" || name == "IB") {
                paragraph += request_text(line) + " ";
            }
            continue;
        }
        const std::string text = strip_escapes(line);
        if (text.find_first_not_of(" \t") == std::string::npos) {
            flush();
            continue;
        }
        paragraph += text;
        if (item_tag_next) {
            paragraph += "：";
            item_tag_next = false;
        }
    }
    flush();
    if (in_item) out += "\n";
    return out;
}

// The manual pages as one Markdown book of about `pages` pages.
std::string build_book(std::size_t pages) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(MAN_DIR, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".gz") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    const std::size_t target = pages * CHARS_PER_PAGE;
    std::string book;
    std::size_t chars = 0;
    for (std::size_t round = 0; chars < target && !files.empty(); ++round) {
        for (const auto& file : files) {
            std::string troff;
            if (!run_capture({"gzip", "-dc", file}, troff)) continue;
            std::string page = page_to_markdown(troff);
            if (round > 0) page = "# 第" + std::to_string(round + 1) + "遍\n\n" + page;
            chars += kelvara::core::cp_length(page);
            book += page;
            if (chars >= target) break;
        }
    }
    return book;
}

// The studio's own store behind the assembler's view of it, as a tab has.
class MemoryOverrideStore : public compile::OverrideStoreInterface {
  public:
    std::vector<domain::Override> overrides() const override { return store_.overrides(); }
    domain::SharedOverrides shared_overrides() const override { return store_.shared(); }
    void replace(std::vector<domain::Override> overrides) override {
        store_.replace(std::move(overrides));
    }
    void replace_shared(domain::SharedOverrides overrides) override {
        store_.replace_shared(std::move(overrides));
    }

  private:
    domain::OverrideStore store_{[](std::vector<domain::Override>) {}};
};

class MemoryCaseStore : public compile::CaseStoreInterface {
  public:
    void sync_warning_cases(const std::vector<kelvara::core::Warning>& warnings) override {
        live_ = warnings.size();
    }
    std::map<std::string, domain::WarningCase> warning_cases() const override { return {}; }
    std::size_t live_ = 0;
};

// One document open in the studio's compile path as the window wires it:
// its worker, model, overrides, coordinator and the panes' assembler, every
// snapshot assembled on this thread, so that each figure reads the snapshot
// and the anchors of the pass it timed (a long document's first snapshot
// would otherwise arrive later, from a helper).
struct OpenStudio {
    explicit OpenStudio(const std::string& text) {
        model.load({.path = std::nullopt,
                    .text = text,
                    .parser_name = "markdown",
                    .editable = true,
                    .save_in_place = true,
                    .cursor_offset = 0,
                    .created_at = std::nullopt});
        assembler.set_off_thread_from(std::numeric_limits<std::size_t>::max());
        QObject::connect(&coordinator, &compile::CompileCoordinator::ready_to_publish,
                         [this] { assembler.publish_snapshot(); });
    }

    std::shared_ptr<const kelvara::pipeline::Pipeline> pipeline =
        std::make_shared<const kelvara::pipeline::Pipeline>(
            kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    workers::CompileWorker worker{pipeline};
    domain::DocumentModel model;
    MemoryOverrideStore overrides;
    compile::CompileCoordinator coordinator{&worker, compile::DEFAULT_DEBOUNCE_MS, [this] {
                                                return compile::CompileInputs{
                                                    model.shared_source(), model.cursor_offset(),
                                                    overrides.shared_overrides(),
                                                    model.parser_name(), pipeline};
                                            }};
    MemoryCaseStore cases;
    controllers::TranslationBus translation_bus;
    controllers::SelectionBus selection_bus;
    compile::SnapshotAssembler assembler{{
        .coordinator = coordinator,
        .override_store = overrides,
        .case_store = cases,
        .document_model = model,
        .before_publish =
            [this](const compile::SnapshotPtr& shown) {
                selection_bus.update_state(controllers::LeavesPtr(shown, &shown->leaves),
                                           shown->layout);
            },
        .publish =
            [this](compile::SnapshotPtr shown) { translation_bus.publish(std::move(shown)); },
        .get_pane_layout = [] { return kelvara_ide::ui::features::BraillePaneLayout{}; },
        .get_pipeline = [this] { return pipeline; },
    }};
};

// Where the n-th paragraph of the book starts and ends (a line that is
// neither a heading nor a list item, after a blank line).
std::pair<std::size_t, std::size_t> nth_paragraph(const std::string& book, std::size_t n) {
    std::size_t pos = 0;
    std::size_t seen = 0;
    while (pos < book.size()) {
        const auto end = book.find('\n', pos);
        const auto line_end = end == std::string::npos ? book.size() : end;
        const bool start_of_block = pos == 0 || (pos >= 2 && book[pos - 2] == '\n');
        if (start_of_block && line_end > pos && book[pos] != '#' && book[pos] != '-' &&
            book.compare(pos, 2, "- ") != 0) {
            if (seen++ == n) return {pos, line_end};
        }
        pos = line_end + 1;
    }
    return {0, 0};
}

// Edit `edit` of round `round`: a bracketed mark ("（改1.2）") at the end of
// one of the book's paragraphs, the caret after it; false when the book has
// no such paragraph.
bool mark_paragraph(domain::DocumentModel& model, std::string_view mark, std::size_t round,
                    std::size_t edit) {
    std::string text = model.source_text();
    const auto [begin, end] = nth_paragraph(text, 40 + (edit * 97) % 2000);
    if (end <= begin) return false;
    text.insert(
        end, "（" + std::string(mark) + std::to_string(round) + "." + std::to_string(edit) + "）");
    model.set_source(text, static_cast<std::int64_t>(
                               kelvara::core::cp_length(std::string_view(text).substr(0, end))));
    return true;
}

// About `wanted` overrides spread evenly over the compiled book, the kinds
// in turn: a node reading, a document reading, a split, a merge of two
// words, an inserted space, a deleted space and an ignored warning. Each
// takes the first node at or after its share of the book that suits it.
std::vector<domain::Override> make_overrides(const kelvara::ir::DocumentIR& doc,
                                             std::size_t wanted) {
    using kelvara::ir::InlineKind;
    struct Spot {
        std::size_t block;
        std::size_t child;
    };
    std::vector<Spot> spots;
    for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
        const auto* children = doc.blocks[b] ? domain::children_of(*doc.blocks[b]) : nullptr;
        if (children == nullptr) continue;
        for (std::size_t c = 0; c < children->size(); ++c) spots.push_back({b, c});
    }
    const auto node_at = [&](const Spot& spot) {
        return (*domain::children_of(*doc.blocks[spot.block]))[spot.child];
    };
    const auto is = [&](const Spot& spot, InlineKind kind) {
        const auto node = node_at(spot);
        return node && node->kind() == kind;
    };
    const auto next_is = [&](std::size_t at, std::size_t ahead, InlineKind kind) {
        return at + ahead < spots.size() && spots[at + ahead].block == spots[at].block &&
               is(spots[at + ahead], kind);
    };
    const auto path = [](const Spot& spot) {
        return std::vector<std::int64_t>{static_cast<std::int64_t>(spot.block),
                                         static_cast<std::int64_t>(spot.child)};
    };
    std::vector<domain::Override> out;
    if (spots.empty()) return out;
    const std::size_t stride = std::max<std::size_t>(1, spots.size() / wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        const std::size_t kind = i % 7;
        for (std::size_t at = i * stride; at < spots.size(); ++at) {
            const Spot& spot = spots[at];
            const auto node = node_at(spot);
            if (!node) continue;
            const auto length = kelvara::core::cp_length(node->surface);
            domain::NewOverrideArgs args;
            args.block_path = path(spot);
            args.surface = node->surface;
            if (kind == 0 && is(spot, InlineKind::word)) {
                args.kind = "pinyin";
                args.payload = {{"pinyin", "ce4"}};
            } else if (kind == 1 && is(spot, InlineKind::word) && length >= 2) {
                args.kind = "pinyin";
                args.payload = {{"pinyin", "ce4 shi4"}, {"scope", "document"}};
            } else if (kind == 2 && is(spot, InlineKind::word) && length >= 2) {
                args.kind = "split";
                args.payload = {{"split_offsets", {1}}};
            } else if (kind == 3 && is(spot, InlineKind::word) &&
                       next_is(at, 1, InlineKind::space) && next_is(at, 2, InlineKind::word)) {
                args.kind = "merge";
                args.payload = {
                    {"count", 3},
                    {"merged_surface", node->surface + node_at(spots[at + 2])->surface}};
            } else if (kind == 4 && is(spot, InlineKind::word) &&
                       next_is(at, 1, InlineKind::punct)) {
                args.kind = "insert_space";
                args.payload = {{"position", "after"}};
            } else if (kind == 5 && is(spot, InlineKind::space) && at > 0 &&
                       next_is(at - 1, 2, InlineKind::word)) {
                const auto& children = *domain::children_of(*doc.blocks[spot.block]);
                const auto [left, right] = domain::neighbor_surfaces(children, spot.child);
                args.kind = "delete_space";
                args.payload = {{"left", left}, {"right", right}};
            } else if (kind == 6 && is(spot, InlineKind::word)) {
                args.kind = "ignore_warning";
                args.payload = {{"code", "PINYIN_AMBIGUOUS"}};
            } else {
                continue;
            }
            out.push_back(domain::new_override(std::move(args)));
            break;
        }
    }
    return out;
}

// How many overrides changed anchor state or path from `before` to `after`,
// and how many of those stood outside block `edited` both times (-1: none
// edited); each is printed with KELVARA_BENCH_EACH.
std::pair<std::size_t, std::size_t> anchor_changes(const domain::SharedOverrides& before,
                                                   const domain::SharedOverrides& after,
                                                   std::int64_t edited, const char* what,
                                                   std::size_t which) {
    std::size_t changed = 0;
    std::size_t elsewhere = 0;
    if (!before || !after || before == after || before->size() != after->size()) return {0, 0};
    const auto path = [](const std::vector<std::int64_t>& p) {
        std::string out;
        for (const auto v : p) {
            if (!out.empty()) out += ',';
            out += std::to_string(v);
        }
        return out;
    };
    for (std::size_t i = 0; i < after->size(); ++i) {
        const auto& was = (*before)[i];
        const auto& now = (*after)[i];
        if (was.anchor_state == now.anchor_state && was.block_path == now.block_path) continue;
        ++changed;
        const auto outside = [edited](const domain::Override& ov) {
            return ov.block_path.empty() || ov.block_path.front() != edited;
        };
        if (outside(was) && outside(now)) ++elsewhere;
        if (std::getenv("KELVARA_BENCH_EACH") != nullptr) {
            std::printf("  %s %zu: %s%s %zu \"%s\": %s (%s) -> %s (%s)\n", what, which,
                        now.kind.c_str(), domain::is_document_scoped(now) ? " (document)" : "", i,
                        now.surface.c_str(),
                        std::string(domain::to_string(was.anchor_state)).c_str(),
                        path(was.block_path).c_str(),
                        std::string(domain::to_string(now.anchor_state)).c_str(),
                        path(now.block_path).c_str());
        }
    }
    return {changed, elsewhere};
}

struct EditFigures {
    double first_ms = 0;
    double median_ms = 0;
    double max_ms = 0;
    std::size_t min_blocks = 0;
    std::size_t max_blocks = 0;
    std::size_t count = 0;
    // Overrides whose anchor state or path an edit changed, all edits
    // together, and how many of those stood outside the edited paragraph.
    std::size_t moved = 0;
    std::size_t moved_elsewhere = 0;
};

// A busy loop on every core while it lives: other programs at work, so that
// any wait of the GUI thread for another thread becomes a wait for a core.
class BusyCores {
  public:
    BusyCores() {
        for (unsigned i = 0; i < std::max(1U, std::thread::hardware_concurrency()); ++i) {
            threads_.emplace_back([this] {
                std::uint64_t spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) ++spins;
                sink_ += spins;
            });
        }
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    std::size_t size() const { return threads_.size(); }

  private:
    std::atomic<bool> stop_{false};
    // Kept, so that the loops are not taken away.
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

// The project opened afresh (its own worker, cache and panes' assembler),
// compiled whole with its overrides, and its passes run until none asks for
// more; then `edits` paragraphs are edited as above, the first of them the
// project's first edit. With `busy`, every core runs a busy loop during the
// edits. Returns the time of each edit.
std::vector<double> edits_after_open(const std::string& text,
                                     const std::vector<domain::Override>& list, std::size_t edits,
                                     std::size_t round, bool busy) {
    OpenStudio studio(text);
    studio.overrides.replace(list);
    compile::CompileCoordinator& coordinator = studio.coordinator;
    domain::DocumentModel& model = studio.model;
    coordinator.kick_now();
    for (std::size_t pass = 0; pass < 8 && coordinator.is_busy(); ++pass) coordinator.flush();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // With KELVARA_BENCH_DRAIN, the first edit waits until the open's
    // records have been freed beside (the studio's debounce gives that
    // helper 300 ms before a typed edit compiles); the wait is printed.
    if (std::getenv("KELVARA_BENCH_DRAIN") != nullptr) {
        const auto drain_start = Clock::now();
        kelvara_ide::core::drain_released();
        std::fprintf(stderr, "  reopened%s: open's records freed beside in %.2f ms\n",
                     busy ? " (busy cores)" : "", ms_since(drain_start));
    }
    std::optional<BusyCores> loops;
    if (busy) loops.emplace();
    std::vector<double> out;
    for (std::size_t edit = 0; edit < edits; ++edit) {
        if (!mark_paragraph(model, "开", round, edit)) break;
        coordinator.schedule();
        const auto start = Clock::now();
        coordinator.flush();
        out.push_back(ms_since(start));
        if (std::getenv("KELVARA_BENCH_EACH") != nullptr) {
            std::fprintf(stderr, "  reopened%s, edit %zu: %.2f ms\n", busy ? " (busy cores)" : "",
                         edit, out.back());
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::size_t pages = 500;
    std::size_t edits = 20;
    if (argc > 1) pages = static_cast<std::size_t>(std::max(1, std::atoi(argv[1])));
    if (argc > 2) edits = static_cast<std::size_t>(std::max(1, std::atoi(argv[2])));
    int pause_ms = 0;
    if (argc > 3) pause_ms = std::max(0, std::atoi(argv[3]));

    std::error_code ec;
    if (!fs::is_directory(MAN_DIR, ec)) {
        std::printf("manpages-zh not installed (apt-get install manpages-zh)\n");
        return 1;
    }
    std::string book = build_book(pages);
    const auto book_chars = kelvara::core::cp_length(book);
    std::printf("book: %zu characters (%.0f pages of %zu), %zu bytes\n", book_chars,
                static_cast<double>(book_chars) / CHARS_PER_PAGE, CHARS_PER_PAGE, book.size());

    OpenStudio studio(book);
    workers::CompileWorker& worker = studio.worker;
    domain::DocumentModel& model = studio.model;
    MemoryOverrideStore& overrides = studio.overrides;
    compile::CompileCoordinator& coordinator = studio.coordinator;
    controllers::TranslationBus& translation_bus = studio.translation_bus;
    compile::SnapshotAssembler& assembler = studio.assembler;
    std::size_t compiled_blocks = 0;
    QObject::connect(&worker, &workers::CompileWorker::block_compiled,
                     [&](const workers::CompileResult&) { ++compiled_blocks; });
    std::size_t published = 0;
    QObject::connect(&translation_bus, &controllers::TranslationBus::translation_changed,
                     [&](const compile::SnapshotPtr&) { ++published; });

    auto start = Clock::now();
    coordinator.kick_now();
    const double full_ms = ms_since(start);
    const auto& snap = assembler.last_snapshot();
    if (!snap || published != 1) {
        std::printf("the full compile published nothing\n");
        return 1;
    }
    std::printf(
        "full compile: %zu top-level blocks, %zu braille blocks, %zu warnings, %zu blocks "
        "compiled, %.1f ms\n",
        coordinator.doc()->blocks.size(), snap->layout->n_blocks(), snap->warnings.size(),
        compiled_blocks, full_ms);

    // The same paragraphs are edited in both rounds: the second round adds a
    // further mark to each.
    // After a publish the studio goes back to its event loop before the next
    // key press can arrive, and work queued for an idle loop (a spare copy
    // of the snapshot's containers for the next edit to build over) runs
    // there. The edits below come back to back, so the loop is let run once
    // before each round, as after any compile.
    const auto idle_once = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    const auto run_edits = [&](std::size_t round) -> std::optional<EditFigures> {
        idle_once();
        std::vector<double> edit_ms;
        std::size_t moved = 0;
        std::size_t moved_elsewhere = 0;
        std::vector<std::size_t> edit_blocks;
        std::vector<long> edit_faults;
        for (std::size_t edit = 0; edit < edits; ++edit) {
            if (!mark_paragraph(model, "改", round, edit)) break;
            // The debounce interval, idle (before the timer is armed, so that
            // it cannot fire inside the wait).
            if (pause_ms > 0) {
                QElapsedTimer waited;
                waited.start();
                while (waited.elapsed() < pause_ms) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                    QThread::msleep(5);
                }
            }
            const auto anchors_before = overrides.shared_overrides();
            const std::int64_t edited_block = static_cast<std::int64_t>(
                coordinator.doc()
                    ? compile::block_at_cursor(*coordinator.doc(), model.cursor_offset())
                          .value_or(0)
                    : 0);
            coordinator.schedule();
            compiled_blocks = 0;
            published = 0;
            // What the debounce timer's timeout runs: the pass, the compile of
            // the changed block and the publish, all on this thread.
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            start = Clock::now();
            coordinator.flush();
            edit_ms.push_back(ms_since(start));
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            edit_faults.push_back(after.ru_minflt - before.ru_minflt);
            edit_blocks.push_back(compiled_blocks);
            if (published != 1) std::printf("edit %zu published %zu snapshots\n", edit, published);
            // An edit changes no anchor outside its paragraph: the stored
            // anchors are a function of the document alone.
            const auto [changed, elsewhere] = anchor_changes(
                anchors_before, overrides.shared_overrides(), edited_block, "edit", edit);
            moved += changed;
            moved_elsewhere += elsewhere;
        }
        if (edit_ms.empty()) return std::nullopt;
        auto sorted = edit_ms;
        std::sort(sorted.begin(), sorted.end());
        if (std::getenv("KELVARA_BENCH_EACH") != nullptr) {
            for (std::size_t i = 0; i < edit_ms.size(); ++i) {
                std::printf("  edit %zu: %.2f ms, %ld minor page faults (all threads)\n", i,
                            edit_ms[i], edit_faults[i]);
            }
        }
        return EditFigures{
            .first_ms = edit_ms.front(),
            .median_ms = sorted[sorted.size() / 2],
            .max_ms = sorted.back(),
            .min_blocks = *std::min_element(edit_blocks.begin(), edit_blocks.end()),
            .max_blocks = *std::max_element(edit_blocks.begin(), edit_blocks.end()),
            .count = edit_ms.size(),
            .moved = moved,
            .moved_elsewhere = moved_elsewhere,
        };
    };
    const auto report = [&](const char* label, const EditFigures& f) {
        std::printf(
            "%s: edit one paragraph, debounce timeout to published snapshot (%zu edits, %d ms "
            "apart): first %.2f ms, median %.2f ms, max %.2f ms; blocks compiled per edit: "
            "%zu..%zu\n",
            label, f.count, pause_ms, f.first_ms, f.median_ms, f.max_ms, f.min_blocks,
            f.max_blocks);
        std::printf("%s: anchors changed by the edits: %zu, outside the edited paragraph: %zu\n",
                    label, f.moved, f.moved_elsewhere);
        // The first edit after the full compile is held to the same budget
        // as the rest: no work may wait for it.
        std::printf("%s: budget 16 ms: first %s, median %s, max %s\n", label,
                    f.first_ms < 16.0 ? "met" : "MISSED", f.median_ms < 16.0 ? "met" : "MISSED",
                    f.max_ms < 16.0 ? "met" : "MISSED");
    };

    const auto plain = run_edits(0);
    if (!plain) {
        std::printf("no paragraph to edit\n");
        return 1;
    }
    report("without overrides", *plain);

    // The overrides, made on the document as it was last published, then one
    // compile that applies them everywhere.
    const std::size_t wanted = 1000;
    overrides.replace(make_overrides(*assembler.last_snapshot()->ir, wanted));
    std::map<std::string, std::size_t> by_kind;
    for (const auto& ov : overrides.overrides()) ++by_kind[ov.kind];
    std::printf("overrides: %zu (", overrides.overrides().size());
    for (const auto& [kind, count] : by_kind) std::printf(" %s %zu", kind.c_str(), count);
    std::printf(" )\n");
    const auto made = overrides.shared_overrides();
    // The list as made, compiled and re-anchored until no pass asks for
    // more: the state a project's first edit starts from. `verbose` prints
    // each step.
    const auto settle = [&](bool verbose) {
        compiled_blocks = 0;
        published = 0;
        overrides.replace(*made);
        const auto given = overrides.shared_overrides();
        start = Clock::now();
        coordinator.kick_now();
        const double with_ms = ms_since(start);
        if (verbose) {
            anchor_changes(given, overrides.shared_overrides(), -1, "compile", 0);
            std::printf("compile with the overrides: %zu blocks compiled, %.1f ms\n",
                        compiled_blocks, with_ms);
        }
        // The overrides were all made against one snapshot, so one standing
        // after a split, merge or space override of its block names its word
        // by the place it had before that override: the compile re-anchors
        // it, and its block's key changes with its path. A project holds the
        // anchors as the studio left them after such a compile; one more
        // pass gets there, so the first edit below measures an edit and not
        // this catch-up.
        compiled_blocks = 0;
        const auto first_judged = overrides.shared_overrides();
        start = Clock::now();
        coordinator.schedule();
        coordinator.flush();
        if (verbose) {
            anchor_changes(first_judged, overrides.shared_overrides(), -1, "pass", 0);
            std::printf("pass with the re-anchored overrides: %zu blocks compiled, %.1f ms\n",
                        compiled_blocks, ms_since(start));
        }
        // A pass that moved anchors asks for a follow-up compile of their
        // blocks (the studio runs it when its debounce timer fires, not
        // inside the next edit); those run here until none is asked for.
        for (std::size_t round = 0; round < 8 && coordinator.is_busy(); ++round) {
            compiled_blocks = 0;
            const auto anchors_before = overrides.shared_overrides();
            start = Clock::now();
            coordinator.flush();
            if (verbose) {
                anchor_changes(anchors_before, overrides.shared_overrides(), -1, "follow-up",
                               round);
                std::printf("follow-up pass: %zu blocks compiled, %.1f ms\n", compiled_blocks,
                            ms_since(start));
            }
        }
    };
    settle(true);
    std::map<std::string, std::size_t> by_state;
    for (const auto& ov : overrides.overrides()) {
        ++by_state[std::string(domain::to_string(ov.anchor_state))];
    }
    std::printf("anchors after it:");
    for (const auto& [state, count] : by_state) std::printf(" %s %zu", state.c_str(), count);
    std::printf("\n");

    const auto with = run_edits(1);
    if (!with) {
        std::printf("no paragraph to edit\n");
        return 1;
    }
    report("without overrides", *plain);
    report("with 1,000 overrides", *with);

    // The project as it now stands (its text and its settled overrides)
    // opened afresh and edited, on a quiet machine and with a busy loop on
    // every core: the first edit after the open, and the median.
    const auto median_of = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const std::string saved_text = model.source_text();
    const std::vector<domain::Override> saved = overrides.overrides();
    const std::size_t busy_cores = std::max(1U, std::thread::hardware_concurrency());
    // Each way three times (a first edit is one figure, and the machine may
    // be busy with more than this bench): the median first edit of each.
    constexpr std::size_t REOPENS = 3;
    std::vector<double> quiet_first;
    std::vector<double> loaded_first;
    std::vector<double> quiet_all;
    std::vector<double> loaded_all;
    for (std::size_t i = 0; i < REOPENS; ++i) {
        for (const bool busy : {false, true}) {
            const auto times = edits_after_open(saved_text, saved, edits, 2 + 2 * i + busy, busy);
            if (times.empty()) continue;
            (busy ? loaded_first : quiet_first).push_back(times.front());
            auto& all = busy ? loaded_all : quiet_all;
            all.insert(all.end(), times.begin(), times.end());
        }
    }
    if (!quiet_first.empty() && !loaded_first.empty()) {
        const double quiet = median_of(quiet_first);
        const double loaded = median_of(loaded_first);
        std::printf(
            "first edit after opening with %zu overrides (median of %zu openings): quiet %.2f "
            "ms, a busy loop on each of %zu cores %.2f ms (x%.2f); worst %.2f / %.2f ms; median "
            "of every edit %.2f / %.2f ms; budget 16 ms: %s\n",
            saved.size(), REOPENS, quiet, busy_cores, loaded, quiet > 0 ? loaded / quiet : 0.0,
            *std::max_element(quiet_first.begin(), quiet_first.end()),
            *std::max_element(loaded_first.begin(), loaded_first.end()), median_of(quiet_all),
            median_of(loaded_all), loaded < 16.0 ? "met" : "MISSED");
    }
    std::printf("peak memory: %ld MiB\n", peak_rss_kib() / 1024);
    return 0;
}
