#pragma once
// The accessible text of the studio's text widgets (line edits, plain-text
// and rich-text views) as a screen reader on Linux needs it.
//
// On Qt 6.4 the toolkit's own faces for these widgets count offsets in UTF-16
// units, which its bus bridge hands on unchanged, while the bus counts
// characters (code points): past a character outside the Basic Multilingual
// Plane (real in Chinese text) Orca read lines short and a single selected
// character as a whole phrase, and a lone half of a pair as "?". They also
// report every text as attribute runs of length zero, from which Orca puts
// together the text it speaks one character short ("zhang3 de" for a
// selected "zhang3 de2"), and they offer an empty field's placeholder as its
// description, which Orca speaks as if it were the field's value.
//
// The faces installed here count every offset in code points, convert to the
// widget's UTF-16 positions at one edge, report the whole text as one run
// without attributes, and describe a field only by its accessible
// description. The widget's own text-change, caret and selection
// notifications are passed on with their positions counted the same way.
// GUI thread only.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace kelvara_ide::ui::widgets {

// Installs the faces for every QLineEdit, QPlainTextEdit and QTextEdit made
// from now on; call before the first one is made. Further calls do nothing.
void report_text_in_characters();

// Whether a screen reader's last read of the text widget `widget` through
// its face (its length, value, a range or the text at an offset), since the
// widget last got the keyboard, found it empty; false when none has read it
// since. A reader that read a pane empty passes over a fill that leaves the
// caret where it was. Counts once report_text_in_characters has run.
bool last_read_found_empty(const QWidget* widget);

// Where the surrogate pairs of a UTF-16 text are, for converting positions
// between UTF-16 units and code points: a position inside a pair counts as
// the pair's character. Built complete from a text, then only read.
class CodePointIndex {
  public:
    CodePointIndex() = default;
    explicit CodePointIndex(const QString& text);

    // Appends the pairs of `text`, which starts at UTF-16 position `at`,
    // past every text appended before.
    void append(const QString& text, int at);

    // The code-point offset of UTF-16 position `unit`.
    int to_code_points(int unit) const noexcept;
    // The UTF-16 position of code-point offset `code_point`.
    int to_units(int code_point) const noexcept;

  private:
    // The UTF-16 position of every pair's first unit, ascending.
    std::vector<int> pairs_;
};

}  // namespace kelvara_ide::ui::widgets
