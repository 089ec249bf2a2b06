#include "kelvara_ide/ui/plugins/overrides/builtin/pinyin.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "kelvara/api/zh.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/llm/config.hpp"
#include "kelvara_ide/llm/proofread.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/pinyin_editor.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/minted.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {
namespace {

const kelvara::ir::Word* word_of(const core::OverridePayload& payload) {
    const auto* node = std::get_if<kelvara::ir::InlinePtr>(&payload);
    if (node == nullptr || *node == nullptr || (*node)->kind() != kelvara::ir::InlineKind::word) {
        return nullptr;
    }
    return static_cast<const kelvara::ir::Word*>(node->get());
}

// A reading joins the list when it is not empty and not in it yet.
void offer(std::vector<std::string>& list, const std::string& reading) {
    if (reading.empty()) return;
    if (std::find(list.begin(), list.end(), reading) != list.end()) return;
    list.push_back(reading);
}

bool has_extras(const core::OverrideContext& ctx) { return ctx.extras && !ctx.extras->empty(); }

std::optional<std::int64_t> occurrence_count_of(const core::OverrideContext& ctx) {
    if (!has_extras(ctx)) return std::nullopt;
    const auto found = ctx.extras->find("occurrence_count");
    if (found == ctx.extras->end() || !found->second.is_number_integer()) return std::nullopt;
    return found->second.get<std::int64_t>();
}

// The live source text of the parent window's current braille document.
std::optional<std::string> parent_source_text(QObject* parent) {
    auto* window = dynamic_cast<main_window::WindowContext*>(parent);
    if (window == nullptr) return std::nullopt;
    const main_window::DocumentSession* session = window->active_session();
    if (session == nullptr || !session->is_braille()) return std::nullopt;
    return session->controller().source_text();
}

// The parent window's current braille document's pipeline; none without one.
const kelvara::pipeline::Pipeline* parent_braille_pipeline(QObject* parent) {
    auto* window = dynamic_cast<main_window::WindowContext*>(parent);
    if (window == nullptr) return nullptr;
    const main_window::DocumentSession* session = window->active_session();
    if (session == nullptr || !session->is_braille()) return nullptr;
    return session->controller().pipeline().get();
}

// The language tag of the parent window's current document profile; empty
// without one.
std::string parent_profile_language(QObject* parent) {
    const auto* pipeline = parent_braille_pipeline(parent);
    return pipeline == nullptr ? std::string() : pipeline->profile_language();
}

// The profile's own name, whose tables say which syllables its braille has
// cells for.
std::string parent_profile_name(QObject* parent) {
    const auto* pipeline = parent_braille_pipeline(parent);
    return pipeline == nullptr ? std::string() : pipeline->profile_name();
}

}  // namespace

ReadingLookup engine_reading_lookup() {
    return [](std::string_view surface) { return kelvara::api::zh::character_readings(surface); };
}

bool PinyinOverrideHandler::can_handle(const core::OverridePayload& payload,
                                       const std::optional<kelvara::core::Warning>&) const {
    return word_of(payload) != nullptr;
}

std::string PinyinOverrideHandler::current_pinyin(const core::OverrideContext& ctx) {
    if (ctx.existing_override) {
        const auto& payload = ctx.existing_override->payload;
        if (payload.is_object()) {
            const auto found = payload.find("pinyin");
            if (found != payload.end() && found->is_string()) return found->get<std::string>();
        }
    }
    if (const auto* word = word_of(ctx.payload); word != nullptr && word->reading) {
        return *word->reading;
    }
    return {};
}

std::vector<std::string> PinyinOverrideHandler::gather_candidates(const core::OverrideContext& ctx,
                                                                  const ReadingLookup& lookup) {
    std::vector<std::string> list;
    if (has_extras(ctx)) {
        const auto found = ctx.extras->find("pinyin_candidates");
        if (found != ctx.extras->end() && found->second.is_array()) {
            for (const auto& entry : found->second) {
                if (entry.is_string()) offer(list, entry.get<std::string>());
            }
        }
    }
    if (ctx.warning) {
        for (const std::string& candidate : ctx.warning->candidates) offer(list, candidate);
    }
    if (!lookup) return list;
    std::optional<std::vector<std::vector<std::string>>> positions;
    try {
        positions = lookup(ctx.surface);
    } catch (const kelvara::core::Error&) {
        // Reading data that fails to answer leaves the curated candidates.
        return list;
    }
    if (!positions || positions->empty()) return list;
    for (const auto& readings : *positions) {
        if (readings.empty()) return list;
    }
    // An odometer over the positions, the last one turning fastest: one
    // combination at a time, so the product is never built.
    std::vector<std::size_t> index(positions->size(), 0);
    while (true) {
        std::string joined;
        for (std::size_t i = 0; i < index.size(); ++i) {
            if (i > 0) joined += ' ';
            joined += (*positions)[i][index[i]];
        }
        offer(list, joined);
        if (list.size() >= CANDIDATE_CAP) return list;
        std::size_t turning = index.size();
        while (turning > 0) {
            --turning;
            if (++index[turning] < (*positions)[turning].size()) break;
            index[turning] = 0;
            if (turning == 0) return list;
        }
    }
}

