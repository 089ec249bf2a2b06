// Opening files and project bundles: the one road from a file on disk to an
// open document, the all-or-nothing open of a project file's documents, and
// the report of a failed open.
#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/worker_pool.hpp"
#include "kelvara_ide/core/profiles.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/file_filters.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/main_window/bundle_io.hpp"
#include "kelvara_ide/ui/main_window/focus_flow.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"
#include "kelvara_ide/ui/shared/failures.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/accessible_text.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"
#include "kelvara_ide/ui/widgets/profile_label.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

Q_LOGGING_CATEGORY(window_files_log, "kelvara_ide.ui.main_window.window_files")

constexpr widgets::SlotGuard guarded{window_files_log, widgets::GuardLevel::critical};

namespace fs = std::filesystem;
namespace project = domain::project;
using i18n::qtr;

// The profile a text file is read in when its script plainly says another
// language than `current`'s: Chinese braille's readings of a Japanese text
// are wrong throughout. `preferred` is the user's default profile. Scores
// are left to their profile.
std::optional<std::string> profile_by_script(const input::SourceDocument& source,
                                             const std::string& current,
                                             const std::string& preferred) {
    if (source.parser_name != "markdown" && source.parser_name != "plain") return std::nullopt;
    const std::optional<std::string> language = core::language_by_script(source.text);
    if (!language) return std::nullopt;
    if (core::profile_for_language(*language, current, {}) == current) return std::nullopt;
    return core::profile_for_language(*language, preferred, core::list_profiles());
}

std::string lower_suffix(const fs::path& path) {
    return kelvara::core::ascii_lowered(path.extension().string());
}

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

// Builds the pipelines of a project file's tabs on a few threads while the
// window builds the tabs in file order; loading a profile is most of the
// cost of a new tab. The builds start in file order, so the first tab's is
// ready first. Destroying it stops the builds not yet started and waits for
// the running ones.
class PipelinePrefetch {
  public:
    using Pipeline = kelvara::pipeline::Pipeline;
    using Build = std::function<std::shared_ptr<Pipeline>(std::size_t)>;

    // Leaves threads to the running compiles and to the other programs.
    static constexpr unsigned MAX_THREADS = 8;

    PipelinePrefetch(std::size_t count, Build build) : build_(std::move(build)), slots_(count) {
        const std::size_t threads =
            std::min<std::size_t>({count, std::max(1U, kelvara::core::usable_cores()),
                                   static_cast<std::size_t>(MAX_THREADS)});
        if (threads == 0) return;
        workers_.emplace(static_cast<unsigned>(threads));
        for (unsigned i = 0; i < workers_->size(); ++i) workers_->submit([this] { run(); });
    }
    ~PipelinePrefetch() {
        next_.store(slots_.size());
        workers_.reset();
    }
    PipelinePrefetch(const PipelinePrefetch&) = delete;
    PipelinePrefetch& operator=(const PipelinePrefetch&) = delete;

    // The pipeline of item `index`, once built; raises what its build raised.
    std::shared_ptr<Pipeline> take(std::size_t index) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return slots_[index].done; });
        Slot& slot = slots_[index];
        if (slot.error) std::rethrow_exception(slot.error);
        return std::move(slot.pipeline);
    }

  private:
    struct Slot {
        std::shared_ptr<Pipeline> pipeline;
        std::exception_ptr error;
        bool done = false;
    };

    // A thread's whole body: no exception leaves it.
    void run() noexcept {
        for (;;) {
            const std::size_t index = next_.fetch_add(1);
            if (index >= slots_.size()) return;
            std::shared_ptr<Pipeline> built;
            std::exception_ptr error;
            try {
                built = build_(index);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                slots_[index].pipeline = std::move(built);
                slots_[index].error = error;
                slots_[index].done = true;
            }
            ready_.notify_all();
        }
    }

    Build build_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Slot> slots_;
    std::atomic<std::size_t> next_{0};
    // Last, so that it stops before the slots go.
    std::optional<kelvara::core::WorkerPool> workers_;
};

}  // namespace

