#include "kelvara_ide/ui/main_window/recovery_flow.hpp"

#include <QAbstractButton>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/ids.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/save_file_dialog.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"

namespace kelvara_ide::ui::main_window {

namespace fs = std::filesystem;
namespace recovery = domain::recovery;

namespace {

Q_LOGGING_CATEGORY(recovery_log, "kelvara_ide.ui.main_window.recovery_flow")

using i18n::qtr;

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The creation time of an untitled document is taken anew at every
// snapshot; it alone is no change worth a write.
// `fresh` takes the written creation time for the comparison (a copy of it
// would copy a long source).
bool same_content(domain::project::Project& fresh, const domain::project::Project& written) {
    if (fresh.created_at == written.created_at) return fresh == written;
    auto created_at = std::exchange(fresh.created_at, written.created_at);
    const bool same = fresh == written;
    fresh.created_at = std::move(created_at);
    return same;
}

// Whether `text` is the one `written` remembers; a digest that cannot be
// taken counts as a change, so the copy is written rather than kept stale.
bool same_text(const domain::CleanText& written, const kelvara_ide::core::SharedText& text) {
    try {
        return written.matches_held(text);
    } catch (const std::exception& error) {
        qCWarning(recovery_log) << "recovery copy not compared:" << error.what();
        return false;
    }
}

}  // namespace

RecoveryFlow::RecoveryFlow(WindowContext& ctx, fs::path folder, RecoveryHooks hooks)
    : ctx_(ctx), store_(std::move(folder)), hooks_(std::move(hooks)) {
    writer_.setMaxThreadCount(1);
}

RecoveryFlow::~RecoveryFlow() { writer_.waitForDone(); }

void RecoveryFlow::flush() { writer_.waitForDone(); }

std::optional<std::string> RecoveryFlow::copy_id(const DocumentSession& session) const {
    const auto it = entries_.find(&session);
    if (it == entries_.end() || !it->second.written) return std::nullopt;
    return it->second.id;
}

namespace {

// A file named relative to this run's working folder (a command-line name)
// by its whole path: the start that restores the copy may run elsewhere.
OptionalPath whole_path(const OptionalPath& path) {
    if (!path || path->is_absolute()) return path;
    std::error_code error;
    fs::path whole = fs::absolute(*path, error);
    return error ? path : OptionalPath(std::move(whole));
}

}  // namespace

recovery::RecoveryRecord RecoveryFlow::record_for(const DocumentSession& session,
                                                  const std::string& id) const {
    const bool graphic = session.is_graphic();
    return recovery::RecoveryRecord{
        .id = id,
        .original_path = whole_path(session.current_path()),
        .source_kind = std::string(session.current_format()),
        .session_kind = std::string(session.kind()),
        .save_in_place = graphic || session.controller().can_save_in_place(),
        .title = ctx_.tab_title_for(session),
        .saved_at = now_seconds(),
        .pid = recovery::current_pid(),
    };
}

void RecoveryFlow::queue_write(recovery::RecoveryRecord record,
                               std::shared_ptr<const domain::project::Project> rest,
                               kelvara_ide::core::SharedText source,
                               std::optional<domain::CleanText> unless_same) {
    writer_.start([store = store_, record = std::move(record), rest = std::move(rest),
                   source = std::move(source), unless_same = std::move(unless_same)]() mutable {
        try {
            if (unless_same && same_text(*unless_same, source)) return;
            // Let go of once written: the editor changes a text nobody else
            // holds in place.
            const kelvara_ide::core::SharedText text = std::exchange(source, {});
            store.write(record, rest->with_source(text));
        } catch (const std::exception& error) {
            // Told in the log only: the next tick tries again.
            qCWarning(recovery_log) << "recovery copy not written:" << error.what();
        }
    });
}

kelvara_ide::core::SharedText RecoveryFlow::hold_written(Entry& entry,
                                                         domain::project::Project snapshot) {
    kelvara_ide::core::SharedText text = std::exchange(snapshot.source_text, {});
    entry.written = std::make_shared<const domain::project::Project>(std::move(snapshot));
    entry.written_text = domain::CleanText(text);
    return text;
}

void RecoveryFlow::queue_remove(std::string id) {
    writer_.start([store = store_, id = std::move(id)] { store.remove(id); });
}

void RecoveryFlow::write_copies() {
    const std::vector<DocumentSession*> open = hooks_.all_sessions();
    // Closed tabs: their work was saved or discarded on purpose.
    for (auto it = entries_.begin(); it != entries_.end();) {
        const bool still_open = std::find(open.begin(), open.end(), it->first) != open.end();
        if (still_open) {
            ++it;
            continue;
        }
        if (it->second.written) queue_remove(it->second.id);
        it = entries_.erase(it);
    }
    for (DocumentSession* session : open) {
        if (hooks_.being_saved && hooks_.being_saved(*session)) continue;
        auto found = entries_.find(session);
        if (!session->is_dirty()) {
            if (found != entries_.end() && found->second.written) {
                queue_remove(found->second.id);
                found->second.written.reset();
                found->second.written_text = {};
            }
            continue;
        }
        if (found == entries_.end()) {
            found =
                entries_
                    .emplace(session,
                             Entry{.id = domain::new_id("proj"), .written = {}, .written_text = {}})
                    .first;
        }
        Entry& entry = found->second;
        try {
            domain::project::Project snapshot = session->to_project();
            std::optional<domain::CleanText> unless_same;
            if (entry.written) {
                kelvara_ide::core::SharedText text = std::exchange(snapshot.source_text, {});
                if (same_content(snapshot, *entry.written)) {
                    const std::optional<bool> same = entry.written_text.quick_match(text);
                    if (same.value_or(false)) continue;
                    // A long text of the remembered length: the writer tells.
                    if (!same) unless_same = entry.written_text;
                }
                snapshot.source_text = std::move(text);
            }
            kelvara_ide::core::SharedText text = hold_written(entry, std::move(snapshot));
            queue_write(record_for(*session, entry.id), entry.written, std::move(text),
                        std::move(unless_same));
        } catch (const kelvara::core::ProgrammingError&) {
            throw;
        } catch (const std::exception& error) {
            qCWarning(recovery_log) << "no recovery snapshot:" << error.what();
        }
    }
}

void RecoveryFlow::discard_all() {
    for (auto& [session, entry] : entries_) {
        if (entry.written) queue_remove(entry.id);
    }
    entries_.clear();
    flush();
}

RecoveryFlow::Answer RecoveryFlow::ask(std::size_t count) {
    if (dialogs::no_user_to_answer()) return Answer::later;
    const auto shown = static_cast<std::int64_t>(count);
    auto* box = new QMessageBox(ctx_.dialog_parent());
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(qtr("dialog.recovery.title"));
    box->setText(qtr("dialog.recovery.body", {{"count", shown}}));
    QPushButton* restore =
        box->addButton(qtr("dialog.recovery.restore_btn"), QMessageBox::AcceptRole);
    QPushButton* discard =
        box->addButton(qtr("dialog.recovery.discard_btn"), QMessageBox::DestructiveRole);
    QPushButton* later = box->addButton(qtr("dialog.recovery.later_btn"), QMessageBox::RejectRole);
    box->setDefaultButton(restore);
    // Escape keeps the copies: nothing is lost by not answering.
    box->setEscapeButton(later);
    dialogs::run_modal(box);
    QAbstractButton* clicked = box->clickedButton();
    if (clicked == restore) return Answer::restore;
    if (clicked == discard) return Answer::discard;
    return Answer::later;
}

std::optional<RecoveryFlow::Answer> RecoveryFlow::offer_restore() {
    std::vector<fs::path> folders{store_.folder()};
    if (hooks_.known_folders) {
        for (const fs::path& folder : hooks_.known_folders()) folders.push_back(folder);
    }
    std::vector<recovery::RecoveryRecord> left = store_.leftovers();
    // Copies this window writes itself are no leftovers.
    std::erase_if(left, [&](const recovery::RecoveryRecord& record) {
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const auto& item) { return item.second.id == record.id; });
    });
    for (const recovery::RecoveryRecord& record : left) {
        if (record.original_path) folders.push_back(record.original_path->parent_path());
    }
    for (const fs::path& removed : recovery::remove_stale_temporaries(folders)) {
        qCInfo(recovery_log) << "removed the remains of an interrupted write:"
                             << QString::fromStdString(removed.string());
    }
    if (left.empty()) return std::nullopt;

    const auto count = static_cast<std::int64_t>(left.size());
    ctx_.report_status(qtr("status.recovery.offered", {{"count", count}}), {.assertive = true});
    const Answer answer = ask(left.size());
    switch (answer) {
        case Answer::restore:
            restore(left);
            break;
        case Answer::discard:
            for (const recovery::RecoveryRecord& record : left) store_.remove(record.id);
            ctx_.report_status(qtr("status.recovery.discarded", {{"count", count}}),
                               {.after_dialog = true});
            break;
        case Answer::later:
            ctx_.report_status(qtr("status.recovery.kept", {{"count", count}}),
                               {.after_dialog = true});
            break;
    }
    return answer;
}