std::string PinyinOverrideHandler::current_scope(const core::OverrideContext& ctx) {
    if (ctx.existing_override && domain::is_document_scoped(*ctx.existing_override)) {
        return dialogs::PINYIN_SCOPE_DOCUMENT;
    }
    return dialogs::PINYIN_SCOPE_NODE;
}

std::pair<std::string, std::string> PinyinOverrideHandler::source_context(
    QObject* parent, const core::OverrideContext& ctx, std::size_t window) {
    if (!ctx.source_span) return {};
    const std::optional<std::string> text = parent_source_text(parent);
    if (!text) return {};
    return context_around(*text, *ctx.source_span, window);
}

std::pair<std::string, std::string> PinyinOverrideHandler::context_around(
    std::string_view text, const kelvara::core::Span& span, std::size_t window) {
    const std::u32string cps = kelvara::core::to_u32(text, kelvara::core::OnInvalidUtf8::replace);
    const auto start = static_cast<std::size_t>(span.start());
    const auto end = static_cast<std::size_t>(span.end());
    if (end > cps.size()) return {};
    const std::size_t before_from = start > window ? start - window : 0;
    const std::size_t after_to = std::min(cps.size(), end + window);
    const std::u32string_view all(cps);
    return {kelvara::core::to_utf8(all.substr(before_from, start - before_from)),
            kelvara::core::to_utf8(all.substr(end, after_to - end))};
}

std::unique_ptr<features::LLMAssist> PinyinOverrideHandler::build_pinyin_assist(
    QObject* parent, const core::OverrideContext& ctx, const std::string& current) {
    auto* window = dynamic_cast<main_window::WindowContext*>(parent);
    if (window == nullptr) return nullptr;
    const domain::Preferences prefs = window->preferences();
    const auto [before, after] = source_context(parent, ctx);
    const llm::ProofreadAround around{
        .context_before = before, .context_after = after, .current_pinyin = current};
    // Fixed when the editor opens; every request from it asks this.
    const llm::ProofreadContext question =
        ctx.warning ? llm::ProofreadContext::from_warning(*ctx.warning, around)
                    : llm::ProofreadContext{.code = std::string(FALLBACK_ASSIST_CODE),
                                            .surface = ctx.surface,
                                            .candidates = {},
                                            .context_before = before,
                                            .context_after = after,
                                            .current_pinyin = current};
    const llm::RequestOptions options = llm::request_options_from_preferences(prefs);
    const llm::PinyinRequestOptions request_options{.model = prefs.llm_model,
                                                    .temperature = options.temperature,
                                                    .timeout_sec = options.timeout_sec};
    return features::make_llm_assist({
        .preferences = prefs,
        .host = parent,
        .build_request =
            [question, request_options](const features::AssistInput&) {
                return llm::build_pinyin_request(question, request_options);
            },
        .parse_reply =
            [question](const std::string& reply) -> std::optional<features::AssistResult> {
            const auto suggestion = llm::parse_pinyin_suggestion(reply, question);
            if (!suggestion) return std::nullopt;
            return features::AssistResult{
                .value = suggestion->payload.at("pinyin").get<std::string>(),
                .note = suggestion->note};
        },
        .synchronous = false,
    });
}

core::OverridePtr PinyinOverrideHandler::open_editor(QObject* parent,
                                                     const core::OverrideContext& ctx) {
    const std::string current = current_pinyin(ctx);
    std::vector<std::string> candidates = gather_candidates(ctx);
    const std::string note = ctx.existing_override ? ctx.existing_override->note : std::string();
    auto* dialog = new dialogs::PinyinEditorDialog({
        .surface = ctx.surface,
        .current_pinyin = current,
        .candidates = std::move(candidates),
        .note = note,
        .scope = current_scope(ctx),
        .occurrence_count = occurrence_count_of(ctx),
        .allow_dictionary =
            kelvara::core::cp_length(ctx.surface, kelvara::core::OnInvalidUtf8::replace) > 1,
        .text_language = parent_profile_language(parent),
        .profile = parent_profile_name(parent),
        .assist = build_pinyin_assist(parent, ctx, current),
        .parent = qobject_cast<QWidget*>(parent),
    });
    if (dialogs::run_modal(dialog) != QDialog::Accepted) return nullptr;
    const std::string reading = dialog->result_pinyin();
    if (reading.empty()) return nullptr;
    const std::string scope = dialog->result_scope();
    kelvara::core::Json payload = kelvara::core::Json::object();
    payload["pinyin"] = reading;
    if (scope == dialogs::PINYIN_SCOPE_DOCUMENT || scope == dialogs::PINYIN_SCOPE_DICTIONARY) {
        payload["scope"] = scope;
    }
    return mint_override(
        ctx, {.kind = "pinyin", .payload = std::move(payload), .note = dialog->result_note()});
}

void register_pinyin_handler() {
    core::override_registry().register_handler(std::make_shared<PinyinOverrideHandler>());
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
