#include "kelvara_ide/ui/main_window/dictionary_commits.hpp"

#include <QWidget>
#include <string>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/user_dict_flow.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

constexpr const char* REQUEST_KEY = "add_to_dictionary";

UserDictHost* host_of(const WindowContext& ctx) {
    return dynamic_cast<UserDictHost*>(ctx.dialog_parent());
}

// A piece given as a JSON string is its text; any other value its JSON text.
std::string piece_text(const kelvara::core::Json& piece) {
    return piece.is_string() ? piece.get<std::string>() : piece.dump();
}

// Reports a stored or refused entry; a failed save was reported already.
void report(WindowContext& ctx, DictEditResult outcome, const char* added_key,
            const char* refused_key, const std::string& surface) {
    if (outcome.kind() == DictEditResult::Kind::not_saved) return;
    ctx.report_status(i18n::qtr(outcome ? added_key : refused_key, {{"surface", surface}}));
}

}  // namespace

domain::Override consume_dictionary_division(WindowContext& ctx, const domain::Override& result) {
    const auto found = result.payload.find(REQUEST_KEY);
    if (found == result.payload.end() || !found->is_array() || found->empty()) return result;
    std::vector<std::string> pieces;
    for (const auto& piece : *found) pieces.push_back(piece_text(piece));

    domain::Override stored = result;
    stored.payload.erase(REQUEST_KEY);

    UserDictHost* host = host_of(ctx);
    if (host == nullptr) {
        ctx.report_status(i18n::qtr("status.override.no_handler"));
        return stored;
    }
    std::string surface = result.surface;
    if (surface.empty()) {
        for (const auto& piece : pieces) surface += piece;
    }
    report(ctx, host->add_to_user_seg_dict(surface, pieces), "status.user_dict.division_added",
           "status.user_dict.division_rejected", surface);
    return stored;
}

void commit_pinyin_to_dictionary(WindowContext& ctx, const domain::Override& result) {
    UserDictHost* host = host_of(ctx);
    if (host == nullptr) {
        ctx.report_status(i18n::qtr("status.override.no_handler"));
        return;
    }
    const auto found = result.payload.find("pinyin");
    const std::string reading = found != result.payload.end() ? piece_text(*found) : "";
    report(ctx, host->add_to_user_pinyin_dict(result.surface, reading), "status.pinyin_dict.added",
           "status.pinyin_dict.rejected", result.surface);
}

bool is_dictionary_reading(const domain::Override& result) {
    if (result.kind != "pinyin") return false;
    const auto scope = result.payload.find("scope");
    return scope != result.payload.end() && scope->is_string() &&
           scope->get<std::string>() == "dictionary";
}

}  // namespace kelvara_ide::ui::main_window