struct BundleTabsDue {
    // Owns the documents `kept` points into.
    std::optional<project::ProjectBundle> bundle;
    std::vector<const project::Project*> kept;
    fs::path path;
    std::unique_ptr<PipelinePrefetch> pipelines;
    // The next document of `kept` to get its tab.
    std::size_t next = 1;
    DocumentSession* previous = nullptr;
    DocumentSession* reused_blank = nullptr;
    std::vector<DocumentSession*> spawned;
    std::function<void(bool)> tabs_done;
    // Whether the tab bar's batch is open.
    bool batching = false;
    bool push_recent = false;
};

// ---- opening files -------------------------------------------------------------------------

namespace {

// Puts the keyboard focus in the source pane of `session`, whose text the
// open has just filled in. The fill moved the caret before the focus came:
// Orca took that move as the focus reaching the pane, silently, then dropped
// the focus report as one for the object it already held, and the user heard
// the window's name and not where they were. The caret reported again after
// the focus makes the fill's one stale, and the focus is spoken.
void land_in_source(FocusFlow& flow, DocumentSession& session) {
    flow.focus_pane("source");
    const auto& panes = session.panes();
    const auto source = panes.find("source");
    if (source == panes.end() || source->second == nullptr || !source->second->hasFocus()) return;
    widgets::report_caret(source->second);
}

// Whether the keyboard is in the source pane of `session`.
bool focus_in_source(DocumentSession& session) {
    const auto& panes = session.panes();
    const auto source = panes.find("source");
    return source != panes.end() && source->second != nullptr && source->second->hasFocus();
}

// Whether a screen reader last read the source pane of `session` empty: one
// that reached the pane before the open filled it passes over the fill's
// caret at the place it already holds, and says nothing of the text.
bool source_heard_empty(DocumentSession& session) {
    const auto& panes = session.panes();
    const auto source = panes.find("source");
    return source != panes.end() && widgets::last_read_found_empty(source->second);
}

// The line of the source pane of `session` at its caret, empty when there
// is none.
QString source_caret_line(DocumentSession& session) {
    const auto& panes = session.panes();
    const auto source = panes.find("source");
    if (source == panes.end() || source->second == nullptr) return {};
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(source->second);
    if (face == nullptr || face->textInterface() == nullptr) return {};
    QAccessibleTextInterface* text = face->textInterface();
    int start = 0;
    int end = 0;
    return text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end)
        .trimmed();
}

}  // namespace

void MainWindow::on_open_triggered() {
    QString start = QDir::homePath();
    if (DocumentSession* session = current_session()) {
        if (const OptionalPath path = session->current_path()) {
            start = QString::fromStdString(path->parent_path().string());
        }
    }
    const QStringList picked = QFileDialog::getOpenFileNames(this, qtr("dialog.open.title"), start,
                                                             dialogs::open_file_filter());
    widgets::regain_activation_after_dialog(this);
    for (const QString& path : picked) open_file(fs::path(path.toStdString()));
}

bool MainWindow::session_is_pristine_untitled(DocumentSession& session) const {
    if (!session.is_braille()) return false;
    // A tab whose file is still being read is taken already.
    if (reading_into(session)) return false;
    const controllers::ProjectController& ctl = session.controller();
    if (ctl.current_path()) return false;
    if (!ctl.source_text().empty()) return false;
    if (ctl.is_dirty()) return false;
    return ctl.pipeline()->profile() == session.initial_profile();
}

