#include "kelvara_ide/ui/main_window/merge_flow.hpp"

#include <exception>
#include <map>
#include <set>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

using controllers::ProjectController;
using domain::Override;
using domain::WarningCase;
using domain::WarningStatus;

std::vector<const ProjectController*> non_empty(ControllerChain chain) {
    std::vector<const ProjectController*> out;
    for (const ProjectController* controller : chain) {
        if (!controller->source_text().empty()) out.push_back(controller);
    }
    return out;
}

std::int64_t separator_length() { return mapping::text_length(SOURCE_SEPARATOR); }

std::string display_text_of(const kelvara::pipeline::Pipeline& pipeline, const std::string& format,
                            const std::string& text) {
    const auto parsed = pipeline.parse_text(text, {.format = format});
    const auto leaves = mapping::collect_leaves(parsed);
    return mapping::build_doc_text(leaves);
}

// The offset of each non-empty tab's cases. Case ids live in display
// coordinates, so the display offsets are used whenever the merged display
// text really is the tabs' display texts joined by one line break; when the
// parser folds the separator into a neighbouring block (or a parse fails),
// the raw source offsets are the better guess.
std::vector<std::int64_t> case_shift_offsets(const std::vector<const ProjectController*>& tabs) {
    std::vector<std::int64_t> raw;
    std::int64_t running = 0;
    for (const ProjectController* tab : tabs) {
        raw.push_back(running);
        running += mapping::text_length(tab->source_text()) + separator_length();
    }
    if (tabs.empty()) return raw;
    try {
        const auto& pipeline = *tabs.front()->pipeline();
        const std::string format = tabs.front()->parser_name();
        std::vector<std::string> displays;
        std::string merged_source;
        std::string joined_displays;
        for (const ProjectController* tab : tabs) {
            displays.push_back(display_text_of(pipeline, format, tab->source_text()));
            if (!merged_source.empty()) {
                merged_source += SOURCE_SEPARATOR;
                joined_displays += '\n';
            }
            merged_source += tab->source_text();
            joined_displays += displays.back();
        }
        if (display_text_of(pipeline, format, merged_source) != joined_displays) return raw;
        std::vector<std::int64_t> display;
        std::int64_t offset = 0;
        for (const auto& text : displays) {
            display.push_back(offset);
            offset += mapping::text_length(text) + 1;
        }
        return display;
    } catch (const std::exception&) {
        // A source the parser refuses on its own: its raw position stands.
        return raw;
    }
}

template <class T>
void append(std::vector<T>& into, const std::vector<T>& tail) {
    into.insert(into.end(), tail.begin(), tail.end());
}

// `earlier` comes from the tab before `later`. The case someone has already
// acted on leads; journals are the union, the leading case's first.
WarningCase merge_colliding_cases(const WarningCase& earlier, const WarningCase& later) {
    const bool later_leads =
        earlier.status == WarningStatus::open && later.status != WarningStatus::open;
    const WarningCase& primary = later_leads ? later : earlier;
    const WarningCase& secondary = later_leads ? earlier : later;
    WarningCase out = primary;
    append(out.comments, secondary.comments);
    append(out.suggestions, secondary.suggestions);
    append(out.events, secondary.events);
    append(out.linked_overrides, secondary.linked_overrides);
    return out;
}

// The anchors of the warnings a tab last compiled, by the id of the case
// each one names.
std::map<std::string, domain::CaseAnchor> anchors_of(const ProjectController& controller) {
    const auto& snapshot = controller.last_snapshot();
    if (!snapshot) return {};
    return case_anchors(snapshot->warnings);
}

}  // namespace

std::map<std::string, domain::CaseAnchor> case_anchors(
    const std::vector<kelvara::core::Warning>& warnings) {
    std::map<std::string, domain::CaseAnchor> out;
    for (const auto& warning : warnings) {
        domain::CaseKey key = domain::case_key_for_warning(warning);
        if (!key.anchor) continue;
        std::string id = domain::derive_case_id(key);
        out.emplace(std::move(id), std::move(*key.anchor));
    }
    return out;
}

WarningCase shift_case(const WarningCase& item, std::int64_t offset,
                       const std::map<std::string, domain::CaseAnchor>& anchors) {
    if (offset == 0 || !item.span) return item;
    WarningCase out = item;
    out.span = domain::CaseSpan{item.span->first + offset, item.span->second + offset};
    // The anchor is part of the id; without it the moved case would no
    // longer name the warning it was opened for.
    std::optional<domain::CaseAnchor> anchor;
    if (const auto found = anchors.find(item.case_id); found != anchors.end()) {
        anchor = found->second;
    }
    out.case_id = domain::derive_case_id(domain::CaseKey{
        .code = item.code, .surface = item.surface, .span = out.span, .anchor = std::move(anchor)});
    return out;
}

bool detect_profile_mismatch(ControllerChain chain) {
    if (chain.size() < 2) return false;
    std::set<std::string> profiles;
    for (const ProjectController* controller : chain) {
        profiles.insert(controller->pipeline()->profile());
    }
    return profiles.size() > 1;
}

