#include "kelvara_ide/ui/plugins/commands/builtin/llm.hpp"

#include <QTextCursor>
#include <QUndoStack>
#include <memory>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/core/commands.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/llm/config.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/llm_review.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/features/llm_assist.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/mapping/anchors.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "kelvara_ide/ui/plugins/commands/builtin/window_access.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::plugins::commands::builtin {

namespace {

using i18n::qtr;

// How much of the passage the consent question quotes; the count it states
// is always the whole passage's.
constexpr std::size_t CONSENT_PREVIEW_CHARS = 500;

bool is_pinyin_letter(char32_t cp) noexcept {
    return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || cp == U'\u00FC' ||
           cp == U'\u00DC';
}

std::string trimmed(std::string_view text) {
    return std::string(kelvara::core::strip_white_space(text));
}

const llm::ReviewFinding* finding_of(const QVariant& value) {
    if (!value.canConvert<llm::ReviewFinding>() ||
        value.metaType() != QMetaType::fromType<llm::ReviewFinding>()) {
        return nullptr;
    }
    return static_cast<const llm::ReviewFinding*>(value.constData());
}

QString preview_of(const std::string& passage) {
    const std::u32string cps =
        kelvara::core::to_u32(passage, kelvara::core::OnInvalidUtf8::replace);
    if (cps.size() <= CONSENT_PREVIEW_CHARS) return QString::fromStdString(passage);
    return QString::fromStdString(
               kelvara::core::to_utf8(std::u32string_view(cps).substr(0, CONSENT_PREVIEW_CHARS))) +
           QStringLiteral("…");
}

}  // namespace

std::pair<std::string, bool> passage_of(QObject* window) {
    panes::builtin::SourcePane* pane = source_pane_of(window);
    if (pane == nullptr) return {std::string(), false};
    const QString selected = pane->textCursor().selectedText();
    if (!selected.isEmpty()) {
        QString text = selected;
        text.replace(QChar(0x2029), QChar(u'\n'));
        return {text.toStdString(), true};
    }
    return {pane->plain_text(), false};
}

bool can_proofread(QObject* window) {
    main_window::MainWindow& w = window_of(window);
    if (!w.preferences().llm_enabled) return false;
    return !passage_of(window).first.empty();
}

bool looks_like_pinyin(std::string_view text) {
    const std::u32string cps =
        kelvara::core::to_u32(trimmed(text), kelvara::core::OnInvalidUtf8::replace);
    if (cps.empty()) return false;
    std::size_t i = 0;
    while (i < cps.size()) {
        const std::size_t start = i;
        while (i < cps.size() && is_pinyin_letter(cps[i])) ++i;
        if (i == start) return false;
        if (i < cps.size() && cps[i] >= U'1' && cps[i] <= U'5') ++i;
        if (i == cps.size()) return true;
        // Syllables are separated by white space, never joined.
        if (!kelvara::core::is_white_space(cps[i])) return false;
        while (i < cps.size() && kelvara::core::is_white_space(cps[i])) ++i;
    }
    return true;
}

QString format_one_finding(int index, const llm::ReviewFinding& finding) {
    const std::string dash = "\u2014";
    const std::string suggestion = !finding.suggestion.empty()    ? finding.suggestion
                                   : !finding.replacement.empty() ? finding.replacement
                                                                  : dash;
    const std::string reason = finding.reason.empty() ? dash : finding.reason;
    return qtr("dialog.llm_review.finding", {{"index", index},
                                             {"surface", finding.surface},
                                             {"suggestion", suggestion},
                                             {"reason", reason}});
}

QString format_findings(const std::vector<llm::ReviewFinding>& findings) {
    QStringList lines;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        lines << format_one_finding(static_cast<int>(i + 1), findings[i]);
    }
    return lines.join(QChar(u'\n'));
}