void MainWindow::open_file(const fs::path& path, const OpenFileOptions& options) {
    // Every way out of this call, and the end of a compile it waits for,
    // reports the end of the open once.
    ++opens_in_progress_;
    auto ended = std::make_shared<bool>(false);
    const auto finish = [this, ended, name = QString::fromStdString(path.string())] {
        if (std::exchange(*ended, true)) return;
        --opens_in_progress_;
        Q_EMIT open_finished(name);
    };
    auto finish_now = qScopeGuard(finish);
    // A bundle still getting its tabs gets them all first: this file's tab
    // comes after them, as it would have.
    complete_bundle_tabs();
    if (lower_suffix(path) == project::KVR_SUFFIX) {
        // The open lands once the first tab has compiled and every tab is
        // there, whichever comes last.
        struct Landing {
            DocumentSession* first = nullptr;
            bool compiled = false;
            bool tabs = false;
            bool failed = false;
        };
        auto landing = std::make_shared<Landing>();
        const auto step = [this, landing, path, finish] {
            if (landing->failed) {
                finish();
            } else if (landing->compiled && landing->tabs) {
                land_on_opened_bundle(landing->first, path);
                finish();
            }
        };
        landing->first = open_kvr_bundle(path, options.push_recent, options.confirm_discard,
                                         [landing, step](bool whole) {
                                             landing->tabs = true;
                                             if (!whole) landing->failed = true;
                                             // Told before the first tab is known: the
                                             // compile's end goes on from here.
                                             if (landing->first != nullptr) step();
                                         });
        if (landing->first != nullptr) {
            finish_now.dismiss();
            landing->first->when_compiled([landing, step](bool open) {
                landing->compiled = true;
                if (!open) landing->failed = true;
                step();
            });
        }
        return;
    }
    if (decline_graphic_file(path)) return;

    DocumentSession* previous = current_session();
    DocumentSession* target = active_doc();
    bool created = false;
    if (target != nullptr && session_is_pristine_untitled(*target)) {
        if (options.confirm_discard && !confirm_discard_if_dirty()) return;
    } else {
        target = new_tab(std::nullopt, {.activate = true});
        created = true;
    }

    // The read runs on a thread of its own and this call returns; the open
    // goes on when its result arrives, unless the tab closed meanwhile.
    finish_now.dismiss();
    start_source_load(
        path, target,
        [this, target, created, previous, path, push_recent = options.push_recent,
         finish](std::optional<SourceLoadResult> result) {
            auto finish_then = qScopeGuard(finish);
            if (!result || !tabs_ || !tabs_->contains(*target)) return;
            DocumentSession* into = target;
            bool made = created;
            std::vector<kelvara::core::Warning> problems;
            std::optional<std::string> chosen;
            bool focused_at_fill = false;
            try {
                if (result->error) std::rethrow_exception(result->error);
                input::SourceDocument source = std::move(*result->document);
                problems = std::move(source.problems);
                // The blank tab was written in while the file was read: what
                // the user wrote stays, and the file gets a tab of its own.
                if (!made && !session_is_pristine_untitled(*into)) {
                    into = new_tab(std::nullopt, {.activate = true});
                    made = true;
                }
                chosen = profile_by_script(source, into->pipeline()->profile(),
                                           preferences_.default_profile);
                if (chosen) {
                    // A profile that fails to build leaves the tab's own.
                    try {
                        into->controller().set_profile(*chosen);
                    } catch (const std::exception& error) {
                        qCWarning(window_files_log) << "profile" << chosen->c_str()
                                                    << "for the text's script:" << error.what();
                        chosen.reset();
                    }
                    if (chosen && active_doc() == into) show_active_profile();
                }
                focused_at_fill = focus_in_source(*into);
                into->controller().open_file(path, std::move(source));
            } catch (...) {
                report_open_failure(path, std::current_exception());
                // Back where the user was: the tab made for this file goes
                // again.
                if (made && tabs_->contains(*into)) close_tab_at(tabs_->index_of(*into));
                if (previous != nullptr && previous != into && tabs_->contains(*previous)) {
                    tabs_->activate(*previous);
                }
                return;
            }
            finish_then.dismiss();
            continue_open_after_read(
                *into, path, std::move(problems), push_recent, finish,
                {.chosen_profile = chosen, .focused_at_fill = focused_at_fill});
        });
}

