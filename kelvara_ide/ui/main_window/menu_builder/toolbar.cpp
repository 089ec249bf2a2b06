#include "kelvara_ide/ui/main_window/menu_builder/toolbar.hpp"

#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSpinBox>
#include <QToolBar>
#include <cstdint>
#include <string_view>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/entry.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/profiles_ui.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/toolbar_keys.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

using i18n::qtr;

// Click focus only; a spin box's inner editor follows, so Tab passes the
// whole control by.
void take_focus_on_click_only(QWidget* widget) {
    widget->setFocusPolicy(Qt::ClickFocus);
    if (qobject_cast<QAbstractSpinBox*>(widget) != nullptr) {
        if (auto* editor = widget->findChild<QLineEdit*>()) editor->setFocusPolicy(Qt::ClickFocus);
    }
}

QLabel* make_label(QToolBar* bar, const char* text_key, const char* object_name) {
    auto* label = new QLabel(qtr(text_key), bar);
    if (object_name != nullptr) label->setObjectName(QString::fromLatin1(object_name));
    return label;
}

QSpinBox* make_spin(QToolBar* bar, const toolbar_keys::SpinKeys& keys, std::int64_t low,
                    std::int64_t high, std::int64_t value, const std::function<void(int)>& run,
                    QPointer<QLabel>& label_member) {
    QLabel* label = make_label(bar, keys.text_key, keys.label_object_name);
    auto* spin = new QSpinBox(bar);
    spin->setObjectName(QString::fromLatin1(keys.spin_object_name));
    spin->setRange(static_cast<int>(low), static_cast<int>(high));
    spin->setValue(static_cast<int>(value));
    spin->setToolTip(qtr(keys.tip_key));
    toolbar_keys::name_spin(*spin, qtr(keys.text_key));
    take_focus_on_click_only(spin);
    label->setBuddy(spin);
    QObject::connect(
        spin, qOverload<int>(&QSpinBox::valueChanged), bar,
        [run, what = keys.text_key](int new_value) { menu_entry::run<int>(what, run, new_value); });
    bar->addWidget(label);
    bar->addWidget(spin);
    label_member = label;
    return spin;
}

// Writes the layout state into the toolbar and the Tools layout entries, in
// a fixed order, each write with the target's signals blocked. Targets not
// built are skipped.
void sync_layout_widgets(const WindowActions& actions, const features::LayoutState& layout) {
    const auto set_spin = [](QSpinBox* spin, std::int64_t value) {
        with_signals_blocked(spin, [&](QSpinBox& box) { box.setValue(static_cast<int>(value)); });
    };
    set_spin(actions.line_width_spin, layout.line_width());
    set_spin(actions.page_height_spin, layout.page_height());
    set_spin(actions.paragraph_indent_spin, layout.paragraph_indent());
    with_signals_blocked(actions.show_page_numbers_check.data(),
                         [&](QCheckBox& box) { box.setChecked(layout.show_page_numbers()); });
    with_signals_blocked(actions.toggle_page_numbers_action.data(),
                         [&](QAction& action) { action.setChecked(layout.show_page_numbers()); });
    with_signals_blocked(actions.toggle_page_break_marker_action.data(), [&](QAction& action) {
        action.setChecked(layout.show_page_break_marker());
    });
    const QString corner = QString::fromStdString(layout.page_number_position());
    if (QComboBox* combo = actions.page_number_position_combo) {
        const int index = combo->findData(corner);
        if (index >= 0 && index != combo->currentIndex()) {
            with_signals_blocked(combo, [&](QComboBox& box) { box.setCurrentIndex(index); });
        }
    }
    QAction* chosen =
        keyed_action(actions.page_number_position_actions, layout.page_number_position());
    if (chosen != nullptr && !chosen->isChecked()) {
        QList<QAction*> all;
        for (const auto& [id, action] : actions.page_number_position_actions) all.append(action);
        // The blocked signals keep the exclusive group from unchecking the
        // corner shown before, so the others are unchecked here.
        menu_entry::check_only(chosen, all);
    }
}

}  // namespace