std::string build_merged_source(ControllerChain chain) {
    std::string out;
    bool first = true;
    for (const ProjectController* controller : non_empty(chain)) {
        if (!first) out += SOURCE_SEPARATOR;
        out += controller->source_text();
        first = false;
    }
    return out;
}

std::vector<Override> shift_overrides(const std::vector<Override>& overrides,
                                      std::int64_t block_offset) {
    std::vector<Override> out;
    std::map<std::string, std::string> new_ids;
    for (const Override& old : overrides) {
        if (old.block_path.empty()) continue;
        std::vector<std::int64_t> path = old.block_path;
        path.front() += block_offset;
        Override copy = domain::new_override({.kind = old.kind,
                                              .payload = old.payload,
                                              .block_path = std::move(path),
                                              .surface = old.surface,
                                              .source_span = old.source_span,
                                              .author = old.author,
                                              .note = old.note});
        new_ids[old.override_id] = copy.override_id;
        copy.status = old.status;
        copy.supersedes = old.supersedes;
        copy.superseded_by = old.superseded_by;
        copy.reviewed_by = old.reviewed_by;
        copy.reviewed_at = old.reviewed_at;
        copy.review_note = old.review_note;
        copy.anchor_state = old.anchor_state;
        out.push_back(std::move(copy));
    }
    const auto relink = [&](std::optional<std::string>& link) {
        if (!link) return;
        const auto found = new_ids.find(*link);
        link = found == new_ids.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    for (Override& copy : out) {
        relink(copy.supersedes);
        relink(copy.superseded_by);
    }
    return out;
}

std::vector<Override> build_merged_overrides(ControllerChain chain) {
    std::vector<Override> out;
    std::int64_t blocks = 0;
    for (const ProjectController* controller : non_empty(chain)) {
        const auto& doc = controller->doc();
        if (!doc) continue;
        append(out, shift_overrides(controller->overrides(), blocks));
        blocks += static_cast<std::int64_t>(doc->blocks.size());
    }
    return out;
}

domain::CaseMap build_merged_warning_cases(ControllerChain chain) {
    const auto tabs = non_empty(chain);
    const auto offsets = case_shift_offsets(tabs);
    domain::CaseMap out;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const auto anchors = anchors_of(*tabs[i]);
        for (const auto& [id, item] : tabs[i]->warning_cases()) {
            WarningCase shifted = shift_case(item, offsets[i], anchors);
            const auto found = out.find(shifted.case_id);
            if (found == out.end()) {
                std::string key = shifted.case_id;
                out.emplace(std::move(key), std::move(shifted));
            } else {
                found->second = merge_colliding_cases(found->second, shifted);
            }
        }
    }
    return out;
}

bool merge_carries_overrides(const ProjectController& controller) {
    if (controller.source_text().empty()) return true;
    if (controller.overrides().empty()) return true;
    return controller.doc() != nullptr && !controller.is_busy();
}

MergeState capture_merge_state(const ProjectController& target) {
    return {.source = target.source_text(),
            .cursor = target.cursor_offset(),
            .overrides = target.overrides(),
            .cases = target.warning_cases(),
            .dirty = target.is_dirty()};
}

MergeState plan_source_merge(ProjectController& target,
                             std::span<ProjectController* const> extras) {
    std::vector<ProjectController*> chain;
    chain.reserve(extras.size() + 1);
    chain.push_back(&target);
    chain.insert(chain.end(), extras.begin(), extras.end());
    return {.source = build_merged_source(chain),
            .cursor = 0,
            .overrides = build_merged_overrides(chain),
            .cases = build_merged_warning_cases(chain),
            .dirty = true};
}

void write_merge_state(ProjectController& target, const MergeState& state) {
    target.set_source_text(state.source, state.cursor);
    // The cases go in before the overrides: storing the overrides compiles
    // at once, and that compile's case sync must already see the merged
    // cases so it keeps their claims and comments instead of opening new
    // ones.
    target.case_store().set_all(state.cases);
    target.set_overrides(state.overrides);
    if (!state.dirty) target.mark_clean();
}

void apply_source_merge(ProjectController& target, std::span<ProjectController* const> extras) {
    const MergeState after = plan_source_merge(target, extras);
    const MergeState before = capture_merge_state(target);
    try {
        write_merge_state(target, after);
    } catch (...) {
        write_merge_state(target, before);
        throw;
    }
}

MergeTabsCommand::MergeTabsCommand(ProjectController* target, MergeState before, MergeState after,
                                   const QString& text, QUndoCommand* parent)
    : QUndoCommand(text, parent),
      target_(target),
      before_(std::move(before)),
      after_(std::move(after)) {}

void MergeTabsCommand::redo() {
    if (std::exchange(applied_, false) || target_ == nullptr) return;
    write_merge_state(*target_, after_);
    if (closed_.close_again) closed_.close_again();
}

void MergeTabsCommand::undo() {
    if (target_ == nullptr) return;
    write_merge_state(*target_, before_);
    if (closed_.reopen) closed_.reopen();
}

}  // namespace kelvara_ide::ui::main_window
