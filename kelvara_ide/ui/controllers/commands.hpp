#pragma once
// Undoable override changes: adding, editing, deleting and restoring an
// override of a braille document, as commands for the tab's undo stack.
//
// A command works only through the project controller's override verbs, so
// every step has the verb's own effects (one commit of the whole list, an
// immediate recompile, the unsaved mark). It keeps the records it needs to
// reverse itself as values captured when it is made (for a restore, when it
// runs), so undo puts back what the user saw even after a compile has
// re-anchored the live copies. No command merges with another: each push
// is one undo step. Pushing runs redo; building a command changes nothing.
//
// The undo text is set once, at construction, in the interface language of
// that moment.
//
// The stack and the controller belong to one document session and end
// together; a command still holds its controller through a guarded pointer
// and does nothing once the controller is gone.
#include <QPointer>
#include <QUndoCommand>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"

namespace kelvara_ide::ui::controllers {

// The kind of an override as status lines and undo texts name it; a kind
// without a text of its own (a plug-in's) by its stored name.
// `text_language`, the document profile's language tag, picks the table's
// wording for that language.
std::string override_kind_noun(const std::string& kind, std::string_view text_language = {});

// Which change an override step makes.
enum class OverrideVerb { add, update, remove, restore };

// The face every override step shows to whoever reports its undo and redo:
// the change it makes and the record it makes it to (for an edit, the new
// version), so that the report can name the kind and the word.
class OverrideStep : public QUndoCommand {
  public:
    OverrideVerb verb() const { return verb_; }
    virtual const domain::Override& subject() const = 0;
    // The language tag of the document's profile as the step is reported
    // (a reading is pinyin in Chinese, kana in Japanese); empty once the
    // controller is gone or for a step made without one.
    std::string text_language() const;

  protected:
    OverrideStep(OverrideVerb verb, ProjectController* controller, QUndoCommand* parent)
        : QUndoCommand(parent), controller_(controller), verb_(verb) {}

    QPointer<ProjectController> controller_;

  private:
    OverrideVerb verb_;
};

// A new override: redo appends it, undo takes it out of the list entirely
// (a fresh record has no history to keep). Redo brings back the same id.
class AddOverrideCommand : public OverrideStep {
  public:
    AddOverrideCommand(ProjectController* controller, domain::Override override_record,
                       QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;
    const domain::Override& subject() const override { return override_; }

  private:
    domain::Override override_;
};

// An edit: `after` (with an id of its own) supersedes `before`, taking its
// place in the list. Undo removes the new record and puts `before` back in
// that place, exactly as captured.
class UpdateOverrideCommand : public OverrideStep {
  public:
    UpdateOverrideCommand(ProjectController* controller, domain::Override before,
                          domain::Override after, QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;
    const domain::Override& subject() const override { return after_; }

  private:
    domain::Override before_;
    domain::Override after_;
};

// A soft delete: redo revokes the record, which stays in the list; undo puts
// it back with the status it had.
class RemoveOverrideCommand : public OverrideStep {
  public:
    RemoveOverrideCommand(ProjectController* controller, domain::Override override_record,
                          QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;
    const domain::Override& subject() const override { return override_; }

  private:
    domain::Override override_;
};

// Brings a superseded or revoked version back as the single active tip of
// its chain. Each redo first captures every record of the chain, so undo
// can write each one back as it was.
class RestoreOverrideCommand : public OverrideStep {
  public:
    RestoreOverrideCommand(ProjectController* controller, domain::Override override_record,
                           QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;
    const domain::Override& subject() const override { return before_; }

  private:
    domain::Override before_;
    std::vector<domain::Override> chain_before_;
};

}  // namespace kelvara_ide::ui::controllers