void build_toolbar(QMainWindow& window, WindowActions& actions, const MenuHandlers& handlers,
                   features::LayoutState& layout, const std::vector<std::string>& profiles,
                   const std::string& active_profile) {
    auto* bar = new QToolBar(qtr(toolbar_keys::TITLE), &window);
    actions.toolbar = bar;
    bar->setObjectName(QStringLiteral("MainToolBar"));
    bar->setMovable(true);
    window.addToolBar(Qt::TopToolBarArea, bar);

    QLabel* profile_caption = make_label(bar, toolbar_keys::PROFILE_LABEL, nullptr);
    actions.profile_label = profile_caption;
    auto* combo = new QComboBox(bar);
    actions.profile_combo = combo;
    combo->setObjectName(QStringLiteral("ProfileCombo"));
    combo->setToolTip(qtr(toolbar_keys::PROFILE_TIP));
    combo->setAccessibleName(qtr(toolbar_keys::PROFILE_LABEL));
    take_focus_on_click_only(combo);
    profile_caption->setBuddy(combo);
    populate_profile_combo(combo, profiles);
    select_current_profile_in_combo(combo, active_profile);
    QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), bar,
                     [run = handlers.profile_combo_changed](int index) {
                         menu_entry::run<int>("profile chooser", run, index);
                     });
    bar->addWidget(profile_caption);
    bar->addWidget(combo);
    bar->addSeparator();

    QLabel* workspace = make_label(bar, toolbar_keys::WORKSPACE_LABEL, "WorkspaceLabel");
    actions.workspace_label = workspace;
    workspace->setToolTip(qtr(toolbar_keys::WORKSPACE_TIP));
    workspace->setAccessibleName(qtr(toolbar_keys::WORKSPACE_ACCESSIBLE));
    bar->addWidget(workspace);
    bar->addSeparator();

    actions.line_width_spin =
        make_spin(bar, toolbar_keys::LINE_WIDTH, domain::MIN_BRAILLE_LINE_WIDTH,
                  domain::MAX_BRAILLE_LINE_WIDTH, layout.line_width(),
                  handlers.toolbar_line_width_changed, actions.line_width_label);
    actions.page_height_spin =
        make_spin(bar, toolbar_keys::PAGE_HEIGHT, domain::MIN_BRAILLE_PAGE_HEIGHT,
                  domain::MAX_BRAILLE_PAGE_HEIGHT, layout.page_height(),
                  handlers.toolbar_page_height_changed, actions.page_height_label);
    actions.paragraph_indent_spin =
        make_spin(bar, toolbar_keys::PARAGRAPH_INDENT, domain::MIN_BRAILLE_PARAGRAPH_INDENT,
                  domain::MAX_BRAILLE_PARAGRAPH_INDENT, layout.paragraph_indent(),
                  handlers.toolbar_paragraph_indent_changed, actions.paragraph_indent_label);

    auto* numbers = new QCheckBox(qtr(toolbar_keys::SHOW_PAGE_NUMBERS), bar);
    actions.show_page_numbers_check = numbers;
    numbers->setObjectName(QStringLiteral("BraillePageNumbersCheck"));
    numbers->setToolTip(qtr(toolbar_keys::SHOW_PAGE_NUMBERS_TIP));
    numbers->setChecked(layout.show_page_numbers());
    take_focus_on_click_only(numbers);
    QObject::connect(numbers, &QCheckBox::toggled, bar,
                     [run = handlers.toolbar_show_page_numbers_toggled](bool checked) {
                         menu_entry::run<bool>("page numbers", run, checked);
                     });
    bar->addWidget(numbers);

    QLabel* position_label =
        make_label(bar, toolbar_keys::POSITION_LABEL, "BraillePageNumberPositionLabel");
    actions.page_number_position_label = position_label;
    auto* position = new QComboBox(bar);
    actions.page_number_position_combo = position;
    position->setObjectName(QStringLiteral("BraillePageNumberPositionCombo"));
    for (const std::string_view corner : domain::BRAILLE_PAGE_NUMBER_POSITIONS) {
        position->addItem(qtr(menu_entry::position_key(corner)),
                          QString::fromUtf8(corner.data(), static_cast<qsizetype>(corner.size())));
    }
    const int current = position->findData(QString::fromStdString(layout.page_number_position()));
    if (current >= 0) position->setCurrentIndex(current);
    position->setToolTip(qtr(toolbar_keys::POSITION_TIP));
    position->setAccessibleName(qtr(toolbar_keys::POSITION_LABEL));
    take_focus_on_click_only(position);
    position_label->setBuddy(position);
    QObject::connect(position, qOverload<int>(&QComboBox::currentIndexChanged), bar,
                     [run = handlers.toolbar_page_number_position_changed](int index) {
                         menu_entry::run<int>("page number corner", run, index);
                     });
    bar->addWidget(position_label);
    bar->addWidget(position);

    // The widgets already show the state; from now on they follow it.
    QObject::connect(&layout, &features::LayoutState::changed, bar,
                     [&actions, &layout] { sync_layout_widgets(actions, layout); });
}

}  // namespace kelvara_ide::ui::main_window
