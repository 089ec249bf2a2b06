#include "kelvara_ide/ui/dialogs/settings.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLayoutItem>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <ctime>
#include <string_view>
#include <utility>

#include "kelvara_ide/core/tone_marking.hpp"
#include "kelvara_ide/domain/workspace.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/save_file_dialog.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/greyed.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"
#include "kelvara_ide/ui/widgets/profile_label.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

Q_LOGGING_CATEGORY(settings_log, "kelvara_ide.ui.dialogs.settings")

// A button's work runs inside a toolkit slot, which an exception must not
// leave: it is logged and the dialog stays open.
constexpr widgets::SlotGuard guarded{settings_log, widgets::GuardLevel::critical};

using i18n::qtr;

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The identifier an item carries; empty when there is no current item.
std::string current_id(const QComboBox* combo) {
    const QVariant data = combo->currentData();
    return data.isValid() ? data.toString().toStdString() : std::string();
}

// Selects the item whose data is `id`; false when the list has none.
bool select_id(QComboBox* combo, std::string_view id) {
    const int index = combo->findData(q(id));
    if (index < 0) return false;
    combo->setCurrentIndex(index);
    return true;
}

// One item per id, shown as tr(prefix + id); with `id_fallback`, an id the
// tables do not know (a locale, engine or paper added later) is shown as
// itself rather than as a dotted key.
template <class Ids>
void add_items(QComboBox* combo, const Ids& ids, const std::string& prefix, bool id_fallback) {
    for (const auto& raw : ids) {
        const std::string id(raw);
        const std::string key = prefix + id;
        std::string text = i18n::tr(key);
        if (id_fallback && text == key) text = id;
        combo->addItem(q(text), q(id));
    }
}

// Screen readers name a field by its row label; a spin box's inner text field
// takes the focus itself, so it carries the name too.
void name_field(QWidget* field, const QString& label_text) {
    QString name = label_text;
    name.remove(QLatin1Char('&'));
    field->setAccessibleName(name);
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) {
        if (auto* editor = spin->findChild<QLineEdit*>()) editor->setAccessibleName(name);
    }
}

QSpinBox* new_spin(QWidget* parent, std::int64_t min, std::int64_t max, int step) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(static_cast<int>(min), static_cast<int>(max));
    spin->setSingleStep(step);
    return spin;
}

// The toolkit relabels its standard buttons in its own English on a language
// change; the dialog builds a new box with the studio's texts instead.
class StudioButtonBox : public QDialogButtonBox {
  public:
    using QDialogButtonBox::QDialogButtonBox;

  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) return true;
        return QDialogButtonBox::event(event);
    }
};

