#include "kelvara_ide/ui/dialogs/settings_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

Q_LOGGING_CATEGORY(settings_log, "kelvara_ide.ui.dialogs.settings")

constexpr std::string_view FALLBACK_LOCALES[] = {"zh_CN", "en_US"};

QString q(const std::string& text) { return QString::fromStdString(text); }

std::string combo_id(const QComboBox* combo) {
    return combo->currentData().toString().toStdString();
}

// Selects the item whose data is `id`; an id the list lacks is added, so a
// value the form does not know is shown and kept rather than replaced.
void select_id(QComboBox* combo, const std::string& id) {
    int index = combo->findData(q(id));
    if (index < 0) {
        combo->addItem(q(id), q(id));
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

void set_spin(QSpinBox* spin, std::int64_t min, std::int64_t max, std::int64_t value) {
    spin->setRange(static_cast<int>(min), static_cast<int>(max));
    spin->setValue(static_cast<int>(std::clamp(value, min, max)));
}

// A button's work runs inside a toolkit slot, which an exception must not
// leave: it is logged and the dialog stays open.
constexpr widgets::SlotGuard guarded{settings_log};

}  // namespace

SettingsDialog::SettingsDialog(domain::Preferences preferences, const ProfileLister& profile_lister,
                               QWidget* parent)
    : QDialog(parent), preferences_(std::move(preferences)) {
    setObjectName("SettingsDialog");
    build();
    if (profile_lister) {
        for (const std::string& profile : profile_lister())
            profile_->addItem(q(profile), q(profile));
    }
    fill_from(preferences_);
    retranslate();
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::build() {
    auto* form = new QFormLayout;
    const auto row = [&](const std::string& key, QWidget* field) {
        auto* caption = new QLabel(this);
        caption->setBuddy(field);
        captions_.emplace_back(caption, key);
        form->addRow(caption, field);
    };

    language_ = new QComboBox(this);
    std::vector<std::string> locales = i18n::available_locales();
    if (locales.empty()) locales.assign(std::begin(FALLBACK_LOCALES), std::end(FALLBACK_LOCALES));
    for (const std::string& locale : locales) language_->addItem(q(locale), q(locale));
    row("dialog.settings.language_label", language_);

    profile_ = new QComboBox(this);
    row("dialog.settings.profile_label", profile_);

    autosave_ = new QSpinBox(this);
    row("dialog.settings.autosave_label", autosave_);

    theme_ = new QComboBox(this);
    for (const std::string_view id : domain::THEME_IDS)
        theme_->addItem(q(std::string(id)), q(std::string(id)));
    row("dialog.settings.theme_label", theme_);

    follow_system_ = new QCheckBox(this);
    form->addRow(follow_system_);

    const auto id_combo = [&](const std::vector<std::string>& ids, const std::string& prefix) {
        auto* combo = new QComboBox(this);
        for (const std::string& id : ids) combo->addItem(q(id), q(id));
        id_combos_.emplace_back(combo, prefix);
        return combo;
    };
    const auto with_auto = [](std::vector<std::string> ids) {
        if (std::find(ids.begin(), ids.end(), "auto") == ids.end()) ids.insert(ids.begin(), "auto");
        return ids;
    };
    analyzer_ = id_combo(with_auto(domain::engine_listings().available_analyzers()),
                         "dialog.settings.zh_analyzer.");
    row("dialog.settings.zh_analyzer_label", analyzer_);
    resolver_ = id_combo(with_auto(domain::engine_listings().available_resolvers()),
                         "dialog.settings.pinyin_resolver.");
    row("dialog.settings.pinyin_resolver_label", resolver_);
    tone_marking_ = id_combo({domain::TONE_MARKING_IDS.begin(), domain::TONE_MARKING_IDS.end()},
                             "dialog.settings.zh_tone_marking.");
    row("dialog.settings.zh_tone_marking_label", tone_marking_);

    line_width_ = new QSpinBox(this);
    row("dialog.settings.braille_line_width_label", line_width_);
    page_height_ = new QSpinBox(this);
    row("dialog.settings.braille_page_height_label", page_height_);
    paragraph_indent_ = new QSpinBox(this);
    row("dialog.settings.braille_paragraph_indent_label", paragraph_indent_);
    show_page_numbers_ = new QCheckBox(this);
    form->addRow(show_page_numbers_);
    page_break_marker_ = new QCheckBox(this);
    form->addRow(page_break_marker_);
    page_number_position_ = id_combo({domain::BRAILLE_PAGE_NUMBER_POSITIONS.begin(),
                                      domain::BRAILLE_PAGE_NUMBER_POSITIONS.end()},
                                     "menu.tools.braille_layout.page_number_position.");
    row("dialog.settings.braille_page_number_position_label", page_number_position_);
    music_scheme_ =
        id_combo({domain::BRAILLE_MUSIC_SCHEMES.begin(), domain::BRAILLE_MUSIC_SCHEMES.end()},
                 "dialog.settings.braille_music_scheme.");
    row("dialog.settings.braille_music_scheme_label", music_scheme_);

    check_now_ = new QPushButton(this);
    connect(check_now_, &QPushButton::clicked, this, [this] {
        guarded("check for updates", [this] {
            if (check_updates_callback_) check_updates_callback_();
        });
    });
    form->addRow(check_now_);

    buttons_ = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    apply_button_ = buttons_->button(QDialogButtonBox::Apply);
    connect(buttons_, &QDialogButtonBox::accepted, this,
            [this] { guarded("apply settings", [this] { accept(); }); });
    connect(buttons_, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    connect(apply_button_, &QPushButton::clicked, this,
            [this] { guarded("apply settings", [this] { apply(); }); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons_);
}

void SettingsDialog::fill_from(const domain::Preferences& prefs) {
    select_id(language_, prefs.language);
    select_id(profile_, prefs.default_profile);
    set_spin(autosave_, domain::MIN_AUTOSAVE_INTERVAL_SEC, domain::MAX_AUTOSAVE_INTERVAL_SEC,
             prefs.autosave_interval_sec);
    select_id(theme_, prefs.theme);
    follow_system_->setChecked(prefs.follow_system_theme);
    select_id(tone_marking_, prefs.zh_tone_marking);
    select_id(analyzer_, prefs.zh_analyzer);
    select_id(resolver_, prefs.pinyin_resolver);
    show_page_numbers_->setChecked(prefs.braille_show_page_numbers);
    page_break_marker_->setChecked(prefs.braille_show_page_break_marker);
    select_id(page_number_position_, prefs.braille_page_number_position);
    select_id(music_scheme_, prefs.braille_music_scheme);
    set_spin(line_width_, domain::MIN_BRAILLE_LINE_WIDTH, domain::MAX_BRAILLE_LINE_WIDTH,
             prefs.braille_line_width);
    set_spin(page_height_, domain::MIN_BRAILLE_PAGE_HEIGHT, domain::MAX_BRAILLE_PAGE_HEIGHT,
             prefs.braille_page_height);
    set_spin(paragraph_indent_, domain::MIN_BRAILLE_PARAGRAPH_INDENT,
             domain::MAX_BRAILLE_PARAGRAPH_INDENT, prefs.braille_paragraph_indent);
}

void SettingsDialog::retranslate() {
    setWindowTitle(i18n::qtr("dialog.settings.title"));
    for (const auto& [caption, key] : captions_) caption->setText(i18n::qtr(key));
    for (int i = 0; i < language_->count(); ++i) {
        const std::string id = language_->itemData(i).toString().toStdString();
        const std::string key = "dialog.settings.language." + id;
        const std::string text = i18n::tr(key);
        language_->setItemText(i, q(text == key ? id : text));
    }
    for (int i = 0; i < theme_->count(); ++i) {
        const std::string key =
            "dialog.settings.theme." + theme_->itemData(i).toString().toStdString();
        theme_->setItemText(i, i18n::qtr(key));
    }
    for (const auto& [combo, prefix] : id_combos_) {
        for (int i = 0; i < combo->count(); ++i) {
            const std::string id = combo->itemData(i).toString().toStdString();
            // Position ids are written with hyphens, their text keys with
            // underscores.
            std::string key_id = id;
            std::replace(key_id.begin(), key_id.end(), '-', '_');
            const std::string key = prefix + key_id;
            const std::string text = i18n::tr(key);
            combo->setItemText(i, q(text == key ? id : text));
        }
    }
    show_page_numbers_->setText(i18n::qtr("dialog.settings.braille_show_page_numbers_label"));
    page_break_marker_->setText(i18n::qtr("dialog.settings.braille_show_page_break_marker_label"));
    follow_system_->setText(i18n::qtr("dialog.settings.follow_system_theme_label"));
    check_now_->setText(i18n::qtr("dialog.settings.check_now_button"));
    apply_button_->setText(i18n::qtr("dialog.settings.apply_btn"));
    buttons_->button(QDialogButtonBox::Ok)->setText(i18n::qtr("dialog.button.ok"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(i18n::qtr("dialog.button.cancel"));
    // Screen readers name each field by its caption.
    for (const auto& [caption, key] : captions_) {
        if (QWidget* field = caption->buddy()) {
            const QString name = caption->text().remove(QLatin1Char('&'));
            field->setAccessibleName(name);
            // A spin box's text field takes the focus itself.
            if (auto* editor = field->findChild<QLineEdit*>()) editor->setAccessibleName(name);
        }
    }
}

void SettingsDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

void SettingsDialog::set_apply_callback(ApplyCallback callback) {
    apply_callback_ = std::move(callback);
}

void SettingsDialog::set_check_updates_callback(CheckUpdatesCallback callback) {
    check_updates_callback_ = std::move(callback);
}

domain::Preferences SettingsDialog::collected_preferences() const {
    domain::Preferences out = preferences_;
    out.language = combo_id(language_);
    if (profile_->currentIndex() >= 0) out.default_profile = combo_id(profile_);
    out.autosave_interval_sec = autosave_->value();
    out.theme = combo_id(theme_);
    out.follow_system_theme = follow_system_->isChecked();
    out.zh_tone_marking = combo_id(tone_marking_);
    out.zh_analyzer = combo_id(analyzer_);
    out.pinyin_resolver = combo_id(resolver_);
    out.braille_show_page_numbers = show_page_numbers_->isChecked();
    out.braille_show_page_break_marker = page_break_marker_->isChecked();
    out.braille_page_number_position = combo_id(page_number_position_);
    out.braille_music_scheme = combo_id(music_scheme_);
    out.braille_line_width = line_width_->value();
    out.braille_page_height = page_height_->value();
    out.braille_paragraph_indent = paragraph_indent_->value();
    return out;
}

void SettingsDialog::set_last_check_at(std::int64_t epoch_seconds) {
    preferences_.last_check_at = epoch_seconds;
}

void SettingsDialog::apply() {
    // The dialog keeps what it handed over as its new baseline.
    preferences_ = collected_preferences();
    if (apply_callback_) apply_callback_(preferences_);
}

void SettingsDialog::accept() {
    apply();
    QDialog::accept();
}

}  // namespace kelvara_ide::ui::dialogs
