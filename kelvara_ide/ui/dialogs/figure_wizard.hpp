#pragma once
// FigureWizardDialog: a chart-like tactile figure made by filling in a form
// instead of typing its JSON. The proofreader picks a kind (bar chart, line
// chart, number line, axes, table), gives an optional title and fills that
// kind's page; OK writes the figure description the engine's figure
// generators read: "kind", then "title" when one was given, then the page's
// fields (write_graphic_json's layout).
//
// Written for the keyboard and a screen reader: each kind is one page of a
// stack, so only the chosen kind's fields are in the Tab order; list data is
// typed as plain text, one item a line and the parts of an item apart by
// commas, in boxes where Tab moves on instead of inserting a tab. Reading is
// forgiving: blank lines are skipped, what cannot be read is dropped (a bar
// value that cannot be read counts as 0) and nothing is refused; a figure
// that cannot be drawn is reported by the engine when it compiles.
//
// One-shot and modal; GUI thread only.
#include <QDialog>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/json.hpp"

class QAbstractSpinBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace kelvara_ide::ui::dialogs {

// The kinds of figure the engine draws out of the box, sorted by name.
std::vector<std::string> builtin_generator_kinds();

// The kinds the wizard offers: those of `generator_kinds` (in their order)
// that have a page.
std::vector<std::string> supported_kinds(
    const std::vector<std::string>& generator_kinds = builtin_generator_kinds());

// The readers of typed text the pages share.
namespace figure_text {

// A number as typed: surrounding white space (any Unicode white space)
// ignored, an optional sign, then a decimal numeral (digits of any script,
// single underscores between digits, an optional point and exponent) or one
// of "inf", "infinity", "nan" in any case. Absent for anything else.
std::optional<double> read_number(std::string_view text);
// "label, value" per line: [{"label": ..., "value": ...}, ...].
kelvara::core::Json parse_pairs(std::string_view text);
// "x, y" per line: [[x, y], ...]; lines without two numbers are dropped.
kelvara::core::Json parse_points(std::string_view text);
// One number per line.
kelvara::core::Json parse_values(std::string_view text);
// Numbers apart by commas, line breaks included in a piece.
kelvara::core::Json parse_csv_numbers(std::string_view text);
// Cells apart by commas per line, trimmed, empty cells kept.
kelvara::core::Json parse_rows(std::string_view text);

}  // namespace figure_text

// A form row for a spin box: buddy_row, and the row's text as the accessible
// name of the spin box and of the text field inside it, which takes the
// focus itself and which a buddy label does not reach.
QLabel* spin_row(QFormLayout* form, const QString& label_text, QAbstractSpinBox* box,
                 QWidget* parent);

// One page of the wizard: the fields of one kind.
class FigurePage : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;
    // The page's fields, in the order the figure description lists them.
    virtual kelvara::core::Json collect() const = 0;
};

class FigureWizardDialog : public QDialog {
    Q_OBJECT

  public:
    explicit FigureWizardDialog(QWidget* parent = nullptr,
                                const std::vector<std::string>& kinds = supported_kinds());

    // The figure description once OK accepted the form; absent otherwise.
    const std::optional<std::string>& figure_json() const noexcept { return result_json_; }

    QComboBox* kind_box() const noexcept { return kind_combo_; }
    QLineEdit* title_edit() const noexcept { return title_edit_; }
    QStackedWidget* stack() const noexcept { return stack_; }
    const std::vector<FigurePage*>& pages() const noexcept { return pages_; }

  private:
    void on_accept();

    std::optional<std::string> result_json_;
    QComboBox* kind_combo_;
    QLineEdit* title_edit_;
    QStackedWidget* stack_;
    std::vector<FigurePage*> pages_;
};

}  // namespace kelvara_ide::ui::dialogs