int spin_value(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

SettingsDialog::SettingsDialog(Args args)
    : QDialog(args.parent),
      initial_(std::move(args.preferences)),
      profile_lister_(std::move(args.profile_lister)),
      result_(initial_),
      secret_store_(std::move(args.secret_store)),
      tone_marking_probe_(std::move(args.tone_marking_probe)) {
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(qtr("dialog.settings.title"));
    setModal(true);
    resize(560, 280);
    build_ui();
    populate_from(initial_);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::set_apply_callback(ApplyCallback callback) {
    applied_callback_ = std::move(callback);
}

void SettingsDialog::set_check_updates_callback(CheckUpdatesCallback callback) {
    check_updates_callback_ = std::move(callback);
}

QLabel* SettingsDialog::field_label(const std::string& field_id) const {
    const auto found = field_labels_.find(field_id);
    return found == field_labels_.end() ? nullptr : found->second.data();
}

// ---- the frame ------------------------------------------------------------------------------

QLabel* SettingsDialog::add_buddy_row(QFormLayout* form, const char* text_key, QWidget* widget,
                                      const std::string& field_id) {
    auto* label = new QLabel(qtr(text_key), this);
    label->setBuddy(widget);
    name_field(widget, label->text());
    field_labels_[field_id] = label;
    form->addRow(label, widget);
    return label;
}

void SettingsDialog::build_ui() {
    auto* layout = new QVBoxLayout(this);
    field_labels_.clear();
    tab_widget_ = new QTabWidget(this);
    tab_widget_->setAccessibleName(qtr("dialog.settings.title"));
    tab_widget_->tabBar()->setAccessibleName(qtr("dialog.settings.title"));
    basic_tab_ = build_basic_tab();
    braille_tab_ = build_braille_tab();
    update_tab_ = build_update_tab();
    llm_tab_ = build_llm_tab();
    tab_widget_->addTab(basic_tab_, qtr("dialog.settings.tab_basic"));
    tab_widget_->addTab(braille_tab_, qtr("dialog.settings.tab_braille"));
    tab_widget_->addTab(update_tab_, qtr("dialog.settings.tab_update"));
    tab_widget_->addTab(llm_tab_, qtr("dialog.settings.tab_llm"));
    layout->addWidget(tab_widget_);

    auto* buttons = new StudioButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    ok_button_ = buttons->button(QDialogButtonBox::Ok);
    cancel_button_ = buttons->button(QDialogButtonBox::Cancel);
    apply_button_ = buttons->button(QDialogButtonBox::Apply);
    ok_button_->setText(qtr("dialog.button.ok"));
    cancel_button_->setText(qtr("dialog.button.cancel"));
    apply_button_->setText(qtr("dialog.settings.apply_btn"));
    connect(buttons, &QDialogButtonBox::accepted, this,
            [this] { guarded("apply settings", [this] { on_ok(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(apply_button_, &QPushButton::clicked, this,
            [this] { guarded("apply settings", [this] { apply(); }); });
    layout->addWidget(buttons);
}

void SettingsDialog::clear_layout() { widgets::discard_layout(*this); }

// ---- the pages ------------------------------------------------------------------------------

QWidget* SettingsDialog::build_basic_tab() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);

    language_combo_ = new QComboBox(page);
    add_items(language_combo_, i18n::available_locales(), "dialog.settings.language.", true);
    add_buddy_row(form, "dialog.settings.language_label", language_combo_, "language");

    theme_combo_ = new QComboBox(page);
    add_items(theme_combo_, domain::THEME_IDS, "dialog.settings.theme.", true);
    add_buddy_row(form, "dialog.settings.theme_label", theme_combo_, "theme");

    follow_system_theme_check_ =
        new QCheckBox(qtr("dialog.settings.follow_system_theme_label"), page);
    connect(follow_system_theme_check_, &QCheckBox::toggled, this,
            [this](bool checked) { on_follow_system_theme_toggled(checked); });
    form->addRow(QString(), follow_system_theme_check_);

    profile_combo_ = new QComboBox(page);
    const std::vector<std::string> profiles =
        profile_lister_ ? profile_lister_() : std::vector<std::string>{};
    for (const std::string& name : profiles) {
        // A combo box would show the menu's mnemonic marks as they are.
        profile_combo_->addItem(widgets::profile_label(name, false), q(name));
    }
    add_buddy_row(form, "dialog.settings.profile_label", profile_combo_, "profile");

    zh_analyzer_combo_ = new QComboBox(page);
    add_items(zh_analyzer_combo_, domain::engine_listings().available_analyzers(),
              "dialog.settings.zh_analyzer.", true);
    add_buddy_row(form, "dialog.settings.zh_analyzer_label", zh_analyzer_combo_, "zh_analyzer");

    pinyin_resolver_combo_ = new QComboBox(page);
    add_items(pinyin_resolver_combo_, domain::engine_listings().available_resolvers(),
              "dialog.settings.pinyin_resolver.", true);
    add_buddy_row(form, "dialog.settings.pinyin_resolver_label", pinyin_resolver_combo_,
                  "pinyin_resolver");

    zh_tone_marking_combo_ = new QComboBox(page);
    add_items(zh_tone_marking_combo_, domain::TONE_MARKING_IDS, "dialog.settings.zh_tone_marking.",
              true);
    add_buddy_row(form, "dialog.settings.zh_tone_marking_label", zh_tone_marking_combo_,
                  "zh_tone_marking");

    zh_tone_marking_hint_ = new QLabel(page);
    zh_tone_marking_hint_->setObjectName(QStringLiteral("ToneMarkingHint"));
    zh_tone_marking_hint_->setWordWrap(true);
    widgets::make_readonly_focusable(zh_tone_marking_hint_);
    form->addRow(QString(), zh_tone_marking_hint_);
    // Connected only now: the hint exists and adding the items ran no rule.
    connect(profile_combo_, &QComboBox::currentIndexChanged, this,
            [this](int) { on_profile_changed(); });

    autosave_spin_ =
        new_spin(page, domain::MIN_AUTOSAVE_INTERVAL_SEC, domain::MAX_AUTOSAVE_INTERVAL_SEC, 5);
    add_buddy_row(form, "dialog.settings.autosave_label", autosave_spin_, "autosave");

    auto* storage_box = new QHBoxLayout;
    storage_edit_ = new QLineEdit(page);
    storage_edit_->setPlaceholderText(qtr("dialog.settings.storage_dir_placeholder"));
    browse_button_ = new QPushButton(qtr("dialog.settings.storage_dir_browse"), page);
    connect(browse_button_, &QPushButton::clicked, this,
            [this] { guarded("choose the storage folder", [this] { on_browse_clicked(); }); });
    storage_box->addWidget(storage_edit_, 1);
    storage_box->addWidget(browse_button_);
    auto* storage_label = new QLabel(qtr("dialog.settings.storage_dir_label"), page);
    storage_label->setBuddy(storage_edit_);
    name_field(storage_edit_, storage_label->text());
    field_labels_["storage_dir"] = storage_label;
    form->addRow(storage_label, storage_box);
    return page;
}

QWidget* SettingsDialog::build_braille_tab() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    braille_line_width_spin_ =
        new_spin(page, domain::MIN_BRAILLE_LINE_WIDTH, domain::MAX_BRAILLE_LINE_WIDTH, 1);
    add_buddy_row(form, "dialog.settings.braille_line_width_label", braille_line_width_spin_,
                  "braille_line_width");
    braille_page_height_spin_ =
        new_spin(page, domain::MIN_BRAILLE_PAGE_HEIGHT, domain::MAX_BRAILLE_PAGE_HEIGHT, 1);
    add_buddy_row(form, "dialog.settings.braille_page_height_label", braille_page_height_spin_,
                  "braille_page_height");
    braille_paragraph_indent_spin_ = new_spin(page, domain::MIN_BRAILLE_PARAGRAPH_INDENT,
                                              domain::MAX_BRAILLE_PARAGRAPH_INDENT, 1);
    add_buddy_row(form, "dialog.settings.braille_paragraph_indent_label",
                  braille_paragraph_indent_spin_, "braille_paragraph_indent");
    braille_show_page_numbers_check_ =
        new QCheckBox(qtr("dialog.settings.braille_show_page_numbers_label"), page);
    form->addRow(QString(), braille_show_page_numbers_check_);
    braille_show_marker_check_ =
        new QCheckBox(qtr("dialog.settings.braille_show_page_break_marker_label"), page);
    form->addRow(QString(), braille_show_marker_check_);

    braille_page_number_position_combo_ = new QComboBox(page);
    for (const std::string_view id : domain::BRAILLE_PAGE_NUMBER_POSITIONS) {
        // The Tools menu's texts, whose keys spell the corner with "_".
        std::string key_id(id);
        std::replace(key_id.begin(), key_id.end(), '-', '_');
        braille_page_number_position_combo_->addItem(
            qtr("menu.tools.braille_layout.page_number_position." + key_id), q(id));
    }
    add_buddy_row(form, "dialog.settings.braille_page_number_position_label",
                  braille_page_number_position_combo_, "braille_page_number_position");

    braille_music_scheme_combo_ = new QComboBox(page);
    add_items(braille_music_scheme_combo_, domain::BRAILLE_MUSIC_SCHEMES,
              "dialog.settings.braille_music_scheme.", false);
    add_buddy_row(form, "dialog.settings.braille_music_scheme_label", braille_music_scheme_combo_,
                  "braille_music_scheme");

    tactile_page_profile_combo_ = new QComboBox(page);
    add_items(tactile_page_profile_combo_, domain::engine_listings().tactile_profiles(),
              "dialog.settings.tactile_page_profile.", true);
    add_buddy_row(form, "dialog.settings.tactile_page_profile_label", tactile_page_profile_combo_,
                  "tactile_page_profile");
    return page;
}

QWidget* SettingsDialog::build_update_tab() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    auto_check_updates_check_ =
        new QCheckBox(qtr("dialog.settings.auto_check_updates_label"), page);
    form->addRow(QString(), auto_check_updates_check_);
    check_updates_button_ = new QPushButton(qtr("dialog.settings.check_now_button"), page);
    connect(check_updates_button_, &QPushButton::clicked, this,
            [this] { guarded("check for updates", [this] { on_check_updates_clicked(); }); });
    form->addRow(QString(), check_updates_button_);
    last_check_value_ = new QLabel(qtr("dialog.settings.last_check_never"), page);
    last_check_value_->setObjectName(QStringLiteral("LastCheckValue"));
    widgets::make_readonly_focusable(last_check_value_);
    auto* last_check_label = new QLabel(qtr("dialog.settings.last_check_label"), page);
    last_check_label->setBuddy(last_check_value_);
    field_labels_["last_check"] = last_check_label;
    form->addRow(last_check_label, last_check_value_);
    return page;
}

QWidget* SettingsDialog::build_llm_tab() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    llm_enabled_check_ = new QCheckBox(qtr("dialog.settings.llm_enabled_label"), page);
    // Where the text goes is said when the box is reached.
    llm_enabled_check_->setAccessibleDescription(qtr("dialog.settings.llm_enabled_desc"));
    form->addRow(QString(), llm_enabled_check_);
    llm_base_url_edit_ = new QLineEdit(page);
    llm_base_url_edit_->setPlaceholderText(qtr("dialog.settings.llm_base_url_placeholder"));
    add_buddy_row(form, "dialog.settings.llm_base_url_label", llm_base_url_edit_, "llm_base_url");
    llm_model_edit_ = new QLineEdit(page);
    llm_model_edit_->setPlaceholderText(qtr("dialog.settings.llm_model_placeholder"));
    add_buddy_row(form, "dialog.settings.llm_model_label", llm_model_edit_, "llm_model");

    llm_api_key_edit_ = new QLineEdit(page);
    llm_api_key_edit_->setObjectName(QStringLiteral("ApiKeyEdit"));
    llm_api_key_edit_->setEchoMode(QLineEdit::Password);
    llm_api_key_edit_->setAccessibleDescription(qtr("dialog.settings.llm_api_key_desc"));
    connect(llm_api_key_edit_, &QLineEdit::textEdited, this,
            [this](const QString&) { on_api_key_edited(); });
    add_buddy_row(form, "dialog.settings.llm_api_key_label", llm_api_key_edit_, "llm_api_key");

    llm_key_status_value_ = new QLabel(page);
    llm_key_status_value_->setObjectName(QStringLiteral("KeyStatusValue"));
    widgets::make_readonly_focusable(llm_key_status_value_);
    auto* status_label = new QLabel(qtr("dialog.settings.llm_key_status_label"), page);
    status_label->setBuddy(llm_key_status_value_);
    field_labels_["llm_key_status"] = status_label;
    form->addRow(status_label, llm_key_status_value_);

    llm_clear_key_button_ = new QPushButton(qtr("dialog.settings.llm_key_clear_button"), page);
    connect(llm_clear_key_button_, &QPushButton::clicked, this, [this] { on_clear_key_clicked(); });
    form->addRow(QString(), llm_clear_key_button_);

    llm_timeout_spin_ = new_spin(page, domain::MIN_LLM_TIMEOUT_SEC, domain::MAX_LLM_TIMEOUT_SEC, 5);
    add_buddy_row(form, "dialog.settings.llm_timeout_label", llm_timeout_spin_, "llm_timeout");
    llm_temperature_spin_ = new QDoubleSpinBox(page);
    llm_temperature_spin_->setRange(domain::MIN_LLM_TEMPERATURE, domain::MAX_LLM_TEMPERATURE);
    llm_temperature_spin_->setSingleStep(0.1);
    llm_temperature_spin_->setDecimals(1);
    add_buddy_row(form, "dialog.settings.llm_temperature_label", llm_temperature_spin_,
                  "llm_temperature");
    return page;
}

// ---- field rules ----------------------------------------------------------------------------

void SettingsDialog::on_follow_system_theme_toggled(bool checked) {
    // The combo keeps its value while greyed, so unticking restores it.
    theme_combo_->setEnabled(!checked);
    if (QLabel* label = field_label("theme")) label->setEnabled(!checked);
}

void SettingsDialog::on_profile_changed() {
    const std::string name = current_id(profile_combo_);
    const bool applies = !name.empty() && tone_marking_applies(name);
    // Greyed but reachable: a keyboard user lands on it and hears why.
    widgets::set_greyed(zh_tone_marking_combo_, !applies,
                        qtr("dialog.settings.zh_tone_marking_fixed"));
    if (QLabel* label = field_label("zh_tone_marking")) label->setEnabled(applies);
    zh_tone_marking_hint_->setText(applies ? QString()
                                           : qtr("dialog.settings.zh_tone_marking_fixed"));
    zh_tone_marking_hint_->setHidden(applies);
}

bool SettingsDialog::tone_marking_applies(const std::string& profile_name) {
    const auto found = tone_marking_cache_.find(profile_name);
    if (found != tone_marking_cache_.end()) return found->second;
    const bool answer =
        tone_marking_probe_ ? tone_marking_probe_(profile_name) : core::applies_to(profile_name);
    tone_marking_cache_.emplace(profile_name, answer);
    return answer;
}

void SettingsDialog::on_browse_clicked() {
    const QString typed = storage_edit_->text().trimmed();
    // The default folder is created first, so the picker can open inside it
    // even on the first launch.
    const QString start =
        !typed.isEmpty() ? typed
                         : QString::fromStdString(domain::ensure_storage_dir(initial_).string());
    const QString chosen =
        get_existing_directory(this, qtr("dialog.settings.storage_dir_picker_title"), start);
    if (!chosen.isEmpty()) storage_edit_->setText(chosen);
}

void SettingsDialog::on_check_updates_clicked() {
    if (check_updates_callback_) check_updates_callback_();
}

QString SettingsDialog::format_last_check(std::int64_t epoch_seconds) {
    if (epoch_seconds <= 0) return qtr("dialog.settings.last_check_never");
    const auto instant = static_cast<std::time_t>(epoch_seconds);
    std::tm local{};
    if (static_cast<std::int64_t>(instant) != epoch_seconds ||
        localtime_r(&instant, &local) == nullptr) {
        return qtr("dialog.settings.last_check_never");
    }
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
        return qtr("dialog.settings.last_check_never");
    }
    return QString::fromLatin1(text);
}

void SettingsDialog::update_last_check_display(std::int64_t epoch_seconds) {
    last_check_value_->setText(format_last_check(epoch_seconds));
}

// ---- filling and collecting -----------------------------------------------------------------

void SettingsDialog::populate_from(const domain::Preferences& prefs) {
    select_id(language_combo_, prefs.language);
    select_id(theme_combo_, prefs.theme);
    follow_system_theme_check_->setChecked(prefs.follow_system_theme);
    // Setting the box to the state it has emits nothing.
    on_follow_system_theme_toggled(prefs.follow_system_theme);
    if (!select_id(profile_combo_, prefs.default_profile)) {
        // A profile the lister no longer returns is still the one shown, and
        // collecting gives it back unchanged.
        profile_combo_->insertItem(0, widgets::profile_label(prefs.default_profile, false),
                                   q(prefs.default_profile));
        profile_combo_->setCurrentIndex(0);
    }
    if (!select_id(zh_analyzer_combo_, prefs.zh_analyzer)) {
        select_id(zh_analyzer_combo_, domain::DEFAULT_ZH_ANALYZER_ID);
    }
    if (!select_id(pinyin_resolver_combo_, prefs.pinyin_resolver)) {
        select_id(pinyin_resolver_combo_, domain::DEFAULT_PINYIN_RESOLVER_ID);
    }
    if (!select_id(zh_tone_marking_combo_, prefs.zh_tone_marking)) {
        select_id(zh_tone_marking_combo_, domain::DEFAULT_TONE_MARKING);
    }
    on_profile_changed();
    autosave_spin_->setValue(spin_value(prefs.autosave_interval_sec));
    storage_edit_->setText(QString::fromStdString(prefs.storage_dir));
    braille_line_width_spin_->setValue(spin_value(prefs.braille_line_width));
    braille_page_height_spin_->setValue(spin_value(prefs.braille_page_height));
    braille_paragraph_indent_spin_->setValue(spin_value(prefs.braille_paragraph_indent));
    braille_show_page_numbers_check_->setChecked(prefs.braille_show_page_numbers);
    braille_show_marker_check_->setChecked(prefs.braille_show_page_break_marker);
    const auto select_or_first = [](QComboBox* combo, const std::string& id) {
        if (!select_id(combo, id) && combo->count() > 0) combo->setCurrentIndex(0);
    };
    select_or_first(braille_page_number_position_combo_, prefs.braille_page_number_position);
    select_or_first(braille_music_scheme_combo_, prefs.braille_music_scheme);
    select_or_first(tactile_page_profile_combo_, prefs.tactile_page_profile);
    auto_check_updates_check_->setChecked(prefs.auto_check_updates);
    last_check_value_->setText(format_last_check(prefs.last_check_at));
    llm_enabled_check_->setChecked(prefs.llm_enabled);
    llm_base_url_edit_->setText(QString::fromStdString(prefs.llm_base_url));
    llm_model_edit_->setText(QString::fromStdString(prefs.llm_model));
    llm_timeout_spin_->setValue(spin_value(prefs.llm_timeout_sec));
    llm_temperature_spin_->setValue(prefs.llm_temperature);
    reset_key_field();
}

domain::Preferences SettingsDialog::collect() const {
    const auto id_or = [](const QComboBox* combo, std::string_view fallback) {
        std::string id = current_id(combo);
        return id.empty() ? std::string(fallback) : id;
    };
    return initial_.with_language(id_or(language_combo_, initial_.language))
        .with_theme(id_or(theme_combo_, initial_.theme))
        .with_follow_system_theme(follow_system_theme_check_->isChecked())
        .with_default_profile(id_or(profile_combo_, initial_.default_profile))
        .with_autosave_interval(autosave_spin_->value())
        .with_storage_dir(storage_edit_->text().toStdString())
        .with_braille_line_width(braille_line_width_spin_->value())
        .with_braille_page_height(braille_page_height_spin_->value())
        .with_braille_paragraph_indent(braille_paragraph_indent_spin_->value())
        .with_braille_show_page_numbers(braille_show_page_numbers_check_->isChecked())
        .with_braille_show_page_break_marker(braille_show_marker_check_->isChecked())
        .with_braille_page_number_position(id_or(braille_page_number_position_combo_,
                                                 domain::BRAILLE_PAGE_NUMBER_POSITIONS.front()))
        .with_braille_music_scheme(
            id_or(braille_music_scheme_combo_, domain::BRAILLE_MUSIC_SCHEMES.front()))
        .with_tactile_page_profile(
            id_or(tactile_page_profile_combo_, domain::DEFAULT_TACTILE_PAGE_PROFILE))
        .with_auto_check_updates(auto_check_updates_check_->isChecked())
        .with_zh_analyzer(id_or(zh_analyzer_combo_, initial_.zh_analyzer))
        .with_pinyin_resolver(id_or(pinyin_resolver_combo_, initial_.pinyin_resolver))
        .with_zh_tone_marking(id_or(zh_tone_marking_combo_, initial_.zh_tone_marking))
        .with_llm_enabled(llm_enabled_check_->isChecked())
        .with_llm_base_url(llm_base_url_edit_->text().toStdString())
        .with_llm_model(llm_model_edit_->text().toStdString())
        .with_llm_timeout_sec(llm_timeout_spin_->value())
        .with_llm_temperature(llm_temperature_spin_->value());
}

// ---- buttons, closing and the language rebuild ----------------------------------------------

void SettingsDialog::apply() {
    persist_key_change();
    result_ = collect();
    if (applied_callback_) applied_callback_(result_);
}

void SettingsDialog::on_ok() {
    apply();
    accept();
}

void SettingsDialog::done(int result) {
    // However the dialog closes, a typed key does not stay in the widget of a
    // closed dialog that has not been disposed of yet.
    if (llm_api_key_edit_ != nullptr) llm_api_key_edit_->clear();
    QDialog::done(result);
}

void SettingsDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange && tab_widget_ != nullptr) {
        guarded("rebuild the settings form", [this] {
            const domain::Preferences prefs = collect();
            const int tab = tab_widget_->currentIndex();
            const QString typed_key = llm_api_key_edit_->text();
            const bool clear_requested = clear_key_requested_;
            const bool has_key = initial_has_key_;
            clear_layout();
            build_ui();
            setWindowTitle(qtr("dialog.settings.title"));
            populate_from(prefs);
            initial_has_key_ = has_key;
            clear_key_requested_ = clear_requested;
            if (!typed_key.isEmpty()) llm_api_key_edit_->setText(typed_key);
            set_key_placeholder();
            refresh_key_status();
            tab_widget_->setCurrentIndex(tab);
        });
    }
    QDialog::changeEvent(event);
}

