#include "kelvara_ide/ui/controllers/commands.hpp"

#include <QLoggingCategory>
#include <exception>
#include <string_view>
#include <utility>

#include "kelvara_ide/domain/override_chain.hpp"
#include "kelvara_ide/i18n/i18n.hpp"

Q_LOGGING_CATEGORY(commands_log, "kelvara_ide.ui.controllers.commands")

namespace kelvara_ide::ui::controllers {

namespace {

// Undo and redo run inside the undo stack's slots, where an exception must
// not arrive. A verb commits its list before it compiles, so a failing
// compile leaves the step done; it is logged and the next compile retries.
template <typename Verb>
void run_step(const char* step, Verb&& verb) {
    try {
        std::forward<Verb>(verb)();
    } catch (const std::exception& error) {
        qCCritical(commands_log).noquote()
            << QStringLiteral("override %1 failed to compile: %2")
                   .arg(QString::fromUtf8(step), QString::fromUtf8(error.what()));
    }
}

// The undo text: the keyed text naming the surface, or the unnamed one.
QString command_text(std::string_view key, std::string_view unnamed_key,
                     const domain::Override& record) {
    if (record.surface.empty()) return i18n::qtr(unnamed_key);
    return i18n::qtr(key, {{"surface", record.surface}});
}

}  // namespace

std::string override_kind_noun(const std::string& kind, std::string_view text_language) {
    const std::string key =
        i18n::key_for_text_language("override.kind." + kind + ".noun", text_language);
    const std::string text = i18n::tr(key);
    return text == key ? kind : text;
}

std::string OverrideStep::text_language() const {
    if (!controller_ || !controller_->pipeline()) return {};
    return controller_->pipeline()->profile_language();
}

AddOverrideCommand::AddOverrideCommand(ProjectController* controller,
                                       domain::Override override_record, QUndoCommand* parent)
    : OverrideStep(OverrideVerb::add, controller, parent), override_(std::move(override_record)) {
    // The kind in the document's wording, as its undo and redo reports say it.
    if (override_.surface.empty()) {
        setText(i18n::qtr("undo.override.add_unnamed"));
    } else {
        setText(i18n::qtr("undo.override.add",
                          {{"kind", override_kind_noun(override_.kind, text_language())},
                           {"surface", override_.surface}}));
    }
}

void AddOverrideCommand::redo() {
    if (!controller_) return;
    run_step("add", [&] { controller_->add_override(override_); });
}

void AddOverrideCommand::undo() {
    if (!controller_) return;
    run_step("add undo", [&] { controller_->remove_override(override_.override_id); });
}

UpdateOverrideCommand::UpdateOverrideCommand(ProjectController* controller, domain::Override before,
                                             domain::Override after, QUndoCommand* parent)
    : OverrideStep(OverrideVerb::update, controller, parent),
      before_(std::move(before)),
      after_(std::move(after)) {
    setText(command_text("undo.override.update", "undo.override.update_unnamed", after_));
}

void UpdateOverrideCommand::redo() {
    if (!controller_) return;
    if (after_.override_id == before_.override_id) {
        // An edit that kept the id cannot form a chain; it replaces the
        // record, and undo must not then remove the only version.
        run_step("edit", [&] { controller_->update_override(after_); });
        return;
    }
    run_step("edit", [&] { controller_->supersede_override(before_.override_id, after_); });
}

void UpdateOverrideCommand::undo() {
    if (!controller_) return;
    if (after_.override_id != before_.override_id) {
        // The new version stands where the old one stood, and the old one
        // was moved to the end naming it: both go back in one commit, so
        // the list is again the one the edit started from, order included.
        auto current = controller_->overrides();
        std::vector<domain::Override> back;
        back.reserve(current.size());
        bool found = false;
        for (auto& record : current) {
            if (record.override_id == after_.override_id) {
                back.push_back(before_);
                found = true;
            } else if (record.override_id != before_.override_id ||
                       record.superseded_by != after_.override_id) {
                back.push_back(std::move(record));
            }
        }
        if (found) {
            run_step("edit undo", [&] { controller_->set_overrides(std::move(back)); });
            return;
        }
    }
    run_step("edit undo", [&] { controller_->update_override(before_); });
}

RemoveOverrideCommand::RemoveOverrideCommand(ProjectController* controller,
                                             domain::Override override_record, QUndoCommand* parent)
    : OverrideStep(OverrideVerb::remove, controller, parent),
      override_(std::move(override_record)) {
    setText(command_text("undo.override.remove", "undo.override.remove_unnamed", override_));
}

void RemoveOverrideCommand::redo() {
    if (!controller_) return;
    run_step("delete", [&] { controller_->revoke_override(override_.override_id); });
}

void RemoveOverrideCommand::undo() {
    if (!controller_) return;
    run_step("delete undo", [&] { controller_->update_override(override_); });
}

RestoreOverrideCommand::RestoreOverrideCommand(ProjectController* controller,
                                               domain::Override override_record,
                                               QUndoCommand* parent)
    : OverrideStep(OverrideVerb::restore, controller, parent), before_(std::move(override_record)) {
    setText(command_text("undo.override.restore", "undo.override.restore_unnamed", before_));
}

void RestoreOverrideCommand::redo() {
    if (!controller_) return;
    const auto current = controller_->overrides();
    const auto chain = domain::logical_chain_ids(current, before_.override_id);
    chain_before_.clear();
    for (const auto& record : current) {
        if (chain.contains(record.override_id)) chain_before_.push_back(record);
    }
    run_step("restore", [&] { controller_->restore_override(before_.override_id); });
}

void RestoreOverrideCommand::undo() {
    if (!controller_) return;
    // Each record on its own: one failing compile does not keep the rest of
    // the chain from going back.
    for (const auto& record : chain_before_) {
        run_step("restore undo", [&] { controller_->update_override(record); });
    }
}

}  // namespace kelvara_ide::ui::controllers
