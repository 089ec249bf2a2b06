#include "kelvara_ide/ui/dialogs/music_element_editor.hpp"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <map>

#include "kelvara/core/text.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/editor_chrome.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

namespace {

constexpr const char* STEPS[] = {"C", "D", "E", "F", "G", "A", "B"};
// Seven octaves are offered; a score's other octave is appended when met.
constexpr const char* OCTAVES[] = {"1", "2", "3", "4", "5", "6", "7"};
constexpr const char* TYPES[] = {"whole", "half", "quarter", "eighth",
                                 "16th",  "32nd", "64th",    "128th"};
constexpr const char* ACCIDENTALS[] = {"sharp", "flat", "natural", "double-sharp", "flat-flat"};
constexpr const char* DOTS[] = {"0", "1", "2"};
constexpr const char* FINGERINGS[] = {"1", "2", "3", "4", "5"};

// The row label (and accessible name) of each field, in NOTE_FIELDS order.
constexpr const char* LABEL_KEYS[] = {
    "dialog.music_element.step_label", "dialog.music_element.octave_label",
    "dialog.music_element.type_label", "dialog.music_element.accidental_label",
    "dialog.music_element.dots_label", "dialog.music_element.fingering_label",
};

// Two spellings of the double accidentals; the list shows one of each.
std::string accidental_spelling(std::string value) {
    if (value == "sharp-sharp") return "double-sharp";
    if (value == "double-flat") return "flat-flat";
    return value;
}

using Pairs = std::vector<std::pair<QString, std::string>>;

template <std::size_t N>
Pairs literal_items(const char* const (&values)[N]) {
    Pairs pairs;
    for (const char* value : values) pairs.emplace_back(QString::fromUtf8(value), value);
    return pairs;
}

// Items labelled with the translation of `prefix` + value.
template <std::size_t N>
Pairs translated_items(const char* const (&values)[N], std::string_view prefix) {
    Pairs pairs;
    for (const char* value : values) {
        pairs.emplace_back(qtr(std::string(prefix) + value), value);
    }
    return pairs;
}

Pairs with_none_first(Pairs pairs) {
    pairs.insert(pairs.begin(), {qtr("dialog.music_element.none"), std::string()});
    return pairs;
}

std::string text_of(const QComboBox& combo) { return combo.currentData().toString().toStdString(); }

}  // namespace

MusicElementEditorDialog::MusicElementEditorDialog(const MusicElementEditorOptions& options,
                                                   QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(qtr("dialog.music_element.title"));
    setModal(true);
    resize(440, 420);

    const auto value_or_empty = [](const std::optional<std::string>& value) {
        return value ? *value : std::string();
    };
    std::string dots = value_or_empty(options.dots);
    if (dots.empty()) dots = '0';
    orig_ = {{"step", value_or_empty(options.step)},
             {"octave", value_or_empty(options.octave)},
             {"type", value_or_empty(options.type_name)},
             {"accidental", accidental_spelling(value_or_empty(options.accidental))},
             {"dots", dots},
             {"fingering", value_or_empty(options.fingering)}};
    // A change recorded earlier seeds its field whatever its value (the
    // empty text included); the synonyms apply to the score's spelling only.
    std::map<std::string, std::string, std::less<>> seeds;
    for (const auto& [key, value] : options.changes.value_or(NoteChanges{})) {
        seeds.emplace(key, value);
    }

    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    outer->addLayout(form);

    if (!options.descriptor.empty()) {
        descriptor_ = new QLabel(QString::fromStdString(options.descriptor), this);
        descriptor_->setObjectName("MusicElementDescriptor");
        widgets::make_readonly_focusable(descriptor_);
        widgets::buddy_row(form, qtr("dialog.music_element.element_label"), descriptor_, this);
    }

    const Pairs items[] = {
        literal_items(STEPS),
        literal_items(OCTAVES),
        translated_items(TYPES, "ir.music.dur."),
        with_none_first(translated_items(ACCIDENTALS, "ir.music.acc.")),
        literal_items(DOTS),
        with_none_first(literal_items(FINGERINGS)),
    };
    for (std::size_t i = 0; i < NOTE_FIELDS.size(); ++i) {
        const auto seeded = seeds.find(NOTE_FIELDS[i]);
        const std::string& seed = seeded != seeds.end() ? seeded->second : orig_[i].second;
        combos_[i] = make_combo(items[i], seed, LABEL_KEYS[i]);
    }
    for (std::size_t i = 0; i < NOTE_FIELDS.size(); ++i) {
        widgets::buddy_row(form, qtr(LABEL_KEYS[i]), combos_[i], this);
    }

    note_edit_ = new QPlainTextEdit(this);
    note_edit_->setObjectName("MusicElementNote");
    note_edit_->setPlainText(QString::fromStdString(options.note));
    note_edit_->setPlaceholderText(qtr("dialog.music_element.note_placeholder"));
    note_edit_->setFixedHeight(64);
    note_edit_->setTabChangesFocus(true);
    note_edit_->setAccessibleName(qtr("dialog.music_element.note_label"));
    widgets::buddy_row(form, qtr("dialog.music_element.note_label"), note_edit_, this);

    const OwnButtons buttons = own_ok_cancel_buttons(this);
    ok_button_ = buttons.ok;
    cancel_button_ = buttons.cancel;
    outer->addWidget(buttons.box);

    QWidget* previous = combos_[0];
    for (std::size_t i = 1; i < combos_.size(); ++i) {
        setTabOrder(previous, combos_[i]);
        previous = combos_[i];
    }
    setTabOrder(previous, note_edit_);
    setTabOrder(note_edit_, ok_button_);
    setTabOrder(ok_button_, cancel_button_);
    combos_[0]->setFocus(Qt::OtherFocusReason);
}

QComboBox* MusicElementEditorDialog::make_combo(const Pairs& pairs, const std::string& current,
                                                const char* accessible_key) {
    auto* combo = new QComboBox(this);
    combo->setEditable(false);
    for (const auto& [label, value] : pairs) {
        combo->addItem(label, QString::fromStdString(value));
    }
    const QString wanted = QString::fromStdString(current);
    int index = combo->findData(wanted, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        // Shown raw and kept: the score's own value is never replaced by
        // a guess from the list.
        combo->addItem(current.empty() ? qtr("dialog.music_element.none") : wanted, wanted);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
    combo->setAccessibleName(qtr(accessible_key));
    return combo;
}

NoteChanges MusicElementEditorDialog::result_changes() const {
    NoteChanges changes;
    for (std::size_t i = 0; i < NOTE_FIELDS.size(); ++i) {
        std::string chosen = text_of(*combos_[i]);
        if (chosen != orig_[i].second) changes.emplace_back(std::string(NOTE_FIELDS[i]), chosen);
    }
    return changes;
}

std::string MusicElementEditorDialog::result_note() const {
    const std::string text = note_edit_->toPlainText().toStdString();
    return std::string(kelvara::core::strip_white_space(text));
}

QComboBox* MusicElementEditorDialog::combo(std::string_view key) const {
    const auto found = std::find(NOTE_FIELDS.begin(), NOTE_FIELDS.end(), key);
    if (found == NOTE_FIELDS.end()) return nullptr;
    return combos_[static_cast<std::size_t>(found - NOTE_FIELDS.begin())];
}

}  // namespace kelvara_ide::ui::dialogs