std::optional<domain::Override> build_pinyin_override(const kelvara::ir::DocumentIR* doc,
                                                      const std::string& surface,
                                                      const std::string& reading) {
    if (doc == nullptr) return std::nullopt;
    const std::vector<mapping::LeafBlock> leaves = mapping::collect_leaves(*doc);
    const mapping::Anchor anchor = mapping::anchor_for_surface(doc, leaves, surface);
    if (!anchor.block_path) return std::nullopt;
    std::optional<domain::SourceSpan> source_span;
    if (anchor.payload && anchor.leaf) {
        if (const auto* node = std::get_if<kelvara::ir::InlinePtr>(&*anchor.payload);
            node != nullptr && *node) {
            if (const auto span = mapping::absolute_span(**node, *anchor.leaf)) {
                source_span = domain::SourceSpan{span->start(), span->end()};
            }
        }
    }
    return domain::new_override({.kind = "pinyin",
                                 .payload = kelvara::core::Json{{"pinyin", reading}},
                                 .block_path = *anchor.block_path,
                                 .surface = surface,
                                 .source_span = source_span,
                                 .author = std::nullopt,
                                 .note = {}});
}

QString apply_finding(QObject* window, const QVariant& finding) {
    const llm::ReviewFinding* found = finding_of(finding);
    if (found != nullptr && looks_like_pinyin(found->suggestion)) {
        return apply_pinyin_finding(window, finding);
    }
    return apply_source_edit_finding(window, finding);
}

QString apply_pinyin_finding(QObject* window, const QVariant& finding) {
    const llm::ReviewFinding* found = finding_of(finding);
    if (found == nullptr) return QStringLiteral("not_pinyin");
    const std::string reading = trimmed(found->suggestion);
    if (!looks_like_pinyin(reading)) return QStringLiteral("not_pinyin");
    main_window::MainWindow& w = window_of(window);
    if (w.active_doc() == nullptr) return QStringLiteral("no_doc");
    controllers::ProjectController& controller = w.controller();
    QUndoStack& stack = w.undo_stack();
    // The last published document: the compile thread never changes it.
    const compile::SnapshotPtr& snapshot = controller.last_snapshot();
    const kelvara::ir::DocumentIR* doc =
        snapshot != nullptr && snapshot->ir != nullptr ? snapshot->ir.get() : nullptr;
    if (doc != nullptr) {
        const std::vector<mapping::LeafBlock> leaves = mapping::collect_leaves(*doc);
        if (mapping::count_surface_matches(doc, leaves, found->surface) > 1) {
            return QStringLiteral("ambiguous");
        }
    }
    std::optional<domain::Override> record = build_pinyin_override(doc, found->surface, reading);
    if (!record) return QStringLiteral("not_found");
    stack.push(new controllers::AddOverrideCommand(&controller, std::move(*record)));
    return QStringLiteral("applied");
}

QString apply_source_edit_finding(QObject* window, const QVariant& finding) {
    const llm::ReviewFinding* found = finding_of(finding);
    if (found == nullptr) return QStringLiteral("not_applicable");
    const std::string replacement = trimmed(found->replacement);
    const std::string& surface = found->surface;
    if (replacement.empty() || surface.empty() || replacement == surface) {
        return QStringLiteral("not_applicable");
    }
    panes::builtin::SourcePane* pane = source_pane_of(window);
    if (pane == nullptr) return QStringLiteral("no_doc");
    const std::string raw = pane->plain_text();
    std::size_t count = 0;
    std::size_t first = std::string::npos;
    for (std::size_t at = raw.find(surface); at != std::string::npos;
         at = raw.find(surface, at + surface.size())) {
        if (count == 0) first = at;
        ++count;
    }
    if (count == 0) return QStringLiteral("not_found");
    if (count > 1) return QStringLiteral("ambiguous");
    const auto start = static_cast<std::int64_t>(kelvara::core::cp_length(
        std::string_view(raw).substr(0, first), kelvara::core::OnInvalidUtf8::replace));
    const auto length = static_cast<std::int64_t>(
        kelvara::core::cp_length(surface, kelvara::core::OnInvalidUtf8::replace));
    if (!pane->replace_span(start, start + length, replacement)) {
        return QStringLiteral("source_readonly");
    }
    widgets::announce(qtr("dialog.llm_review.applied_source_announce",
                          {{"surface", surface}, {"replacement", replacement}}),
                      {.source = &window_of(window), .assertive = true});
    return QStringLiteral("applied_source");
}