void MainWindow::continue_open_after_read(DocumentSession& opened, const fs::path& path,
                                          std::vector<kelvara::core::Warning> problems,
                                          bool push_recent, const std::function<void()>& finish,
                                          const OpenLanding& landing) {
    // The rest follows the compile, and the first braille reaches the panes
    // as it comes.
    DocumentSession* target = &opened;
    target->when_compiled([this, target, path, problems = std::move(problems), push_recent, finish,
                           landing](bool open) {
        auto finish_after = qScopeGuard(finish);
        if (!open) return;
        target->selection_bus().clear();
        // The user lands in the text just opened (focus first: a screen
        // reader speaks the focus move, then the results below), unless
        // another tab was chosen meanwhile.
        if (active_doc() == target) {
            land_in_source(*focus_flow_, *target);
            // The pane was read out empty, and the window's name without the
            // file when it came up before the read ended (a busy machine):
            // both are said now, before the load report.
            if (landing.focused_at_fill && focus_in_source(*target) &&
                source_heard_empty(*target)) {
                widgets::announce(
                    qtr("status.opened_at_line",
                        {{"name", file_name_of(path)}, {"line", source_caret_line(*target)}}),
                    {.source = this});
            }
        }
        const controllers::ProjectController& ctl = target->controller();
        if (ctl.doc() != nullptr) {
            const auto [blocks, braille_blocks, warnings] = ctl.compiled_summary();
            // A profile the text chose is said with the open: the user
            // hears which braille they proofread.
            i18n::TrFields params{{"name", file_name_of(path)},
                                  {"blocks", blocks},
                                  {"braille_blocks", braille_blocks},
                                  {"warnings", warnings}};
            if (landing.chosen_profile) {
                params.push_back(
                    {"profile", widgets::profile_label(*landing.chosen_profile, false)});
            }
            report_status(
                qtr(landing.chosen_profile ? "status.loaded_profile" : "status.loaded", params));
        }
        report_open_problems(path, problems);
        if (push_recent) {
            // The open ends once the recent list is on disk; the write and
            // its fsync run beside the GUI thread.
            finish_after.dismiss();
            update_preferences_in_background(preferences_.with_recent_file(path), finish);
        }
    });
}

bool MainWindow::decline_graphic_file(const fs::path& path) {
    const std::string suffix = lower_suffix(path);
    if (suffix != ".svg" && !dialogs::GRAPHIC_IMAGE_SUFFIXES.contains(suffix)) return false;
    notify_graphic_retired();
    return true;
}

void MainWindow::notify_graphic_retired() {
    dialogs::information(this, qtr("graphic_editor.title"), qtr("dialog.open.graphic_retired"));
}

// ---- project bundles -------------------------------------------------------------------------

DocumentSession* MainWindow::open_kvr_bundle(const fs::path& path, bool push_recent,
                                             bool confirm_discard,
                                             const std::function<void(bool)>& tabs_done) {
    auto due = std::make_shared<BundleTabsDue>();
    due->path = path;
    due->tabs_done = tabs_done;
    const auto fail = [&] {
        tabs_done(false);
        return nullptr;
    };
    try {
        due->bundle = project::load_bundle(path);
    } catch (...) {
        // Every kind: a damaged project must be named as such, not reach
        // the crash report as if the program had failed; a defect is named
        // as one by the report.
        report_open_failure(path, std::current_exception());
        return fail();
    }

    for (const project::Project& document : due->bundle->documents()) {
        if (is_openable_document(document)) due->kept.push_back(&document);
    }
    if (due->kept.size() < due->bundle->documents().size()) notify_graphic_retired();
    if (due->kept.empty()) return fail();

    due->previous = current_session();
    DocumentSession* first_session = nullptr;
    try {
        // Copied here, on this thread: the builds read only their copy.
        const DocumentSessionOptions session_options = braille_session_options();
        due->pipelines = std::make_unique<PipelinePrefetch>(
            due->kept.size(), [kept = due->kept, session_options](std::size_t index) {
                return session_pipeline(kept[index]->profile, session_options);
            });
        // The first tab comes alone, since it may ask about unsaved changes
        // with the window as the user sees it.
        const auto [session, created] = tab_for_bundle_document(
            *due->kept[0], true, confirm_discard, [&due] { return due->pipelines->take(0); });
        if (session == nullptr) return fail();  // only the first tab asks
        if (created) {
            due->spawned.push_back(session);
        } else {
            due->reused_blank = session;
        }
        session->controller().load_project(*due->kept[0], path);
        first_session = session;
    } catch (...) {
        report_open_failure(path, std::current_exception());
        std::vector<DocumentSession*> made = due->spawned;
        if (due->reused_blank != nullptr) made.push_back(due->reused_blank);
        abandon_spawned_tabs(made, due->previous);
        return fail();
    }
    if (!tabs_->contains(*first_session)) return fail();
    // In front before the others come: the user reads and writes in it
    // while they are added.
    tabs_->activate(*first_session);
    if (due->kept.size() == 1) {
        if (push_recent) update_preferences(preferences_.with_recent_file(path), {});
        tabs_done(true);
        return first_session;
    }
    // Listed among the recent files once every tab is there.
    due->push_recent = push_recent;
    bundle_tabs_due_ = std::move(due);
    QTimer::singleShot(0, this, [this] {
        guarded("opening the project's tabs", [&] { add_bundle_tabs_slice(BUNDLE_SLICE_MS); });
    });
    return first_session;
}