// ---- the language-model key -----------------------------------------------------------------

void SettingsDialog::set_key_placeholder() {
    llm_api_key_edit_->setPlaceholderText(
        qtr(initial_has_key_ ? "dialog.settings.llm_api_key_placeholder_set"
                             : "dialog.settings.llm_api_key_placeholder_unset"));
}

void SettingsDialog::reset_key_field() {
    initial_has_key_ = secret_store_ != nullptr && secret_store_->has_key();
    clear_key_requested_ = false;
    llm_api_key_edit_->clear();
    set_key_placeholder();
    refresh_key_status();
}

void SettingsDialog::on_api_key_edited() {
    // Typing a key cancels a pending deletion.
    if (!llm_api_key_edit_->text().isEmpty()) clear_key_requested_ = false;
    refresh_key_status();
}

void SettingsDialog::on_clear_key_clicked() {
    clear_key_requested_ = true;
    // A half-typed key must not shadow the deletion.
    llm_api_key_edit_->clear();
    refresh_key_status();
    // The focus stays on the button: the new state is said, or the press
    // goes unheard.
    widgets::announce(llm_key_status_value_->text(), {.source = this});
}

void SettingsDialog::refresh_key_status() {
    const char* key = "dialog.settings.llm_key_status_unset";
    if (clear_key_requested_) {
        key = "dialog.settings.llm_key_status_will_clear";
    } else if (!llm_api_key_edit_->text().isEmpty()) {
        key = "dialog.settings.llm_key_status_will_set";
    } else if (initial_has_key_) {
        key = "dialog.settings.llm_key_status_set";
    }
    const QString text = qtr(key);
    llm_key_status_value_->setText(text);
    // Read again when the proofreader later moves to the row.
    llm_key_status_value_->setAccessibleDescription(text);
}

void SettingsDialog::report_key_error(const char* message_key) {
    const QString text = qtr(message_key);
    llm_key_status_value_->setText(text);
    llm_key_status_value_->setAccessibleDescription(text);
    // The focus sits on Apply or OK: the failure is spoken at once.
    widgets::announce(text, {.source = this, .assertive = true});
}

void SettingsDialog::persist_key_change() {
    if (secret_store_ == nullptr) return;
    if (clear_key_requested_) {
        if (!secret_store_->delete_key()) {
            report_key_error("dialog.settings.llm_key_clear_failed");
            return;
        }
        initial_has_key_ = false;
        clear_key_requested_ = false;
    } else {
        const QString typed = llm_api_key_edit_->text();
        if (typed.isEmpty()) return;
        // Saved exactly as typed, spaces included.
        if (!secret_store_->save_key(typed.toStdString())) {
            report_key_error("dialog.settings.llm_key_save_failed");
            return;
        }
        initial_has_key_ = true;
    }
    llm_api_key_edit_->clear();
    set_key_placeholder();
    refresh_key_status();
}

}  // namespace kelvara_ide::ui::dialogs
