#pragma once
// The optional operations a pane offers its document session. A session
// builds each pane through its registry factory and then feeds it through
// whichever of these it implements (tested with dynamic_cast on the built
// widget): a braille session hands over its selection bus and its translation
// bus, a graphic session its graphic bus, and the window's live
// re-translation calls retranslate. A pane that offers none of them is shown
// but never fed. The registry knows nothing of them.
namespace kelvara_ide::ui::controllers {
class GraphicBus;
class SelectionBus;
class TranslationBus;
}  // namespace kelvara_ide::ui::controllers

namespace kelvara_ide::ui::panes {

class SelectionBusPane {
  public:
    virtual ~SelectionBusPane() = default;
    // Listens to (or emits on) the tab's selection bus; keeps no reference to
    // it beyond the connections, which end when either object goes.
    virtual void attach_bus(controllers::SelectionBus* bus) = 0;
};

class TranslationBusPane {
  public:
    virtual ~TranslationBusPane() = default;
    virtual void attach_translation_bus(controllers::TranslationBus* bus) = 0;
};

class GraphicBusPane {
  public:
    virtual ~GraphicBusPane() = default;
    virtual void attach_graphic_bus(controllers::GraphicBus* bus) = 0;
};

class RetranslatablePane {
  public:
    virtual ~RetranslatablePane() = default;
    // Re-applies the pane's own texts in the current interface language.
    virtual void retranslate() = 0;
};

}  // namespace kelvara_ide::ui::panes
