#include "kelvara_ide/ui/main_window/user_dict_flow.hpp"

#include <QString>
#include <string>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/manage_user_dict_dialog.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"

namespace kelvara_ide::ui::main_window {

namespace user_dict = domain::user_dict;

namespace {

using Kind = DictEditResult::Kind;

}  // namespace

UserDictFlow::UserDictFlow(WindowContext& ctx, std::optional<std::filesystem::path> path)
    : ctx_(ctx),
      path_(std::move(path)),
      dict_(path_ ? user_dict::load_user_dict(*path_) : user_dict::load_user_dict()) {
    // The writer reads only its own copy of the path.
    saver_ = std::make_unique<workers::UserDictSaver>(
        [path = path_](user_dict::UserDict& dict, std::string* reason) {
            return path ? user_dict::save_user_dict(dict, *path, reason)
                        : user_dict::save_user_dict(dict, reason);
        },
        [this] { return dict_; },
        [this](workers::UserDictSaveOutcome& outcome) { on_written(outcome); });
}

UserDictFlow::~UserDictFlow() = default;

kelvara::pipeline::PinyinDict UserDictFlow::pinyin_snapshot() const {
    return dict_.pinyin_mapping();
}

kelvara::pipeline::SegDict UserDictFlow::segment_snapshot() const {
    kelvara::pipeline::SegDict out;
    for (const auto& [surface, pieces] : dict_.segment_mapping()) {
        if (pieces) out.emplace(surface, *pieces);
    }
    return out;
}

std::vector<std::pair<std::string, user_dict::DictEntry>> UserDictFlow::entries() const {
    return dict_.items();
}

DictEditResult UserDictFlow::add_reading(const std::string& surface, const std::string& reading) {
    if (!dict_.set_reading(surface, reading)) return Kind::refused;
    return commit();
}

DictEditResult UserDictFlow::add_segments(const std::string& surface,
                                          const std::vector<std::string>& pieces) {
    if (!dict_.set_segments(surface, pieces)) return Kind::refused;
    return commit();
}

DictEditResult UserDictFlow::remove(const std::string& surface) {
    if (!dict_.remove(surface)) return Kind::refused;
    return commit();
}

void UserDictFlow::open_manager() {
    auto* dialog = new dialogs::ManageUserDictDialog(
        {.entries = entries(),
         .on_remove =
             [this](const std::string& surface) { return static_cast<bool>(remove(surface)); },
         .on_set_reading =
             [this](const std::string& surface, const std::string& reading) {
                 return static_cast<bool>(add_reading(surface, reading));
             },
         .on_set_segments =
             [this](const std::string& surface, const std::vector<std::string>& pieces) {
                 return static_cast<bool>(add_segments(surface, pieces));
             }},
        ctx_.dialog_parent());
    dialogs::run_modal(dialog);
}

std::filesystem::path UserDictFlow::target_path() const {
    if (path_) return *path_;
    try {
        return user_dict::default_user_dict_path(user_dict::current_dict_location());
    } catch (const std::filesystem::filesystem_error&) {
        return std::filesystem::path(user_dict::PORTABLE_DICT_FILENAME);
    }
}

DictEditResult UserDictFlow::commit() {
    propagate();
    saver_->request_save();
    return Kind::stored;
}

void UserDictFlow::wait_for_saves() { saver_->wait(); }

void UserDictFlow::on_written(workers::UserDictSaveOutcome& outcome) {
    if (!outcome.saved) {
        // The entries stay: the next save writes them with the rest.
        ctx_.report_status(
            i18n::qtr("status.user_dict.save_failed",
                      {{"path", target_path().string()},
                       {"reason",
                        outcome.reason.empty() ? std::string("unknown error") : outcome.reason}}),
            {.assertive = true});
        return;
    }
    const bool file_added = !(outcome.written == outcome.sent);
    dict_ = user_dict::rebase_after_save(outcome.sent, std::move(outcome.written), dict_);
    // What another process wrote meanwhile applies at once too.
    if (file_added) propagate();
}

void UserDictFlow::propagate() {
    const kelvara::pipeline::PinyinDict readings = pinyin_snapshot();
    const kelvara::pipeline::SegDict divisions = segment_snapshot();
    for (DocumentSession* session : ctx_.sessions()) {
        session->controller().set_frontend_options(
            {.user_pinyin_dict = readings, .user_seg_dict = divisions});
    }
}

}  // namespace kelvara_ide::ui::main_window
