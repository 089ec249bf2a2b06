#pragma once
// What every document tab offers the window's tab machinery, whatever kind
// of document it holds: enough to title the tab, track its unsaved changes,
// persist it and tear it down. Braille-only parts (controller, panes,
// overrides, compile signals) stay off this surface.
//
// `TabSession` is a pure interface: no fields, no behaviour. A session
// implements every member by forwarding to its document controller, and
// both controllers derive from `DocumentSignals`, so that subscribers of
// `dirty_changed` and `path_changed` receive the controller's own emissions
// and the session re-emits nothing.
//
// Contract of the members:
// - Reads have no side effects; the window reads them on every title refresh.
// - `dirty_changed` fires only when the flag flips, never twice with one value.
// - `save_to_path` writes first and rebinds afterwards. On success the path
//   is bound to `path`, the document is clean, `dirty_changed(false)` has
//   fired if it was dirty, and `path_changed(path)` has fired if the binding
//   changed (a graphic document fires it after every successful save). A
//   refused target or a failed write reaches the caller as an exception and
//   leaves the binding and the dirty flag as they were.
// - `shutdown` may be called more than once; later calls do nothing. It may
//   schedule the deletion of `widget`, so a caller removes the widget from
//   the tab widget first.
// - `to_project` neither clears the dirty flag nor rebinds the path.
//
// GUI thread only.
#include <QObject>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/project.hpp"

class QWidget;

namespace kelvara_ide::ui::main_window {

// A document's bound file; absent while it is untitled.
using OptionalPath = std::optional<std::filesystem::path>;

// The two notices a document controller sends about its binding. Both
// document controllers derive from it.
class DocumentSignals : public QObject {
    Q_OBJECT

  public:
    explicit DocumentSignals(QObject* parent = nullptr);
    ~DocumentSignals() override;

  Q_SIGNALS:
    // The new value, only when the unsaved-changes flag flips.
    void dirty_changed(bool dirty);
    // The new binding (absent: untitled) whenever the bound path changes.
    void path_changed(const kelvara_ide::ui::main_window::OptionalPath& path);
};

class TabSession {
  public:
    virtual ~TabSession();

    // The page plugged into the tab widget.
    virtual QWidget* widget() const = 0;
    // Drives the tab title; absent while untitled.
    virtual OptionalPath current_path() const = 0;
    // Drives the dirty mark.
    virtual bool is_dirty() const = 0;
    // The persistence mode: domain::FORMAT_KVR ("kvr") when bound to a path
    // with the project suffix in any letter case (a graphic document: bound
    // at all), domain::FORMAT_TEXT ("text") when a braille document is bound
    // to any other file (only its source text is saved), domain::FORMAT_NONE
    // ("none") while untitled (Save acts as Save As).
    virtual std::string_view current_format() const = 0;
    // The object whose `dirty_changed` and `path_changed` report this tab.
    virtual DocumentSignals* document_signals() const = 0;

    // Stops the session's threads and timers before its widget goes.
    virtual void shutdown() = 0;
    // Persists the document at `path` (see the contract above).
    virtual void save_to_path(const std::filesystem::path& path) = 0;
    // A snapshot of the document carrying its kind ("braille" or "graphic").
    virtual domain::project::Project to_project() const = 0;

  protected:
    TabSession() = default;
    TabSession(const TabSession&) = default;
    TabSession& operator=(const TabSession&) = default;
};

}  // namespace kelvara_ide::ui::main_window
