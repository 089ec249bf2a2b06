#include "kelvara_ide/ui/main_window/save_flow.hpp"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/domain/workspace.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/save_file_dialog.hpp"
#include "kelvara_ide/ui/main_window/bundle_io.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/override_flow.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"

namespace kelvara_ide::ui::main_window {

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(save_flow_log, "kelvara_ide.ui.main_window.save_flow")

using i18n::qtr;

QString to_qstring(const fs::path& path) { return QString::fromStdString(path.string()); }

bool is_project_path(const fs::path& path) {
    return QString::fromStdString(path.extension().string()).toLower() ==
           QString::fromUtf8(domain::project::KVR_SUFFIX.data(),
                             static_cast<qsizetype>(domain::project::KVR_SUFFIX.size()));
}

std::string file_name(const fs::path& path) { return path.filename().string(); }

// The user's words for a save refused by the project file's limits.
QString too_large_text(const domain::project::ProjectTooLargeError& error, const fs::path& path) {
    using Limit = domain::project::ProjectTooLargeError::Limit;
    if (error.limit() == Limit::asset) {
        return qtr("dialog.save.asset_too_large", {{"asset", error.asset()},
                                                   {"size", error.size()},
                                                   {"limit", error.cap()},
                                                   {"name", file_name(path)}});
    }
    if (error.asset().empty()) {
        return qtr("dialog.save.project_too_large_no_picture",
                   {{"name", file_name(path)}, {"size", error.size()}, {"limit", error.cap()}});
    }
    return qtr("dialog.save.project_too_large", {{"name", file_name(path)},
                                                 {"size", error.size()},
                                                 {"limit", error.cap()},
                                                 {"asset", error.asset()},
                                                 {"asset_size", error.asset_size()}});
}

// The box text of a failed save of `path`, from the error the write threw;
// nothing for an error of another kind unless `any` (a save on the GUI thread
// lets it propagate; nothing above the writer's hand-back would catch it).
std::optional<QString> save_failure_text(const std::exception_ptr& error, const fs::path& path,
                                         bool any, std::string& what) {
    const auto body = [&](std::string said) {
        what = std::move(said);
        return qtr("dialog.save.error_body", {{"name", file_name(path)}, {"exc", what}});
    };
    try {
        std::rethrow_exception(error);
    } catch (const domain::project::ProjectTooLargeError& e) {
        what = e.what();
        return too_large_text(e, path);
    } catch (const kelvara::core::OSError& e) {
        return body(e.what());
    } catch (const kelvara::core::ValueError& e) {
        return body(e.what());
    } catch (const fs::filesystem_error& e) {
        return body(e.what());
    } catch (const std::exception& e) {
        if (any) return body(e.what());
    } catch (...) {
        if (any) return body("unknown error");
    }
    return std::nullopt;
}

}  // namespace

QString window_title_for(const std::optional<fs::path>& path, bool dirty) {
    if (!path) return qtr("app.title");
    return qtr(dirty ? "app.title_dirty_with_file" : "app.title_with_file",
               {{"name", file_name(*path)}});
}

// One project-file write for the writer thread.
struct SaveFlow::Write {
    PreparedBundle<DocumentSession> prepared;
    std::exception_ptr error;
    // A Save of the user's, reported as one: "Saved", or the failure in a
    // box; otherwise an autosave.
    bool asked = false;
    // Each member's file when the snapshots were taken: a member bound
    // elsewhere by the time the write lands is left as it is. A Save As
    // binds the tab to the new file only once that file is written.
    std::vector<OptionalPath> bound;
    // Put the file at the front of the Recent list once written (Save As).
    bool push_recent = false;
    // The tab a Save As to another file binds once written; null otherwise.
    const DocumentSession* rebinding = nullptr;
};

struct SaveFlow::Writes {
    Writes() {
        // One thread: writes land in the order they were queued.
        writer.setMaxThreadCount(1);
        writer.setExpiryTimeout(-1);
    }

    // Where the writer hands finished writes back to the GUI thread.
    QObject receiver;
    QThreadPool writer;
    // Files being written, once per write under way (GUI thread only).
    std::multiset<fs::path> pending;
    // Tabs whose Save As to another file is being written: bound to their
    // old file until it lands (GUI thread only; compared, never followed).
    std::multiset<const DocumentSession*> rebinding;
    std::function<void()> after_failure;
    std::function<void()> after_saved;
    std::mutex mutex;
    std::vector<Write> done;  // guarded by mutex
};

SaveFlow::SaveFlow(WindowContext& ctx) : ctx_(ctx), writes_(std::make_unique<Writes>()) {}