void RecoveryFlow::restore(const std::vector<recovery::RecoveryRecord>& records) {
    std::int64_t restored = 0;
    std::vector<std::string> failed;
    for (const recovery::RecoveryRecord& record : records) {
        DocumentSession* session = nullptr;
        try {
            session = hooks_.open_recovered(store_.load(record), record);
        } catch (const kelvara::core::ProgrammingError&) {
            throw;
        } catch (const std::exception& error) {
            qCWarning(recovery_log) << "recovery copy not restored:" << error.what();
        }
        if (session == nullptr) {
            // Kept for the next start: a copy that cannot be opened now may
            // open in a later build.
            failed.push_back(record.title.empty() ? record.id : record.title);
            continue;
        }
        ++restored;
        // The tab takes the copy over: until its own next write the copy on
        // disk still holds the work.
        Entry& entry = entries_
                           .insert_or_assign(
                               session, Entry{.id = record.id, .written = {}, .written_text = {}})
                           .first->second;
        hold_written(entry, session->to_project());
    }
    if (restored > 0) {
        ctx_.report_status(qtr("status.recovery.restored", {{"count", restored}}),
                           {.after_dialog = true});
    }
    for (const std::string& name : failed) {
        ctx_.report_status(qtr("status.recovery.restore_failed", {{"name", name}}),
                           {.assertive = true, .after_dialog = true});
    }
}

}  // namespace kelvara_ide::ui::main_window
