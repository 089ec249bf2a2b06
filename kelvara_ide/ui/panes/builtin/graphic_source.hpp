#pragma once
// The graphic source pane (pane id "graphic_source"): the first top pane of
// a graphic (tactile figure) tab. It holds the figure's source text and the
// three choices that compile it: the source type, the tactile profile (the
// device the figure is drawn for) and the braille profile of its text labels.
//
// Every user edit leaves on a signal (the tab's session hands them to the
// graphic controller); the pane never compiles. Each snapshot of the tab's
// graphic bus brings the editor and the choices back in step with the
// controller, without echoing any signal, so a structured edit in the
// element tree or a load shows here at once while typing keeps its caret.
//
// Elements are named by their "data-bk-gid" id, the pre-order index of the
// element: the n-th start tag of the SVG text. The caret in the focused
// editor reports the innermost element around it; highlight_element selects
// an element's text and scrolls to it.
//
// Keyboard: the pane is a focus island; Tab and Shift+Tab cycle through the
// three choices and the editor and never leave the pane.
//
// GUI thread only.
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/ui/controllers/graphic_bus.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"

class QComboBox;
class QLabel;

namespace kelvara_ide::ui::panes::builtin {

// The extent of one element in SVG text, in UTF-16 units of the text: from
// the "<" of its start tag to just past the ">" of its end tag (or of the
// start tag when it closes itself). `depth` is 0 for the root.
struct SvgElementExtent {
    qsizetype start = 0;
    qsizetype end = 0;
    int depth = 0;
};

// The extents of every element of `text` in the order of their start tags,
// so index n is the element with id n. Comments, CDATA sections, processing
// instructions and the document type are skipped; quoted attribute values
// may hold ">". A start tag left open runs to the end of the text. Linear in
// the text's length.
std::vector<SvgElementExtent> svg_element_extents(const QString& text);

class GraphicSourcePane : public QWidget, public GraphicBusHook, public RetranslateHook {
    Q_OBJECT

  public:
    explicit GraphicSourcePane(QWidget* parent = nullptr);

    // Follows the bus's snapshots for the life of both objects; connecting
    // the same bus again changes nothing.
    void attach_graphic_bus(controllers::GraphicBus& bus) override;
    // Brings the editor and the three choices in step with a snapshot.
    void on_graphic_changed(const controllers::GraphicSnapshotPtr& snapshot);

    // Selects the element's text and scrolls to it; an unknown id does
    // nothing.
    void highlight_element(const std::string& gid);

    // Labels, names, descriptions and choice texts in the interface language.
    void retranslate() override;

    QPlainTextEdit* editor() const noexcept { return editor_; }
    QComboBox* source_type_box() const noexcept { return source_type_; }
    QComboBox* tactile_profile_box() const noexcept { return tactile_profile_; }
    QComboBox* label_profile_box() const noexcept { return label_profile_; }
    // The editor's text exactly as typed (no-break spaces kept).
    std::string source_text() const;
    // The caret as the number of code points before it.
    std::int64_t cursor_offset() const;

  Q_SIGNALS:
    void source_edited(const std::string& text);
    void source_type_changed(const std::string& source_type);
    void tactile_profile_changed(const std::string& profile);
    void label_profile_changed(const std::optional<std::string>& profile);
    // The innermost element around the caret (absent outside every element),
    // when the user moves the caret in the focused editor.
    void element_at_cursor(const std::optional<std::string>& gid);

  protected:
    bool focusNextPrevChild(bool next) override;

  private:
    QString shown_text() const;
    void on_text_changed();
    void on_cursor_moved();
    // Selects `value` in `box`, adding it when the box does not offer it,
    // without emitting the box's change signal.
    static void select_quietly(QComboBox* box, const QVariant& value, const QString& shown);
    void fill_choices();

    QLabel* source_type_label_;
    QComboBox* source_type_;
    QLabel* tactile_profile_label_;
    QComboBox* tactile_profile_;
    QLabel* label_profile_label_;
    QComboBox* label_profile_;
    QPlainTextEdit* editor_;
    bool applying_snapshot_ = false;
};

// Registers the pane on pane_registry(): id "graphic_source", label key
// "pane.graphic_source.label", top region, order 0, graphic documents only.
void register_graphic_source_pane();

}  // namespace kelvara_ide::ui::panes::builtin