void run_proofread_selection(QObject* window) {
    // Named apart: clang 14's lambdas cannot capture a structured binding.
    const std::pair<std::string, bool> taken = passage_of(window);
    const std::string& passage = taken.first;
    const bool from_selection = taken.second;
    if (passage.empty()) return;
    main_window::MainWindow& w = window_of(window);
    const auto length = static_cast<std::int64_t>(
        kelvara::core::cp_length(passage, kelvara::core::OnInvalidUtf8::replace));
    if (!from_selection) {
        widgets::announce(qtr("dialog.llm_review.whole_document_scope", {{"n", length}}),
                          {.source = &w, .assertive = true});
    }
    const domain::Preferences preferences = w.preferences();
    const llm::RequestOptions options = llm::request_options_from_preferences(preferences);
    const llm::ReviewRequestOptions bound{.model = preferences.llm_model,
                                          .temperature = options.temperature,
                                          .timeout_sec = options.timeout_sec};
    auto build = [passage, bound](const features::AssistInput&) {
        return llm::build_review_request(passage, bound);
    };
    auto parse = [passage](const std::string& reply) -> std::optional<features::AssistResult> {
        const std::optional<std::vector<llm::ReviewFinding>> findings =
            llm::parse_review_findings(reply, passage);
        if (!findings) {
            // Never reported as a clean review.
            throw llm::LLMResponseError(i18n::tr("dialog.llm_review.unreadable_reply"));
        }
        if (findings->empty()) return std::nullopt;
        QVariantList rows;
        for (std::size_t i = 0; i < findings->size(); ++i) {
            const llm::ReviewFinding& finding = (*findings)[i];
            rows.append(QVariant(QVariantList{format_one_finding(static_cast<int>(i + 1), finding),
                                              QVariant::fromValue(finding)}));
        }
        return features::AssistResult{.value = format_findings(*findings).toStdString(),
                                      .data = dialogs::review_rows_data(rows)};
    };
    std::unique_ptr<features::LLMAssist> assist =
        features::make_llm_assist({.preferences = preferences,
                                   .host = &w,
                                   .build_request = std::move(build),
                                   .parse_reply = std::move(parse)});
    if (!assist) {
        dialogs::information(&w, qtr("dialog.llm_review.title"),
                             qtr("dialog.llm_review.not_configured"));
        return;
    }
    // Consent before anything leaves the machine: the host and the text.
    const QString host = features::endpoint_host_of(preferences.llm_base_url);
    const bool consent = dialogs::question(
        &w, qtr("dialog.llm_review.title"),
        qtr("dialog.llm_review.confirm_send", {{"n", length},
                                               {"host", host.toStdString()},
                                               {"passage", preview_of(passage).toStdString()}}));
    if (!consent) return;
    QPointer<main_window::MainWindow> guarded(&w);
    auto adopt = [guarded](const QVariant& finding) -> QString {
        if (guarded == nullptr) return QStringLiteral("no_doc");
        return apply_finding(guarded.data(), finding);
    };
    dialogs::run_modal(new dialogs::LLMReviewDialog(std::move(assist), std::move(adopt), &w));
}

void register_llm_commands() {
    core::command_registry().register_command({
        .command_id = "tools.llm_proofread_selection",
        .title_key = "command.tools.llm_proofread_selection",
        .category_key = "command.category.tools",
        .callback = &run_proofread_selection,
        .keywords = {"ai", "proofread", "review", "llm", "校对", "润校", "润色"},
        .is_enabled = &can_proofread,
    });
}

}  // namespace kelvara_ide::ui::plugins::commands::builtin
