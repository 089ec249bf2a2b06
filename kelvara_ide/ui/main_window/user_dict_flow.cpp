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
      dict_(path_ ? user_dict::load_user_dict(*path_) : user_dict::load_user_dict()) {}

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
    user_dict::UserDict before = dict_;
    if (!dict_.set_reading(surface, reading)) return Kind::refused;
    return commit(std::move(before));
}

DictEditResult UserDictFlow::add_segments(const std::string& surface,
                                          const std::vector<std::string>& pieces) {
    user_dict::UserDict before = dict_;
    if (!dict_.set_segments(surface, pieces)) return Kind::refused;
    return commit(std::move(before));
}

DictEditResult UserDictFlow::remove(const std::string& surface) {
    user_dict::UserDict before = dict_;
    if (!dict_.remove(surface)) return Kind::refused;
    return commit(std::move(before));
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

DictEditResult UserDictFlow::commit(user_dict::UserDict before) {
    const std::filesystem::path target = target_path();
    std::string reason;
    const bool saved = path_ ? user_dict::save_user_dict(dict_, *path_, &reason)
                             : user_dict::save_user_dict(dict_, &reason);
    if (!saved) {
        // What the tabs use stays what the file holds and what the
        // proofreader is told.
        dict_ = std::move(before);
        ctx_.report_status(
            i18n::qtr("status.user_dict.save_failed",
                      {{"path", target.string()},
                       {"reason", reason.empty() ? std::string("unknown error") : reason}}),
            {.assertive = true});
        return Kind::not_saved;
    }
    propagate();
    return Kind::stored;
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