SaveFlow::~SaveFlow() { writes_->writer.waitForDone(); }

void SaveFlow::on_save_triggered() {
    finish_rebinding(ctx_.active_session());
    controllers::ProjectController& controller = ctx_.controller();
    const OptionalPath path = controller.current_path();
    if (!path || !controller.can_save_in_place()) {
        on_save_as_triggered();
        return;
    }
    if (!confirm_write_over_changed(*path)) return;
    save_to_path(*path);
}

bool SaveFlow::confirm_write_over_changed(const fs::path& path) {
    // A write of this document's own still under way is what changed it.
    if (writes_->pending.contains(path)) return true;
    if (!ctx_.controller().changed_on_disk()) return true;
    if (dialogs::no_user_to_answer()) return true;
    return dialogs::question(ctx_.dialog_parent(), qtr("dialog.save.changed_on_disk_title"),
                             qtr("dialog.save.changed_on_disk_body", {{"name", file_name(path)}}));
}

bool SaveFlow::saves_in_background(const fs::path& path) {
    return is_project_path(path) && ctx_.active_session() != nullptr &&
           ctx_.controller().source_text().size() >= background_save_bytes_;
}

void SaveFlow::save_in_background(DocumentSession& session, const fs::path& path,
                                  const SaveToPathOptions& options) {
    Write job;
    job.asked = true;
    job.push_recent = options.push_recent;
    try {
        job.prepared = prepare_kvr_bundle(ctx_.all_tabs(), session, path);
    } catch (const kelvara::core::ProgrammingError&) {
        throw;
    } catch (const std::exception&) {
        report_save_failure(std::current_exception(), path);
        return;
    }
    for (const DocumentSession* member : job.prepared.members) {
        job.bound.push_back(member->current_path());
    }
    if (!job.prepared.in_place) {
        job.rebinding = &session;
        writes_->rebinding.insert(&session);
    }
    // Queued behind any autosave of the file: the writer keeps the order.
    start_write(std::move(job));
}

void SaveFlow::finish_rebinding(const DocumentSession* session) {
    // The tab's file is the one its Save As under way is writing.
    if (session != nullptr && writes_->rebinding.contains(session)) finish_writes();
}

void SaveFlow::start_write(Write job) {
    Writes& writes = *writes_;
    writes.pending.insert(job.prepared.path);
    writes.writer.start([&writes, job = std::move(job), this]() mutable {
        try {
            write_prepared_bundle(job.prepared);
        } catch (...) {
            job.error = std::current_exception();
        }
        {
            const std::lock_guard lock(writes.mutex);
            writes.done.push_back(std::move(job));
        }
        QMetaObject::invokeMethod(
            &writes.receiver, [this] { settle_writes(); }, Qt::QueuedConnection);
    });
}

bool SaveFlow::report_save_failure(const std::exception_ptr& error, const fs::path& path,
                                   bool from_writer) {
    std::string what;
    const std::optional<QString> body = save_failure_text(error, path, from_writer, what);
    if (!body) std::rethrow_exception(error);
    qCWarning(save_flow_log) << "save failed:" << QString::fromStdString(what);
    dialogs::critical(ctx_.dialog_parent(), qtr("dialog.save.error_title"), *body);
    ctx_.report_status(qtr("status.save_failed", {{"path", path.string()}}), {.assertive = true});
    return false;
}

bool SaveFlow::on_save_as_triggered() {
    finish_rebinding(ctx_.active_session());
    const OptionalPath current = ctx_.controller().current_path();
    const fs::path start_dir =
        current ? current->parent_path() : domain::ensure_storage_dir(ctx_.preferences());
    const std::string suggested =
        current ? current->stem().string() + std::string(domain::project::KVR_SUFFIX)
                : std::string(DEFAULT_FILE_NAME);
    const dialogs::SaveFileChoice choice = dialogs::get_save_file_name(
        ctx_.dialog_parent(), qtr("dialog.save_as.title"), to_qstring(start_dir / suggested),
        qtr("dialog.save_as.filter"));
    if (choice.path.isEmpty()) return false;
    fs::path target(choice.path.toStdString());
    if (!target.has_extension()) {
        // The file dialog confirmed only the name it returned.
        target += std::string(domain::project::KVR_SUFFIX);
        if (!confirm_overwrite(target)) return false;
    }
    return save_to_path(target, {.push_recent = true});
}

bool SaveFlow::confirm_overwrite(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return true;
    if (dialogs::no_user_to_answer()) return true;
    return dialogs::question(ctx_.dialog_parent(), qtr("dialog.overwrite.title"),
                             qtr("dialog.overwrite.body", {{"name", file_name(path)}}));
}

