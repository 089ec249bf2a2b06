#pragma once
// The optional operations a pane may offer its document session. A pane
// class derives from the hooks it needs beside its widget base; the session
// looks for each hook on the widget the pane's factory built and feeds it
// (attach_pane_buses), and the language switch calls retranslate where it
// is offered. A pane that offers none of them is shown but never fed.
// GUI thread only.
#include <QFont>
#include <QString>
#include <QWidget>
#include <vector>

namespace kelvara_ide::ui::controllers {
class GraphicBus;
class SelectionBus;
class TranslationBus;
}  // namespace kelvara_ide::ui::controllers

namespace kelvara_ide::ui::panes {

// Listens to a braille tab's selection bus. The pane connects what it needs
// and keeps no reference: the bus lives as long as the tab.
class SelectionBusHook {
  public:
    virtual ~SelectionBusHook() = default;
    virtual void attach_bus(controllers::SelectionBus& bus) = 0;
};

// Listens to a braille tab's translation bus.
class TranslationBusHook {
  public:
    virtual ~TranslationBusHook() = default;
    virtual void attach_translation_bus(controllers::TranslationBus& bus) = 0;
};

// Listens to a graphic tab's graphic bus.
class GraphicBusHook {
  public:
    virtual ~GraphicBusHook() = default;
    virtual void attach_graphic_bus(controllers::GraphicBus& bus) = 0;
};

// Refreshes the pane's own texts after a language switch.
class RetranslateHook {
  public:
    virtual ~RetranslateHook() = default;
    virtual void retranslate() = 0;
};

// Characters a pane will draw in one font.
struct GlyphWarmRequest {
    QFont font;
    // Each character once, those drawn first first.
    QString characters;
};

// Names what the pane's first paint of a document draws, so that the tab can
// lay it out ahead in idle turns (see GlyphWarmer).
class GlyphWarmHook {
  public:
    virtual ~GlyphWarmHook() = default;
    // What the pane draws of a document whose first characters are
    // `document_characters` (distinct, in order of first appearance).
    virtual std::vector<GlyphWarmRequest> glyphs_to_warm(
        const QString& document_characters) const = 0;
};

// The buses of one tab; a null bus is not offered.
struct PaneBuses {
    controllers::SelectionBus* selection = nullptr;
    controllers::TranslationBus* translation = nullptr;
    controllers::GraphicBus* graphic = nullptr;
};

// Hands each given bus to `pane` when it offers the matching hook: the
// selection bus first, then the translation bus, then the graphic bus.
// A null pane does nothing.
inline void attach_pane_buses(QWidget* pane, const PaneBuses& buses) {
    if (buses.selection != nullptr) {
        if (auto* hook = dynamic_cast<SelectionBusHook*>(pane)) hook->attach_bus(*buses.selection);
    }
    if (buses.translation != nullptr) {
        if (auto* hook = dynamic_cast<TranslationBusHook*>(pane)) {
            hook->attach_translation_bus(*buses.translation);
        }
    }
    if (buses.graphic != nullptr) {
        if (auto* hook = dynamic_cast<GraphicBusHook*>(pane)) {
            hook->attach_graphic_bus(*buses.graphic);
        }
    }
}

// Calls the pane's retranslate when it offers one.
inline void retranslate_pane(QWidget* pane) {
    if (auto* hook = dynamic_cast<RetranslateHook*>(pane)) hook->retranslate();
}

}  // namespace kelvara_ide::ui::panes
