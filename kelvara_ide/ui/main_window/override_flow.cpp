#include "kelvara_ide/ui/main_window/override_flow.hpp"

#include <QAction>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>
#include <QUndoStack>
#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/dialogs/input_dialog.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/dictionary_commits.hpp"
#include "kelvara_ide/ui/main_window/ir_target.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/source_jump.hpp"
#include "kelvara_ide/ui/main_window/tab_wiring.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"

namespace kelvara_ide::ui::main_window {

std::string text_language_of(const controllers::ProjectController& controller) {
    return controller.pipeline() ? controller.pipeline()->profile_language() : std::string();
}

namespace {

Q_LOGGING_CATEGORY(override_flow_log, "kelvara_ide.ui.main_window.override_flow")

using domain::Override;
using i18n::qtr;
using kelvara::core::Json;

// The anchor of every override in force (status active), by id.
std::map<std::string, domain::AnchorState> anchors_in_force(
    const controllers::ProjectController& controller) {
    std::map<std::string, domain::AnchorState> out;
    for (const Override& record : controller.overrides()) {
        if (record.status == domain::OverrideStatus::active) {
            out[record.override_id] = record.anchor_state;
        }
    }
    return out;
}

// What a status line calls an override's word.
QString anchor_words(const Override& record) {
    return QString::fromStdString(domain::spoken_words(record));
}

// One override's new anchor and why, as the status line says it.
QString anchor_change_text(const Override& record, const kelvara::ir::DocumentIR* doc,
                           std::string_view text_language) {
    const i18n::TrFields fields{
        {"kind", QString::fromStdString(override_kind_noun(record.kind, text_language))},
        {"surface", anchor_words(record)}};
    switch (record.anchor_state) {
        case domain::AnchorState::active:
            return qtr("status.override.anchor.active", fields);
        case domain::AnchorState::stale:
            return qtr("status.override.anchor.stale", fields);
        case domain::AnchorState::lost:
            break;
    }
    const domain::AnchorLoss loss =
        doc != nullptr ? domain::anchor_loss(*doc, record) : domain::AnchorLoss::gone;
    switch (loss) {
        case domain::AnchorLoss::ambiguous:
            return qtr("status.override.anchor.lost_ambiguous", fields);
        case domain::AnchorLoss::changed:
            return qtr("status.override.anchor.lost_changed", fields);
        case domain::AnchorLoss::gone:
            break;
    }
    return qtr("status.override.anchor.lost_gone", fields);
}
using widgets::connect_unique;

constexpr widgets::SlotGuard guarded{override_flow_log};

template <class Pane>
Pane* pane_of(const PaneMap& panes, const char* id) {
    const auto found = panes.find(id);
    return found != panes.end() ? qobject_cast<Pane*>(found->second) : nullptr;
}

// The first active record of `overrides` that `matches` accepts.
std::optional<Override> first_active(const std::vector<Override>& overrides,
                                     const std::function<bool(const Override&)>& matches) {
    for (const Override& record : overrides) {
        if (record.status == domain::OverrideStatus::active && matches(record)) return record;
    }
    return std::nullopt;
}

// Two maps with the same entries, in whatever order they were stored.
bool same_entries(const Json& stored, const Json& wanted) {
    if (!stored.is_object() || stored.size() != wanted.size()) return false;
    for (const auto& [key, value] : wanted.items()) {
        const auto found = stored.find(key);
        if (found == stored.end() || *found != value) return false;
    }
    return true;
}

// What a handler is offered of a row: the block or inline node itself.
core::OverridePayload handler_payload(const mapping::IrPayload& payload) {
    return std::visit([](const auto& held) { return core::OverridePayload{held}; }, payload);
}

// The payload's surface; the empty text for a block or a node without one.
std::string surface_of(const mapping::IrPayload& payload) {
    const kelvara::ir::InlineNode* node = mapping::payload_inline(payload);
    return node != nullptr ? node->surface : std::string();
}

// Whether the inline beside child `path[1]` of top-level block `path[0]`, one
// step `toward` (-1 before, +1 after), is a space (or glue): an insertion
// there is refused when it is applied, so it would change nothing.
bool space_beside(const kelvara::ir::DocumentIR* doc, const mapping::BlockPath& path,
                  std::int64_t toward) {
    if (doc == nullptr || path.size() != 2 || path[0] < 0 ||
        static_cast<std::uint64_t>(path[0]) >= doc->blocks.size()) {
        return false;
    }
    const kelvara::ir::BlockPtr& block = doc->blocks[static_cast<std::size_t>(path[0])];
    if (!block) return false;
    const std::int64_t at = path[1] + toward;
    if (at < 0 || static_cast<std::uint64_t>(at) >= block->inlines.size()) return false;
    const kelvara::ir::InlinePtr& beside = block->inlines[static_cast<std::size_t>(at)];
    return beside && beside->kind() == kelvara::ir::InlineKind::space;
}

const mapping::MusicXmlNode* music_node_of(const mapping::IrTreeNode& node) {
    const kelvara::ir::InlineNode* token = mapping::payload_inline(node.payload);
    return token != nullptr ? mapping::as_musicxml_node(*token) : nullptr;
}

// The warning an ignore record silences, rebuilt from what it stores, so a
// re-edit can mint its next version; absent for every other kind.
std::optional<kelvara::core::Warning> recorded_warning(const Override& record) {
    if (record.kind != "ignore_warning" || !record.payload.is_object()) return std::nullopt;
    const auto code = record.payload.find("code");
    if (code == record.payload.end() || !code->is_string()) return std::nullopt;
    kelvara::core::Warning warning{.code = code->get<std::string>(), .message = {}};
    if (const auto surface = record.payload.find("surface");
        surface != record.payload.end() && surface->is_string()) {
        warning.surface = surface->get<std::string>();
    }
    if (const auto span = record.payload.find("span");
        span != record.payload.end() && span->is_array() && span->size() == 2 &&
        (*span)[0].is_number_integer() && (*span)[1].is_number_integer()) {
        warning.span =
            kelvara::core::Span((*span)[0].get<std::int64_t>(), (*span)[1].get<std::int64_t>());
    }
    return warning;
}

}  // namespace

OverrideFlow::OverrideFlow(WindowContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {}

void OverrideFlow::wire_tab(DocumentSession* session, const PaneMap& panes) {
    using panes::builtin::IrPane;
    using panes::builtin::OverridesPane;
    using panes::builtin::WarningsPane;
    const auto wire = [&](auto* pane, auto signal, auto slot) {
        connect_for_tab(pane, signal, this, slot, ctx_, session);
    };
    if (auto* ir = pane_of<IrPane>(panes, "ir"); wired_panes_.first_time(this, ir)) {
        wire(ir, &IrPane::node_activated, &OverrideFlow::on_ir_node_activated);
        wire(ir, &IrPane::context_menu_requested, &OverrideFlow::on_ir_context_menu);
        wire(ir, &IrPane::delete_space_requested, &OverrideFlow::on_ir_delete_space_requested);
    }
    if (auto* warnings = pane_of<WarningsPane>(panes, "warnings");
        wired_panes_.first_time(this, warnings)) {
        wire(warnings, &WarningsPane::quickfix_invoked, &OverrideFlow::on_quickfix_invoked);
        wire(warnings, &WarningsPane::warning_activated, &OverrideFlow::on_warning_activated);
        ctx_.wire_case_signals(session, panes);
    }
    if (auto* overrides = pane_of<OverridesPane>(panes, "overrides");
        wired_panes_.first_time(this, overrides)) {
        wire(overrides, &OverridesPane::edit_requested, &OverrideFlow::on_edit_requested);
        wire(overrides, &OverridesPane::remove_requested, &OverrideFlow::on_remove_requested);
        wire(overrides, &OverridesPane::reanchor_requested, &OverrideFlow::on_reanchor_requested);
        wire(overrides, &OverridesPane::restore_requested, &OverrideFlow::on_restore_requested);
        wire(overrides, &OverridesPane::copy_to_other_doc_requested,
             &OverrideFlow::on_copy_to_other_doc_requested);
    }
}

void OverrideFlow::watch_active_document() {
    if (ctx_.active_session() == nullptr) return;
    controllers::ProjectController& controller = ctx_.controller();
    connect_unique(&controller, &controllers::ProjectController::compile_finished, this,
                   &OverrideFlow::on_document_compiled);
    connect_unique(&controller.translation_bus(), &controllers::TranslationBus::translation_changed,
                   this, &OverrideFlow::on_document_published);
    if (!reported_anchors_.contains(&controller)) {
        reported_anchors_[&controller] = anchors_in_force(controller);
        controllers::ProjectController* key = &controller;
        connect(&controller, &QObject::destroyed, this, [this, key] {
            reported_anchors_.erase(key);
            anchor_reports_due_.erase(key);
        });
    }
}

void OverrideFlow::on_document_compiled() {
    schedule_anchor_report(qobject_cast<controllers::ProjectController*>(sender()));
}

void OverrideFlow::on_document_published() {
    const auto* bus = sender();
    for (const auto& [controller, anchors] : reported_anchors_) {
        if (&controller->translation_bus() == bus) {
            schedule_anchor_report(controller);
            return;
        }
    }
}

void OverrideFlow::schedule_anchor_report(controllers::ProjectController* controller) {
    guarded("reporting anchor changes", [&] {
        if (controller == nullptr || !reported_anchors_.contains(controller)) return;
        // One report per settled compile: a publish that moved an anchor to
        // another block compiles that block again at once, and a published
        // list may still be on its way from the helper that assembled it.
        if (!anchor_reports_due_.insert(controller).second) return;
        report_anchors_when_settled(controller, 0);
    });
}

void OverrideFlow::report_anchors_when_settled(controllers::ProjectController* controller,
                                               int delay_ms) {
    const QPointer<controllers::ProjectController> source(controller);
    QTimer::singleShot(delay_ms, this, [this, source, controller] {
        if (!source) return;
        if (source->is_busy()) {
            report_anchors_when_settled(controller, SETTLE_POLL_MS);
            return;
        }
        anchor_reports_due_.erase(controller);
        guarded("reporting anchor changes", [&] { report_anchor_changes(*source); });
    });
}

void OverrideFlow::report_anchor_changes(controllers::ProjectController& controller) {
    const auto found = reported_anchors_.find(&controller);
    if (found == reported_anchors_.end()) return;
    std::map<std::string, domain::AnchorState> now = anchors_in_force(controller);
    const auto& snapshot = controller.last_snapshot();
    const std::shared_ptr<const kelvara::ir::DocumentIR> doc =
        snapshot ? snapshot->ir : std::shared_ptr<const kelvara::ir::DocumentIR>();
    const std::string text_language = text_language_of(controller);
    QStringList said;
    for (const Override& record : controller.overrides()) {
        const auto state = now.find(record.override_id);
        if (state == now.end()) continue;
        const auto before = found->second.find(record.override_id);
        if (before == found->second.end() || before->second == state->second) continue;
        said << anchor_change_text(record, doc.get(), text_language);
    }
    found->second = std::move(now);
    if (!said.isEmpty()) ctx_.report_status(said.join(QLatin1Char(' ')));
}

// ---- the IR pane's gestures -----------------------------------------------------------------

QMenu* OverrideFlow::build_ir_context_menu(const mapping::IrTreeNode& node) {
    using kelvara::ir::InlineKind;
    const core::OverridePayload payload = handler_payload(node.payload);
    const std::vector<core::OverrideHandlerPtr> handlers =
        core::override_registry().applicable_handlers(payload, std::nullopt);

    std::vector<mapping::IrTreeNode> selection;
    if (IrPaneTarget* ir = active_ir_target()) selection = ir->selected_ir_nodes();
    const std::optional<mapping::MergeRange> merge = merge_range_for_selection(selection);

    // A row under a formula, a date or a score is a view of it, where no
    // space is anchored: space edits on it would do nothing.
    const kelvara::ir::InlineNode* token = mapping::payload_inline(node.payload);
    if (token != nullptr && mapping::as_view_node(*token) != nullptr) token = nullptr;
    const bool on_space = token != nullptr && token->kind() == InlineKind::space;
    const bool insert_pair = !merge && token != nullptr && !on_space &&
                             token->kind() != InlineKind::punct &&
                             token->kind() != InlineKind::number;
    // A side that already has a space is not offered, as the insertion would
    // add nothing, unless the space is the user's own insertion, which the
    // entry opens again.
    const std::optional<mapping::BlockPath> insert_path =
        insert_pair ? block_path_for(node) : std::nullopt;
    const auto insert_doc = insert_path ? read_doc() : nullptr;
    const auto offers_side = [&](std::int64_t toward, const char* position) {
        if (!insert_pair) return false;
        if (!insert_path || !space_beside(insert_doc.get(), *insert_path, toward)) return true;
        return find_existing_insert_space(*insert_path, token->surface, position).has_value();
    };
    const bool insert_before = offers_side(-1, "before");
    const bool insert_after = offers_side(+1, "after");
    if (handlers.empty() && !merge && !insert_before && !insert_after && !on_space) return nullptr;

    // A child of the tab's IR pane, as every pane's menu is of its pane: a
    // screen reader then finds the row the focus returns to beside the entry
    // it leaves, and reads the row alone.
    QWidget* owner = pane_of<panes::builtin::IrPane>(ctx_.active_panes(), "ir");
    auto* menu = new QMenu(owner != nullptr ? owner : ctx_.dialog_parent());
    const auto add_entry = [&](const QString& text, std::function<void()> run) {
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this,
                [run = std::move(run)] { guarded("running an IR menu entry", run); });
    };
    const auto open_group = [&] {
        if (!menu->actions().isEmpty()) menu->addSeparator();
    };
    // A reading correction is named as the document's language names it.
    const std::string text_language =
        ctx_.active_session() != nullptr ? text_language_of(ctx_.controller()) : std::string();
    for (const core::OverrideHandlerPtr& handler : handlers) {
        const std::string kind = handler->kind();
        const std::string key = i18n::key_for_text_language(handler->label_key(), text_language);
        const std::string label = i18n::tr(key);
        add_entry(QString::fromStdString(label == key ? kind : label),
                  [this, node, kind] { invoke_ir_handler(node, kind); });
    }
    if (merge) {
        open_group();
        add_entry(qtr("menu.ir.merge_selected"), [this, range = *merge] {
            invoke_merge(range.block_path, range.count, range.merged_surface);
        });
    }
    if (insert_before || insert_after) open_group();
    if (insert_before) {
        add_entry(qtr("menu.ir.insert_space_before"),
                  [this, node] { invoke_insert_space(node, "before"); });
    }
    if (insert_after) {
        add_entry(qtr("menu.ir.insert_space_after"),
                  [this, node] { invoke_insert_space(node, "after"); });
    }
    if (on_space) {
        open_group();
        add_entry(qtr("menu.ir.delete_space"), [this, node] { invoke_delete_space(node); });
    }
    return menu;
}

void OverrideFlow::on_ir_context_menu(const mapping::IrTreeNode& node, const QPoint& global_pos) {
    guarded("showing an IR row's menu", [&] {
        // The window may close the tab while the menu runs its own loop.
        const QPointer<QMenu> menu = build_ir_context_menu(node);
        if (menu == nullptr) {
            // An empty menu is never shown; the gesture still gets an answer.
            ctx_.report_status(qtr("status.ir.no_row_actions"));
            return;
        }
        menu->exec(global_pos);
        if (menu != nullptr) menu->deleteLater();
    });
}

std::optional<Override> OverrideFlow::existing_for_kind(const mapping::IrTreeNode& node,
                                                        const mapping::BlockPath& block_path,
                                                        std::string_view surface,
                                                        std::string_view kind) const {
    if (const mapping::MusicXmlNode* music = music_node_of(node)) {
        return find_existing_music_override(*music, kind);
    }
    if (kind == "pinyin") return pinyin_existing(block_path, surface);
    return find_existing_node_override(block_path, kind);
}

void OverrideFlow::invoke_ir_handler(const mapping::IrTreeNode& node, const std::string& kind) {
    const std::optional<NodePlace> place = place_or_report(node);
    if (!place) return;
    const std::string& surface = place->surface;
    const std::optional<Override> existing =
        existing_for_kind(node, place->block_path, surface, kind);
    core::OverrideHandlerPtr handler = handler_or_report(kind);
    if (!handler) return;
    defer_open_at(std::move(handler), handler_payload(node.payload), *place, existing,
                  kind == "pinyin" ? pinyin_extras(node.payload, surface) : std::nullopt);
}

void OverrideFlow::on_ir_node_activated(const mapping::IrTreeNode& node) {
    guarded("activating an IR row", [&] {
        // A figure row opens the figure for editing in its own tab.
        const auto* block = std::get_if<kelvara::ir::BlockPtr>(&node.payload);
        if (block != nullptr && *block && (*block)->kind() == kelvara::ir::BlockKind::graphic) {
            Q_EMIT inline_figure_edit_requested(*block);
            return;
        }
        const std::optional<NodePlace> place = place_of(node);
        if (!place) {
            // A row with nothing in its menu (a block, an element inside a
            // formula) gets the menu's answer: silence cannot be told from a
            // key that was lost.
            if (report_if_composite(node)) return;
            const std::unique_ptr<QMenu> menu(build_ir_context_menu(node));
            if (menu == nullptr) ctx_.report_status(qtr("status.ir.no_row_actions"));
            return;
        }
        const mapping::BlockPath& block_path = place->block_path;
        const std::string& surface = place->surface;
        const std::optional<kelvara::core::Span>& span = place->span;
        const core::OverridePayload payload = handler_payload(node.payload);
        std::optional<Override> existing;
        if (const mapping::MusicXmlNode* music = music_node_of(node)) {
            existing = find_existing_music_override(*music, "music_element");
        } else if (const core::OverrideHandlerPtr first =
                       core::override_registry().for_payload(payload, std::nullopt)) {
            existing = existing_for_kind(node, block_path, surface, first->kind());
        }
        core::OverrideHandlerPtr handler =
            existing ? core::override_registry().get(existing->kind)
                     : core::override_registry().for_payload(payload, std::nullopt);
        if (!handler) {
            jump_to_source_for_node(node, span);
            return;
        }
        defer_open_at(std::move(handler), payload, *place, existing,
                      pinyin_extras(node.payload, surface));
    });
}

// ---- spaces and merges ----------------------------------------------------------------------

std::optional<mapping::MergeRange> OverrideFlow::merge_range_for_selection(
    std::span<const mapping::IrTreeNode> nodes) const {
    const auto doc = read_doc();
    return mapping::merge_range_for_selection(doc.get(), nodes);
}

void OverrideFlow::invoke_merge(const mapping::BlockPath& block_path, std::int64_t count,
                                const std::string& merged_surface) {
    core::OverrideHandlerPtr handler = handler_or_report("merge");
    if (!handler) return;
    defer_open_handler(std::move(handler),
                       core::OverrideContext{.payload = std::monostate{},
                                             .warning = std::nullopt,
                                             .block_path = block_path,
                                             .surface = merged_surface,
                                             .source_span = std::nullopt,
                                             .existing_override = nullptr,
                                             .extras = core::EditorExtras{{"merge_count", count}}});
}

void OverrideFlow::invoke_insert_space(const mapping::IrTreeNode& node,
                                       const std::string& position) {
    const std::optional<NodePlace> place = place_or_report(node);
    if (!place) return;
    // The insertion already on this side of this token is edited, not doubled.
    const std::optional<Override> existing =
        find_existing_insert_space(place->block_path, place->surface, position);
    core::OverrideHandlerPtr handler = handler_or_report("insert_space");
    if (!handler) return;
    defer_open_at(std::move(handler), handler_payload(node.payload), *place, existing,
                  core::EditorExtras{{"insert_position", position}});
}

void OverrideFlow::on_ir_delete_space_requested(const mapping::IrTreeNode& node) {
    guarded("deleting an IR row", [&] {
        const kelvara::ir::InlineNode* token = mapping::payload_inline(node.payload);
        if (token != nullptr && token->kind() == kelvara::ir::InlineKind::space) {
            invoke_delete_space(node);
            return;
        }
        // Spoken only, by the tab's own IR pane: the status bar keeps what it
        // said last.
        if (IrPaneTarget* ir = active_ir_target()) {
            ir->announce_from_ir(qtr("status.ir.delete_only_space"));
        }
    });
}

void OverrideFlow::invoke_delete_space(const mapping::IrTreeNode& node) {
    if (ctx_.active_session() == nullptr) return;
    const std::vector<mapping::LeafBlock> leaves = latest_leaves();
    const std::optional<mapping::BlockPath> block_path = block_path_for(node);
    if (!block_path || block_path->size() < 2) {
        // A space of a list item or a block it holds: said, as for the other
        // overrides there, rather than a Delete that does nothing.
        report_if_composite(node);
        return;
    }
    // The first deletion is added at once, so a key repeat that arrives
    // before the recompile removes the row finds it here.
    if (find_existing_delete_space(*block_path)) return;
    core::OverrideHandlerPtr handler = handler_or_report("delete_space");
    if (!handler) return;
    const auto doc = read_doc();
    const auto [left, right] = mapping::space_neighbor_surfaces(doc.get(), *block_path);
    const core::OverrideContext context{
        .payload = handler_payload(node.payload),
        .warning = std::nullopt,
        .block_path = *block_path,
        .surface = surface_of(node.payload),
        .source_span = mapping::span_for_payload(node.payload, node.leaf_index, leaves),
        .existing_override = nullptr,
        .extras = core::EditorExtras{{"left", left}, {"right", right}}};
    // No dialog to wait for, so not deferred.
    const std::optional<Override> deletion = safe_open_editor(*handler, context);
    if (!deletion) return;
    ctx_.undo_stack().push(new controllers::AddOverrideCommand(&ctx_.controller(), *deletion));
    ctx_.report_status(qtr("status.ir.space_deleted"));
}

std::optional<Override> OverrideFlow::find_existing_delete_space(
    const mapping::BlockPath& block_path) const {
    return first_active(active_overrides(), [&](const Override& record) {
        return record.kind == "delete_space" && record.block_path == block_path;
    });
}

std::optional<Override> OverrideFlow::find_existing_insert_space(
    const mapping::BlockPath& block_path, std::string_view surface,
    std::string_view position) const {
    return first_active(active_overrides(), [&](const Override& record) {
        if (record.kind != "insert_space" || record.block_path != block_path ||
            record.surface != surface || !record.payload.is_object()) {
            return false;
        }
        const auto side = record.payload.find("position");
        return side != record.payload.end() && side->is_string() &&
               side->get<std::string>() == position;
    });
}

// ---- jumps ----------------------------------------------------------------------------------

IrPaneTarget* OverrideFlow::active_ir_target() const {
    DocumentSession* session = ctx_.active_session();
    return session != nullptr ? ctx_.ir_pane_target(*session) : nullptr;
}

bool OverrideFlow::focus_source_at_span(const std::optional<kelvara::core::Span>& span) {
    DocumentSession* session = ctx_.active_session();
    if (!span || session == nullptr) return false;
    // The tab's own source pane, never the one in front of the window.
    SourceJumpTarget* target = ctx_.source_jump_target(*session);
    if (target == nullptr) return false;
    return target->focus_source_at_span(
        *span, [flow = QPointer<OverrideFlow>(this)](SourceJumpOutcome outcome) {
            if (flow == nullptr) return;
            flow->ctx_.report_status(outcome == SourceJumpOutcome::landed
                                         ? qtr("status.ir.edit_in_source")
                                         : qtr("status.ir.jump_stale"));
        });
}

void OverrideFlow::jump_to_source_for_node(const mapping::IrTreeNode& node,
                                           const std::optional<kelvara::core::Span>& span) {
    static_cast<void>(node);
    if (focus_source_at_span(span)) return;
    ctx_.report_status(qtr("status.override.no_handler"));
}

bool OverrideFlow::locate_music_measure(const std::string& part_id,
                                        const std::string& measure_number) {
    // The tab's own IR pane, never the one in front of the window.
    IrPaneTarget* ir = active_ir_target();
    if (ir == nullptr || !ir->locate_music_measure(part_id, measure_number)) return false;
    ctx_.report_status(
        qtr("status.warning.music_located", {{"part", part_id}, {"measure", measure_number}}));
    return true;
}

void OverrideFlow::on_warning_activated(const kelvara::core::Warning& warning) {
    guarded("jumping to a warning", [&] {
        const kelvara::core::Anchor anchor = warning.anchor.value_or(kelvara::core::Anchor{});
        const std::string measure = anchor.get("measure_number", "");
        if (!measure.empty() && locate_music_measure(anchor.get("part_id", ""), measure)) return;
        if (focus_source_at_span(warning.span)) return;
        ctx_.report_status(qtr("status.warning.no_jump_target"));
    });
}

void OverrideFlow::on_remove_requested(const std::string& override_id) {
    guarded("removing an override", [&] {
        const std::optional<Override> record = find_override_by_id(override_id);
        if (!record) return;
        ctx_.undo_stack().push(new controllers::RemoveOverrideCommand(&ctx_.controller(), *record));
        ctx_.report_status(qtr("status.override.removed", {{"surface", anchor_words(*record)}}));
    });
}

void OverrideFlow::on_quickfix_invoked(const kelvara::core::Warning& warning,
                                       const core::QuickFix& quickfix) {
    guarded("opening a quick fix", [&] {
        core::OverrideHandlerPtr handler = handler_or_report(quickfix.kind);
        if (!handler) return;
        const mapping::Anchor anchor = anchor_for_warning(warning);
        const bool anchor_free =
            std::find(std::begin(ANCHOR_FREE_QUICKFIX_KINDS), std::end(ANCHOR_FREE_QUICKFIX_KINDS),
                      quickfix.kind) != std::end(ANCHOR_FREE_QUICKFIX_KINDS);
        // A one-entry path names only the list or table a node sits in.
        if (anchor.block_path && anchor.block_path->size() < 2 && !anchor_free) {
            ctx_.report_status(qtr("status.override.no_anchor_composite"));
            return;
        }
        std::string surface;
        if (anchor.payload) surface = surface_of(*anchor.payload);
        if (surface.empty()) surface = warning.surface.value_or("");
        std::optional<kelvara::core::Span> span = warning.span;
        const kelvara::ir::InlineNode* node =
            anchor.payload ? mapping::payload_inline(*anchor.payload) : nullptr;
        if (node != nullptr && anchor.leaf) {
            if (auto shown = mapping::absolute_span(*node, *anchor.leaf)) span = shown;
        }
        std::optional<core::EditorExtras> extras;
        if (!quickfix.extras.empty()) extras = quickfix.extras;
        const mapping::BlockPath path = anchor.block_path && !anchor.block_path->empty()
                                            ? *anchor.block_path
                                            : mapping::BlockPath{0};
        std::optional<Override> existing;
        if (quickfix.kind == "pinyin") {
            existing = pinyin_existing(path, surface);
            if (anchor.payload) {
                if (auto occurrences = pinyin_extras(*anchor.payload, surface)) {
                    core::EditorExtras merged = extras.value_or(core::EditorExtras{});
                    for (auto& [key, value] : *occurrences) merged[key] = std::move(value);
                    extras = std::move(merged);
                }
            }
        } else if (anchor.block_path) {
            existing = find_existing_node_override(*anchor.block_path, quickfix.kind);
        }
        defer_open_handler(std::move(handler),
                           core::OverrideContext{
                               .payload = anchor.payload ? handler_payload(*anchor.payload)
                                                         : core::OverridePayload{},
                               .warning = warning,
                               .block_path = path,
                               .surface = surface,
                               .source_span = span,
                               .existing_override =
                                   existing ? std::make_shared<const Override>(*existing) : nullptr,
                               .extras = std::move(extras)});
    });
}

void OverrideFlow::on_edit_requested(const std::string& override_id) {
    guarded("opening an override's editor", [&] {
        const std::optional<Override> record = find_override_by_id(override_id);
        if (!record) return;
        core::OverrideHandlerPtr handler = handler_or_report(record->kind);
        if (!handler) return;
        const mapping::OverridePayload placed = payload_for_override(*record);
        const kelvara::ir::InlineNode* node =
            placed.payload ? mapping::payload_inline(*placed.payload) : nullptr;
        std::optional<kelvara::core::Span> span;
        if (record->source_span) {
            span = kelvara::core::Span(record->source_span->first, record->source_span->second);
        }
        if (node != nullptr && placed.leaf) {
            if (auto shown = mapping::absolute_span(*node, *placed.leaf)) span = shown;
        }
        core::OverridePayload payload;
        if (placed.payload) {
            std::visit([&](const auto& held) { payload = held; }, *placed.payload);
        }
        std::optional<core::EditorExtras> extras;
        if (record->kind == "pinyin" && placed.payload) {
            extras = pinyin_extras(*placed.payload, record->surface);
        }
        defer_open_handler(
            std::move(handler),
            core::OverrideContext{.payload = std::move(payload),
                                  .warning = recorded_warning(*record),
                                  .block_path = record->block_path,
                                  .surface = record->surface,
                                  .source_span = span,
                                  .existing_override = std::make_shared<const Override>(*record),
                                  .extras = std::move(extras)});
    });
}

std::optional<OverrideFlow::NodePlace> OverrideFlow::place_of(
    const mapping::IrTreeNode& node) const {
    std::optional<mapping::BlockPath> block_path = block_path_for(node);
    if (!block_path) return std::nullopt;
    return NodePlace{
        .block_path = std::move(*block_path),
        .surface = surface_of(node.payload),
        .span = mapping::span_for_payload(node.payload, node.leaf_index, latest_leaves())};
}

std::optional<OverrideFlow::NodePlace> OverrideFlow::place_or_report(
    const mapping::IrTreeNode& node) {
    std::optional<NodePlace> place = place_of(node);
    if (!place) report_if_composite(node);
    return place;
}

bool OverrideFlow::report_if_composite(const mapping::IrTreeNode& node) {
    if (mapping::payload_inline(node.payload) == nullptr || music_node_of(node)) return false;
    // Without this the menu entry or key does nothing at all, which a
    // screen reader user cannot tell from a key that was lost.
    const std::vector<mapping::LeafBlock> leaves = latest_leaves();
    if (node.leaf_index >= 0 && static_cast<std::uint64_t>(node.leaf_index) < leaves.size() &&
        leaves[static_cast<std::size_t>(node.leaf_index)].parent) {
        ctx_.report_status(qtr("status.override.no_anchor_composite"));
        return true;
    }
    return false;
}

core::OverrideHandlerPtr OverrideFlow::handler_or_report(std::string_view kind) {
    core::OverrideHandlerPtr handler = core::override_registry().get(kind);
    if (!handler) ctx_.report_status(qtr("status.override.no_handler"));
    return handler;
}

void OverrideFlow::defer_open_at(core::OverrideHandlerPtr handler, core::OverridePayload payload,
                                 const NodePlace& place, const std::optional<Override>& existing,
                                 std::optional<core::EditorExtras> extras) {
    defer_open_handler(
        std::move(handler),
        core::OverrideContext{
            .payload = std::move(payload),
            .warning = std::nullopt,
            .block_path = place.block_path,
            .surface = place.surface,
            .source_span = place.span,
            .existing_override = existing ? std::make_shared<const Override>(*existing) : nullptr,
            .extras = std::move(extras)});
}

void OverrideFlow::defer_open_handler(core::OverrideHandlerPtr handler,
                                      core::OverrideContext context) {
    QTimer::singleShot(0, this, [this, handler = std::move(handler), context = std::move(context)] {
        guarded("committing an override", [&] { open_handler(handler, context); });
    });
}

std::optional<Override> OverrideFlow::safe_open_editor(core::OverrideHandler& handler,
                                                       const core::OverrideContext& context) {
    try {
        const core::OverridePtr result = handler.open_editor(ctx_.dialog_parent(), context);
        if (!result) return std::nullopt;
        return *result;
    } catch (const kelvara::core::ProgrammingError&) {
        throw;
    } catch (const std::exception& error) {
        // A plug-in's editor costs one gesture, never the window.
        qCWarning(override_flow_log).noquote()
            << "override handler" << QString::fromStdString(handler.kind())
            << "raised in open_editor:" << error.what();
        ctx_.report_status(qtr("status.override.editor_failed"));
        return std::nullopt;
    }
}

void OverrideFlow::open_handler(const core::OverrideHandlerPtr& handler,
                                const core::OverrideContext& context) {
    if (!handler) return;
    std::optional<Override> edited = safe_open_editor(*handler, context);
    if (!edited || ctx_.active_session() == nullptr) return;
    // A word division ticked for the dictionary goes there first; the stored
    // record carries only the correction.
    // The dictionary's answer is said again inside the override's report, or
    // the one live region would swallow it.
    const bool asks_dictionary =
        edited->payload.is_object() && edited->payload.contains("add_to_dictionary");
    const QString said_before = ctx_.statusBar()->currentMessage();
    std::optional<Override> result = consume_dictionary_division(ctx_, *edited);
    QString dictionary_said;
    if (asks_dictionary && ctx_.statusBar()->currentMessage() != said_before) {
        dictionary_said = ctx_.statusBar()->currentMessage();
    }
    const auto joined = [&](const QString& message) {
        return dictionary_said.isEmpty() ? message : message + QLatin1Char(' ') + dictionary_said;
    };
    // A reading meant for the personal dictionary is never stored as an
    // override of this document; the override it replaces gives way at once
    // (a dictionary entry is on no document's undo stack).
    if (is_dictionary_reading(*result)) {
        if (context.existing_override) {
            ctx_.controller().revoke_override(context.existing_override->override_id);
        }
        commit_pinyin_to_dictionary(ctx_, *result);
        return;
    }
    const QString surface = QString::fromStdString(result->surface);
    if (context.existing_override) {
        ctx_.undo_stack().push(new controllers::UpdateOverrideCommand(
            &ctx_.controller(), *context.existing_override, *result));
        ctx_.report_status(joined(qtr("status.override.updated", {{"surface", surface}})));
    } else {
        ctx_.undo_stack().push(new controllers::AddOverrideCommand(&ctx_.controller(), *result));
        ctx_.report_status(joined(
            qtr("status.override.added",
                {{"kind", override_kind_noun(result->kind, text_language_of(ctx_.controller()))},
                 {"surface", surface}})));
    }
}

void OverrideFlow::on_reanchor_requested(const std::string& override_id) {
    guarded("re-anchoring an override", [&] {
        const std::optional<Override> record = find_override_by_id(override_id);
        if (!record) return;
        controllers::ProjectController& controller = ctx_.controller();
        // Replacing the record with itself recompiles at once, which anchors
        // every override afresh when the snapshot is published.
        controller.update_override(*record);
        const domain::AnchorState before = record->anchor_state;
        if (!controller.is_compiling()) {
            report_reanchor_outcome(override_id, before, controller);
            return;
        }
        if (pending_reanchor_.contains(override_id)) return;
        pending_reanchor_.insert(override_id);
        auto connection = std::make_shared<QMetaObject::Connection>();
        const QPointer<controllers::ProjectController> source(&controller);
        *connection = connect(&controller, &controllers::ProjectController::compile_finished, this,
                              [this, override_id, before, connection, source] {
                                  QObject::disconnect(*connection);
                                  pending_reanchor_.erase(override_id);
                                  guarded("reporting a re-anchor", [&] {
                                      if (source)
                                          report_reanchor_outcome(override_id, before, *source);
                                  });
                              });
    });
}

void OverrideFlow::report_reanchor_outcome(const std::string& override_id,
                                           domain::AnchorState before,
                                           const controllers::ProjectController& controller) {
    const std::optional<Override> record = find_override_in(controller, override_id);
    if (!record) return;
    if (record->anchor_state != domain::AnchorState::lost) {
        // Found where it was: without a word the command seemed to do nothing.
        if (record->anchor_state != before) return;
        const i18n::TrFields fields{{"kind", QString::fromStdString(override_kind_noun(
                                                 record->kind, text_language_of(controller)))},
                                    {"surface", anchor_words(*record)}};
        ctx_.report_status(qtr(record->anchor_state == domain::AnchorState::active
                                   ? "status.override.reanchor.active"
                                   : "status.override.reanchor.stale",
                               fields));
        return;
    }
    // A word standing twice is found, only not told apart: saying it cannot
    // be found would send the proofreader looking for a typo.
    const auto& snapshot = controller.last_snapshot();
    const bool ambiguous =
        snapshot && snapshot->ir &&
        domain::anchor_loss(*snapshot->ir, *record) == domain::AnchorLoss::ambiguous;
    ctx_.report_status(
        qtr(ambiguous ? "status.override.reanchor.ambiguous" : "status.override.reanchor.lost",
            {{"surface", QString::fromStdString(record->surface)}}));
}

void OverrideFlow::on_restore_requested(const std::string& override_id) {
    guarded("restoring an override", [&] {
        const std::optional<Override> record = find_override_by_id(override_id);
        if (!record) return;
        ctx_.undo_stack().push(
            new controllers::RestoreOverrideCommand(&ctx_.controller(), *record));
        ctx_.report_status(qtr("status.override.restored", {{"surface", anchor_words(*record)}}));
    });
}

void OverrideFlow::on_copy_to_other_doc_requested(const std::string& override_id) {
    guarded("copying an override", [&] {
        const std::optional<Override> record = find_override_by_id(override_id);
        if (!record) return;
        DocumentSession* active = ctx_.active_session();
        std::vector<DocumentSession*> others;
        for (DocumentSession* session : ctx_.sessions()) {
            if (session != active) others.push_back(session);
        }
        if (others.empty()) {
            dialogs::information(ctx_.dialog_parent(), qtr("dialog.copy_override.title"),
                                 qtr("dialog.copy_override.no_other_docs"));
            return;
        }
        DocumentSession* target = others.front();
        if (others.size() > 1) {
            QStringList titles;
            for (DocumentSession* session : others) {
                titles << QString::fromStdString(ctx_.tab_title_for(*session));
            }
            const auto [picked, accepted] =
                dialogs::get_item(ctx_.dialog_parent(), qtr("dialog.copy_override.title"),
                                  qtr("dialog.copy_override.prompt"), titles);
            const auto index = titles.indexOf(picked);
            if (!accepted || index < 0) return;
            target = others[static_cast<std::size_t>(index)];
        }
        const std::string target_title = ctx_.tab_title_for(*target);
        if (ctx_.copy_override_to_session(*record, *target)) {
            ctx_.report_status(qtr("status.override.copied",
                                   {{"surface", record->surface}, {"target", target_title}}));
        } else {
            ctx_.report_status(qtr("status.override.copy_skipped"));
        }
    });
}

// ---- the document gestures resolve against ------------------------------------------------

std::shared_ptr<const kelvara::ir::DocumentIR> OverrideFlow::read_doc() const {
    if (ctx_.active_session() == nullptr) return nullptr;
    const controllers::ProjectController& controller = ctx_.controller();
    // The published tree is never touched again by the compile thread; the
    // live one is filled in place while a compile runs.
    if (const auto& snap = controller.last_snapshot(); snap && snap->ir) return snap->ir;
    return controller.doc();
}

std::vector<mapping::LeafBlock> OverrideFlow::latest_leaves() const {
    if (ctx_.active_session() == nullptr) return {};
    const controllers::ProjectController& controller = ctx_.controller();
    if (const auto& snap = controller.last_snapshot()) return snap->leaves;
    if (const auto& doc = controller.doc()) return mapping::collect_leaves(*doc);
    return {};
}

std::optional<mapping::BlockPath> OverrideFlow::block_path_for(
    const mapping::IrTreeNode& node) const {
    // A block row is an override target only where a handler takes the whole
    // block (a display formula); for any other the one-entry path names a
    // block no editor anchors at.
    if (mapping::payload_block(node.payload) != nullptr &&
        !core::override_registry().for_payload(handler_payload(node.payload), std::nullopt)) {
        return std::nullopt;
    }
    const auto doc = read_doc();
    return mapping::block_path_for(doc.get(), node);
}

mapping::OverridePayload OverrideFlow::payload_for_override(const Override& record) const {
    const auto doc = read_doc();
    const auto leaves = latest_leaves();
    return mapping::payload_for_override(doc.get(), leaves, record);
}

mapping::Anchor OverrideFlow::anchor_for_warning(const kelvara::core::Warning& warning) const {
    const auto doc = read_doc();
    const auto leaves = latest_leaves();
    mapping::Anchor anchor = mapping::anchor_for_warning(doc.get(), leaves, warning);
    if (anchor.payload || !doc || !warning.span) return anchor;
    // A table row's leaf keeps its words in its cells, which the mapping does
    // not search; the node found there is anchored at the table, so a fix
    // that needs a node of its own is refused as inside a table.
    for (const mapping::LeafBlock& leaf : leaves) {
        if (!leaf.block || !leaf.parent ||
            leaf.block->kind() != kelvara::ir::BlockKind::table_row) {
            continue;
        }
        for (const kelvara::ir::BlockPtr& cell : leaf.block->blocks) {
            if (!cell) continue;
            for (const kelvara::ir::InlinePtr& child : cell->inlines) {
                const auto span = child ? mapping::absolute_span(*child, leaf) : std::nullopt;
                if (!span || !span->overlaps(*warning.span)) continue;
                const auto anchored_at = [&](std::size_t b) {
                    return mapping::Anchor{
                        .block_path = mapping::BlockPath{static_cast<std::int64_t>(b)},
                        .payload = mapping::IrPayload(child),
                        .leaf = leaf};
                };
                // The leaf's own place: one table object may stand in several.
                if (leaf.top_index >= 0 &&
                    static_cast<std::uint64_t>(leaf.top_index) < doc->blocks.size() &&
                    doc->blocks[static_cast<std::size_t>(leaf.top_index)].get() ==
                        leaf.parent.get()) {
                    return anchored_at(static_cast<std::size_t>(leaf.top_index));
                }
                for (std::size_t b = 0; b < doc->blocks.size(); ++b) {
                    if (doc->blocks[b].get() == leaf.parent.get()) return anchored_at(b);
                }
            }
        }
    }
    return anchor;
}

// ---- the override that governs a node -----------------------------------------------------

std::vector<Override> OverrideFlow::active_overrides() const {
    if (ctx_.active_session() == nullptr) return {};
    return ctx_.controller().overrides();
}

std::optional<Override> OverrideFlow::find_existing_override(const mapping::BlockPath& block_path,
                                                             std::string_view surface,
                                                             std::string_view kind) const {
    return first_active(active_overrides(), [&](const Override& record) {
        return record.kind == kind && record.block_path == block_path &&
               record.surface == surface && !domain::is_document_scoped(record);
    });
}

std::optional<Override> OverrideFlow::find_existing_node_override(
    const mapping::BlockPath& block_path, std::string_view kind) const {
    return first_active(active_overrides(), [&](const Override& record) {
        return record.kind == kind && record.block_path == block_path &&
               !domain::is_document_scoped(record);
    });
}

std::optional<Override> OverrideFlow::find_existing_doc_pinyin(std::string_view surface) const {
    return first_active(active_overrides(), [&](const Override& record) {
        return record.kind == "pinyin" && record.surface == surface &&
               domain::is_document_scoped(record);
    });
}

std::optional<Override> OverrideFlow::pinyin_existing(const mapping::BlockPath& block_path,
                                                      std::string_view surface) const {
    if (auto own = find_existing_override(block_path, surface, "pinyin")) return own;
    return find_existing_doc_pinyin(surface);
}

std::optional<core::EditorExtras> OverrideFlow::pinyin_extras(const mapping::IrPayload& node,
                                                              std::string_view surface) const {
    const kelvara::ir::InlineNode* inline_node = mapping::payload_inline(node);
    if (inline_node == nullptr || inline_node->kind() != kelvara::ir::InlineKind::word) {
        return std::nullopt;
    }
    const auto doc = read_doc();
    if (!doc) return std::nullopt;
    return core::EditorExtras{
        {"occurrence_count",
         static_cast<std::int64_t>(domain::count_surface_occurrences(*doc, surface))}};
}

std::optional<Override> OverrideFlow::find_existing_music_override(
    const mapping::MusicXmlNode& node, std::string_view kind) const {
    const Json anchor = {{"part_id", node.part_id},
                         {"measure_number", node.measure_number},
                         {"element_index", node.element_index}};
    return first_active(active_overrides(), [&](const Override& record) {
        if (record.kind != kind || !record.payload.is_object()) return false;
        const auto found = record.payload.find("anchor");
        return found != record.payload.end() && same_entries(*found, anchor);
    });
}

std::optional<Override> OverrideFlow::find_override_by_id(const std::string& override_id) const {
    if (ctx_.active_session() == nullptr) return std::nullopt;
    return find_override_in(ctx_.controller(), override_id);
}

std::optional<Override> OverrideFlow::find_override_in(
    const controllers::ProjectController& controller, const std::string& override_id) {
    for (Override& record : controller.overrides()) {
        if (record.override_id == override_id) return std::move(record);
    }
    return std::nullopt;
}

}  // namespace kelvara_ide::ui::main_window