void MainWindow::add_bundle_tabs_slice(double budget_ms) {
    const std::shared_ptr<BundleTabsDue> due = bundle_tabs_due_;
    if (!due || adding_bundle_tabs_ || !tabs_) return;
    adding_bundle_tabs_ = true;
    auto done_adding = qScopeGuard([this] { adding_bundle_tabs_ = false; });
    if (due->next >= due->kept.size()) {
        // A turn of its own: the bar places every tab and close button.
        tabs_->end_batch();
        bundle_tabs_due_.reset();
        due->pipelines.reset();
        if (due->push_recent) update_preferences(preferences_.with_recent_file(due->path), {});
        due->tabs_done(true);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    std::exception_ptr failure;
    // The later tabs are added in one batch over every slice: the tab bar
    // lays out and places its close buttons once for the whole file, not
    // again at each document or slice. The shown tab goes on painting.
    if (!std::exchange(due->batching, true)) tabs_->begin_batch({.pause_updates = false});
    try {
        do {
            const std::size_t index = due->next;
            const auto [session, created] =
                tab_for_bundle_document(*due->kept[index], false, false,
                                        [&due, index] { return due->pipelines->take(index); });
            due->spawned.push_back(session);
            ++due->next;
            session->controller().load_project(*due->kept[index], due->path);
        } while (due->next < due->kept.size() &&
                 (budget_ms < 0 || static_cast<double>(clock.elapsed()) < budget_ms));
    } catch (...) {
        failure = std::current_exception();
    }
    // Titled while the bar is still hidden, so it lays out once.
    retitle_all_tabs();
    if (failure) {
        tabs_->end_batch();
        bundle_tabs_due_.reset();
        report_open_failure(due->path, failure);
        std::vector<DocumentSession*> made;
        if (due->reused_blank != nullptr) made.push_back(due->reused_blank);
        for (DocumentSession* tab : due->spawned) made.push_back(tab);
        abandon_spawned_tabs(made, due->previous);
        due->tabs_done(false);
        return;
    }
    // The window paints, speaks and takes the keys before the next slice.
    QTimer::singleShot(0, this, [this] {
        guarded("opening the project's tabs", [&] { add_bundle_tabs_slice(BUNDLE_SLICE_MS); });
    });
}

void MainWindow::complete_bundle_tabs() {
    while (bundle_tabs_due_ && !adding_bundle_tabs_) add_bundle_tabs_slice(-1);
}

std::vector<DocumentSession*> MainWindow::all_tabs() const {
    // The flows ask for every tab to save, merge or look through them: a
    // bundle being opened gives them the rest of its tabs first.
    const_cast<MainWindow*>(this)->complete_bundle_tabs();
    return all_sessions();
}

std::pair<DocumentSession*, bool> MainWindow::tab_for_bundle_document(
    const project::Project& project, bool reuse_blank, bool confirm_discard,
    const std::function<std::shared_ptr<kelvara::pipeline::Pipeline>()>& pipeline) {
    if (reuse_blank) {
        DocumentSession* candidate = active_doc();
        if (candidate != nullptr && session_is_pristine_untitled(*candidate)) {
            if (confirm_discard && !confirm_discard_if_dirty()) return {nullptr, false};
            return {candidate, false};
        }
    }
    // Built for the document's own profile, so loading the document keeps it.
    return {add_braille_tab(make_braille_session(project.profile, pipeline()), {.activate = false}),
            true};
}

void MainWindow::report_open_problems(const fs::path& path,
                                      const std::vector<kelvara::core::Warning>& problems) {
    if (problems.empty()) return;
    const kelvara::core::Warning& first = problems.front();
    const std::string described =
        panes::builtin::localized_warning_description(first).value_or(first.message);
    report_status(
        qtr("status.opened_with_problems", {{"name", file_name_of(path)},
                                            {"count", static_cast<std::int64_t>(problems.size())},
                                            {"first", described}}),
        {.assertive = true});
}

void MainWindow::land_on_opened_bundle(DocumentSession* first_session, const fs::path& path) {
    if (first_session == nullptr || !tabs_->contains(*first_session)) return;
    first_session->selection_bus().clear();
    // The project may have brought its own profile into a tab that was
    // already current: the chooser and the submenu must show it.
    show_active_profile();
    if (active_doc() == first_session) land_in_source(*focus_flow_, *first_session);
    const controllers::ProjectController& ctl = first_session->controller();
    if (ctl.doc() == nullptr) return;
    const auto [blocks, braille_blocks, warnings] = ctl.compiled_summary();
    QString loaded = qtr("status.loaded", {{"name", file_name_of(path)},
                                           {"blocks", blocks},
                                           {"braille_blocks", braille_blocks},
                                           {"warnings", warnings}});
    // Records the reader held back are said in the same message, so that
    // the one spoken report of the open cannot pass them over.
    std::size_t held = 0;
    // The corrections the project brought back: the proofreader reopening
    // it hears that they are there, where only the text's counts were said.
    std::int64_t in_force = 0;
    for (DocumentSession* session : tabs_->all_sessions()) {
        if (!session->is_braille()) continue;
        const OptionalPath& bound = session->controller().current_path();
        if (bound && same_document_path(*bound, path)) {
            held += session->controller().held_record_count();
            for (const domain::Override& record : session->controller().overrides())
                if (record.status == domain::OverrideStatus::active) ++in_force;
        }
    }
    if (in_force > 0)
        loaded += QLatin1Char(' ') + qtr("status.overrides_loaded", {{"count", in_force}});
    if (held == 0) {
        report_status(loaded);
        return;
    }
    report_status(loaded + QLatin1Char(' ') +
                      qtr("status.records_held", {{"count", static_cast<std::int64_t>(held)}}),
                  {.assertive = true});
}

void MainWindow::abandon_spawned_tabs(const std::vector<DocumentSession*>& spawned,
                                      DocumentSession* restore) {
    for (auto it = spawned.rbegin(); it != spawned.rend(); ++it) {
        if (tabs_->contains(**it)) close_tab_at(tabs_->index_of(**it));
    }
    if (tabs_->count() == 0) {
        new_tab();
    } else if (restore != nullptr && tabs_->contains(*restore)) {
        tabs_->activate(*restore);
    }
}

void MainWindow::report_open_failure(const fs::path& path, const std::exception_ptr& error) {
    const std::string name = file_name_of(path);
    const FailureKind kind = classify_failure(error);
    const FailureKeys keys = open_failure_keys(kind);
    // A missing component is named by its extra; the error's own message
    // is an installation hint for developers and is not shown.
    const std::string extra = missing_component_of(error);
    const std::string reason = failure_reason(error);
    const bool by_extra = kind == FailureKind::missing_component;
    QString body;
    if (by_extra) {
        body = qtr(keys.body, {{"name", name}, {"extra", extra}});
    } else {
        body = qtr(keys.body, {{"name", name}, {"exc", reason}});
    }
    // The status names the path itself: a reason that opens with it again
    // ("<path>: file not found") is spoken without the repeat.
    const std::string shown = path.string();
    const std::string_view brief = std::string_view(reason).starts_with(shown + ": ")
                                       ? std::string_view(reason).substr(shown.size() + 2)
                                       : std::string_view(reason);
    QString status;
    if (by_extra) {
        status = qtr(keys.status, {{"path", shown}, {"extra", extra}});
    } else {
        status = qtr(keys.status, {{"path", shown}, {"reason", brief}});
    }
    dialogs::critical(this, qtr(keys.title), body);
    report_status(status, {.assertive = true});
}

void MainWindow::write_kvr_bundle(DocumentSession& session, const fs::path& path) {
    main_window::write_kvr_bundle(tabs_->all_sessions(), session, path);
}

}  // namespace kelvara_ide::ui::main_window
