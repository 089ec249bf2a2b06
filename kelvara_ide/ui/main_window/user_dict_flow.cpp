#include "kelvara_ide/ui/main_window/user_dict_flow.hpp"

#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/manage_user_dict_dialog.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"

namespace kelvara_ide::ui::main_window {

namespace user_dict = domain::user_dict;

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

bool UserDictFlow::add_reading(const std::string& surface, const std::string& reading) {
    if (!dict_.set_reading(surface, reading)) return false;
    commit();
    return true;
}

bool UserDictFlow::add_segments(const std::string& surface,
                                const std::vector<std::string>& pieces) {
    if (!dict_.set_segments(surface, pieces)) return false;
    commit();
    return true;
}

bool UserDictFlow::remove(const std::string& surface) {
    if (!dict_.remove(surface)) return false;
    commit();
    return true;
}

void UserDictFlow::open_manager() {
    auto* dialog = new dialogs::ManageUserDictDialog(
        {.entries = entries(),
         .on_remove = [this](const std::string& surface) { return remove(surface); },
         .on_set_reading =
             [this](const std::string& surface, const std::string& reading) {
                 return add_reading(surface, reading);
             },
         .on_set_segments =
             [this](const std::string& surface, const std::vector<std::string>& pieces) {
                 return add_segments(surface, pieces);
             }},
        ctx_.dialog_parent());
    dialogs::run_modal(dialog);
}

void UserDictFlow::commit() {
    // A failed write is logged by the save; the correction still applies to
    // every open tab for the rest of the run.
    if (path_) {
        static_cast<void>(user_dict::save_user_dict(dict_, *path_));
    } else {
        static_cast<void>(user_dict::save_user_dict(dict_));
    }
    propagate();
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