std::string_view SaveFlow::confirm_overrides_lost(const fs::path& path) {
    if (dialogs::no_user_to_answer()) return OVERRIDES_LOST_CANCEL;
    const auto count = static_cast<std::int64_t>(ctx_.controller().overrides().size());
    auto* box = new QMessageBox(ctx_.dialog_parent());
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(qtr("dialog.save.overrides_lost_title"));
    box->setText(
        qtr("dialog.save.overrides_lost_body", {{"count", count}, {"name", file_name(path)}}));
    QPushButton* save_text =
        box->addButton(qtr("dialog.save.overrides_lost_save_btn"), QMessageBox::DestructiveRole);
    QPushButton* save_as =
        box->addButton(qtr("dialog.save.overrides_lost_save_as_kvr_btn"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(qtr("dialog.unsaved.cancel_btn"), QMessageBox::RejectRole);
    box->setDefaultButton(save_as);
    box->setEscapeButton(cancel);
    dialogs::run_modal(box);
    QAbstractButton* clicked = box->clickedButton();
    if (clicked == save_text) return OVERRIDES_LOST_SAVE_TEXT;
    if (clicked == save_as) return OVERRIDES_LOST_SAVE_AS;
    return OVERRIDES_LOST_CANCEL;
}

bool SaveFlow::save_to_path(const fs::path& path, const SaveToPathOptions& options) {
    if (saves_in_background(path)) {
        // Reported once it has landed.
        save_in_background(*ctx_.active_session(), path, options);
        return true;
    }
    // An autosave under way must not land over this newer write.
    finish_writes();
    controllers::ProjectController& controller = ctx_.controller();
    const bool to_project = is_project_path(path);
    // Only corrections there are can be lost: none left (never made, or
    // undone) is not said to be dropped.
    const bool drops_overrides = !to_project && !controller.overrides().empty();
    if (drops_overrides) {
        const std::string_view answer = confirm_overrides_lost(path);
        if (answer == OVERRIDES_LOST_SAVE_AS) return on_save_as_triggered();
        if (answer == OVERRIDES_LOST_CANCEL) return false;
    }
    DocumentSession* session = ctx_.active_session();
    try {
        if (to_project && session != nullptr) {
            ctx_.write_kvr_bundle(*session, path);
        } else {
            controller.save_to_path(path);
        }
    } catch (const kelvara::core::ProgrammingError&) {
        throw;
    } catch (const std::exception&) {
        return report_save_failure(std::current_exception(), path);
    }
    // What a source file does not keep is named in the document's wording
    // (a Japanese document's readings are no pinyin).
    const std::string text_language = text_language_of(controller);
    if (!to_project && controller.has_assets()) {
        // The pictures are not in the written file: say so at once.
        const std::string key =
            drops_overrides
                ? i18n::key_for_text_language("status.saved_no_overrides_no_images", text_language)
                : std::string("status.saved_no_images");
        ctx_.report_status(qtr(key, {{"path", path.string()}}), {.assertive = true});
    } else if (!drops_overrides) {
        ctx_.report_status(qtr("status.saved", {{"path", path.string()}}));
    } else {
        ctx_.report_status(
            qtr(i18n::key_for_text_language("status.saved_no_overrides", text_language),
                {{"path", path.string()}}));
    }
    if (options.push_recent) ctx_.update_preferences(ctx_.preferences().with_recent_file(path));
    if (writes_->after_saved) writes_->after_saved();
    return true;
}

bool SaveFlow::save_needs_save_as() {
    controllers::ProjectController& controller = ctx_.controller();
    if (!controller.current_path() || !controller.can_save_in_place()) return true;
    return controller.current_format() == domain::FORMAT_TEXT && !controller.overrides().empty();
}

bool SaveFlow::confirm_discard_if_dirty() {
    // A save under way decides whether anything is still unsaved.
    finish_writes();
    controllers::ProjectController& controller = ctx_.controller();
    if (!controller.is_dirty()) return true;
    if (dialogs::no_user_to_answer()) return true;
    const OptionalPath path = controller.current_path();
    const QString text = path ? qtr("dialog.unsaved.body", {{"name", file_name(*path)}})
                              : qtr("dialog.unsaved.body_untitled");
    const bool needs_save_as = save_needs_save_as();
    auto* box = new QMessageBox(ctx_.dialog_parent());
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(qtr("dialog.unsaved.title"));
    box->setText(text);
    // Standard buttons carry the roles (accept, destructive, reject); their
    // labels are the studio's own texts.
    box->setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box->button(QMessageBox::Save)
        ->setText(qtr(needs_save_as ? "dialog.unsaved.save_as_btn" : "dialog.unsaved.save_btn"));
    box->button(QMessageBox::Discard)->setText(qtr("dialog.unsaved.discard_btn"));
    box->button(QMessageBox::Cancel)->setText(qtr("dialog.unsaved.cancel_btn"));
    box->setDefaultButton(QMessageBox::Save);
    box->setEscapeButton(QMessageBox::Cancel);
    const int code = dialogs::run_modal(box);
    QAbstractButton* clicked = box->clickedButton();
    const auto answered = [&](QMessageBox::StandardButton which) {
        return clicked != nullptr ? clicked == box->button(which) : code == which;
    };
    if (answered(QMessageBox::Save)) {
        if (needs_save_as) {
            on_save_as_triggered();
        } else {
            on_save_triggered();
        }
        // A long project's Save lands on the writer thread: the caller goes
        // on only once it has (else its tab stayed open, still unsaved to
        // the eye, after the user chose to save it).
        finish_writes();
        return !ctx_.controller().is_dirty();
    }
    return answered(QMessageBox::Discard);
}

void SaveFlow::on_close_file_triggered() {
    // Inside a nested wait or a merge the state being waited on must stay.
    if (ctx_.merging() || ctx_.in_blocking_wait()) return;
    if (!confirm_discard_if_dirty()) return;
    ctx_.controller().close_file();
    if (QWidget* window = ctx_.dialog_parent()) window->setWindowTitle(qtr("app.title"));
    ctx_.report_status(qtr("status.closed"));
}

void SaveFlow::refresh_window_title(bool dirty) {
    QWidget* window = ctx_.dialog_parent();
    if (window == nullptr) return;
    if (ctx_.active_session() == nullptr) {
        window->setWindowTitle(qtr("app.title"));
        return;
    }
    window->setWindowTitle(window_title_for(ctx_.controller().current_path(), dirty));
}

void SaveFlow::on_dirty_changed(bool dirty) {
    refresh_window_title(dirty);
    if (QLabel* indicator = ctx_.dirty_indicator()) {
        indicator->setText(dirty ? qtr("status.dirty_indicator") : QString());
    }
}

void SaveFlow::on_path_changed() {
    refresh_window_title(ctx_.active_session() != nullptr && ctx_.controller().is_dirty());
}

void SaveFlow::apply_autosave_pref() {
    QTimer* timer = ctx_.autosave_timer();
    if (timer == nullptr) return;
    const std::int64_t seconds = ctx_.preferences().autosave_interval_sec;
    if (seconds <= 0) {
        timer->stop();
        return;
    }
    timer->setSingleShot(false);
    timer->start(static_cast<int>(seconds * 1000));
}

void SaveFlow::maybe_autosave() {
    Writes& autosaves = *writes_;
    for (DocumentSession* session : ctx_.sessions()) {
        controllers::ProjectController& controller = session->controller();
        if (!controller.is_dirty()) continue;
        // The user's own source files are never rewritten unasked.
        const OptionalPath path = controller.current_path();
        if (!path || controller.current_format() != domain::FORMAT_KVR) continue;
        if (autosaves.pending.contains(*path) || autosaves.rebinding.contains(session)) continue;
        // Another program's write is never replaced unasked: Save asks.
        if (controller.changed_on_disk()) {
            qCWarning(save_flow_log) << "autosave skipped, file changed on disk:"
                                     << QString::fromStdString(path->string());
            continue;
        }
        Write job;
        try {
            job.prepared = prepare_kvr_bundle(ctx_.all_tabs(), *session, *path);
        } catch (const kelvara::core::ProgrammingError&) {
            throw;
        } catch (const std::exception& error) {
            qCWarning(save_flow_log) << "autosave failed:" << error.what();
            ctx_.report_status(qtr("status.save_failed", {{"path", path->string()}}),
                               {.assertive = true});
            continue;
        }
        start_write(std::move(job));
    }
}

void SaveFlow::finish_writes() {
    if (writes_->pending.empty()) return;
    writes_->writer.waitForDone();
    settle_writes();
}

bool SaveFlow::write_pending(const DocumentSession& session) const {
    if (writes_->pending.empty()) return false;
    if (writes_->rebinding.contains(&session)) return true;
    const OptionalPath path = session.current_path();
    return path && writes_->pending.contains(*path);
}

void SaveFlow::set_after_failed_autosave(std::function<void()> callback) {
    writes_->after_failure = std::move(callback);
}

void SaveFlow::set_after_saved(std::function<void()> callback) {
    writes_->after_saved = std::move(callback);
}

void SaveFlow::settle_writes() {
    std::vector<Write> finished;
    {
        const std::lock_guard lock(writes_->mutex);
        finished.swap(writes_->done);
    }
    if (finished.empty()) return;
    std::optional<fs::path> failed;
    int written = 0;
    bool asked_landed = false;
    const std::vector<DocumentSession*> open = ctx_.all_tabs();
    for (Write& job : finished) {
        const fs::path& path = job.prepared.path;
        if (const auto at = writes_->pending.find(path); at != writes_->pending.end()) {
            writes_->pending.erase(at);
        }
        const bool rebinds = job.rebinding != nullptr;
        if (rebinds) {
            const auto at = writes_->rebinding.find(job.rebinding);
            if (at != writes_->rebinding.end()) writes_->rebinding.erase(at);
        }
        if (job.error && job.asked) {
            report_save_failure(job.error, path, true);
            continue;
        }
        if (job.error) {
            try {
                std::rethrow_exception(job.error);
            } catch (const std::exception& error) {
                qCWarning(save_flow_log) << "autosave failed:" << error.what();
            }
            if (!failed) failed = path;
            continue;
        }
        if (job.asked) {
            asked_landed = true;
            ctx_.report_status(qtr("status.saved", {{"path", path.string()}}));
            if (job.push_recent) ctx_.update_preferences(ctx_.preferences().with_recent_file(path));
        } else {
            ++written;
        }
        for (std::size_t k = 0; k < job.prepared.members.size(); ++k) {
            DocumentSession* member = job.prepared.members[k];
            // A tab closed, moved to another file or changed meanwhile keeps
            // its state: the file holds the snapshot, not what it is now.
            if (std::find(open.begin(), open.end(), member) == open.end()) continue;
            const OptionalPath bound = k < job.bound.size() ? job.bound[k] : OptionalPath(path);
            if (member->current_path() != bound) continue;
            // The file now is this write, whether or not the tab changed since.
            if (member->is_braille() && bound == OptionalPath(path)) {
                member->controller().remember_disk_state();
            }
            try {
                domain::project::Project now = member->to_project();
                // The caret alone moving is no change of the document, nor
                // the creation time a document without one is given afresh
                // on every snapshot (else such a project never counts as
                // saved, and is written again on every tick).
                now.cursor_offset = job.prepared.snapshots[k].cursor_offset;
                now.created_at = job.prepared.snapshots[k].created_at;
                if (now != job.prepared.snapshots[k]) {
                    // Saved As: the tab now belongs to the file written, and
                    // what changed since is still unsaved.
                    if (rebinds && member->is_braille()) {
                        member->note_kvr_saved(path, job.prepared.snapshots[k]);
                        member->controller().mark_changed();
                    }
                    continue;
                }
                member->note_kvr_saved(path, job.prepared.snapshots[k]);
            } catch (const kelvara::core::ProgrammingError&) {
                throw;
            } catch (const std::exception& error) {
                // It stays unsaved; the next tick tries again.
                qCWarning(save_flow_log) << "autosave not settled:" << error.what();
            }
        }
    }
    if (failed) {
        // Told in the status bar only: a box on a timer would interrupt typing.
        ctx_.report_status(qtr("status.save_failed", {{"path", failed->string()}}),
                           {.assertive = true});
        if (writes_->after_failure) writes_->after_failure();
    } else if (written > 0) {
        if (QStatusBar* bar = ctx_.statusBar()) bar->showMessage(qtr("status.autosaved"));
    }
    if (asked_landed && writes_->after_saved) writes_->after_saved();
}

void SaveFlow::report_held_assets(const std::optional<fs::path>& path,
                                  const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::string listed;
    for (const std::string& name : names) {
        if (!listed.empty()) listed += ", ";
        listed += name;
    }
    const std::string shown = path ? file_name(*path) : std::string();
    const auto count = static_cast<std::int64_t>(names.size());
    qCWarning(save_flow_log) << "pictures kept unread:" << QString::fromStdString(listed);
    ctx_.report_status(qtr("status.assets_held", {{"name", shown}, {"count", count}}),
                       {.assertive = true});
    if (dialogs::no_user_to_answer()) return;
    dialogs::warning(ctx_.dialog_parent(), qtr("dialog.open.assets_held_title"),
                     qtr("dialog.open.assets_held_body",
                         {{"name", shown}, {"count", count}, {"assets", listed}}));
}

}  // namespace kelvara_ide::ui::main_window
