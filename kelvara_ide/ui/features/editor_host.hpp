#pragma once
// What the override editors and handlers may ask of the window they open
// over. The window derives from these; a handler finds them on its dialog
// parent (or one of its ancestors) by a cross-cast, so it has no build-time
// tie to the window, and a parent without them simply offers nothing.
// GUI thread only.
#include <memory>
#include <optional>
#include <string>

#include "kelvara_ide/domain/preferences.hpp"

class QObject;

namespace kelvara::pipeline {
class Pipeline;
}  // namespace kelvara::pipeline

namespace kelvara_ide::ui::features {

// The active document's compile configuration and the window's settings.
class EditorHost {
  public:
    virtual ~EditorHost() = default;
    // The active braille document's compile pipeline; null without one.
    virtual std::shared_ptr<const kelvara::pipeline::Pipeline> editor_pipeline() const = 0;
    // The window's current settings (the assistant's among them).
    virtual std::optional<domain::Preferences> editor_preferences() const = 0;

  protected:
    EditorHost() = default;
    EditorHost(const EditorHost&) = default;
    EditorHost& operator=(const EditorHost&) = default;
};

// The jump to a measure of a score in the IR tree.
class MusicLocateHost {
  public:
    virtual ~MusicLocateHost() = default;
    // True when the measure's row was found and selected.
    virtual bool locate_music_measure(const std::string& part_id,
                                      const std::string& measure_number) = 0;

  protected:
    MusicLocateHost() = default;
    MusicLocateHost(const MusicLocateHost&) = default;
    MusicLocateHost& operator=(const MusicLocateHost&) = default;
};

// `object` when it offers `Host`, else null. Only the object itself is
// asked: a dialog parent is the window, and a widget inside some other
// window must not borrow that window's document.
template <class Host>
Host* find_host(QObject* object);

extern template EditorHost* find_host<EditorHost>(QObject* object);
extern template MusicLocateHost* find_host<MusicLocateHost>(QObject* object);

}  // namespace kelvara_ide::ui::features
