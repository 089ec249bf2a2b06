#include "kelvara_ide/ui/main_window/menus.hpp"

#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolBar>
#include <QVariant>
#include <exception>
#include <string_view>
#include <utility>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

Q_LOGGING_CATEGORY(menus_log, "kelvara_ide.ui.main_window.menus")

using i18n::qtr;

// Runs a handler; a failure is logged instead of unwinding into the toolkit.
template <class Call>
void guarded(const char* what, Call&& call) noexcept {
    try {
        call();
    } catch (const std::exception& error) {
        qCCritical(menus_log) << what << "failed:" << error.what();
    } catch (...) {
        qCCritical(menus_log) << what << "failed with an unknown error";
    }
}

void set_keys(QObject* object, std::string_view text_key, std::string_view tip_key) {
    object->setProperty(TR_KEY_PROPERTY, QString::fromUtf8(text_key.data(), text_key.size()));
    if (!tip_key.empty()) {
        object->setProperty(TIP_KEY_PROPERTY, QString::fromUtf8(tip_key.data(), tip_key.size()));
    }
}

void apply_action_texts(QAction* action) {
    const QVariant text_key = action->property(TR_KEY_PROPERTY);
    if (text_key.isValid()) action->setText(qtr(text_key.toString().toStdString()));
    const QVariant tip_key = action->property(TIP_KEY_PROPERTY);
    if (tip_key.isValid()) {
        const QString tip = qtr(tip_key.toString().toStdString());
        action->setToolTip(tip);
        action->setStatusTip(tip);
    }
}

QAction* make_action(QWidget* owner, QMenu* menu, std::string_view text_key,
                     std::string_view tip_key, const QList<QKeySequence>& keys,
                     std::function<void()> run) {
    auto* action = new QAction(owner);
    set_keys(action, text_key, tip_key);
    apply_action_texts(action);
    if (!keys.isEmpty()) action->setShortcuts(keys);
    const std::string label(text_key);
    QObject::connect(action, &QAction::triggered, owner, [run = std::move(run), label] {
        if (run) guarded(label.c_str(), run);
    });
    if (menu != nullptr) menu->addAction(action);
    return action;
}

QMenu* make_menu(QWidget* parent_widget, std::string_view text_key) {
    auto* menu = new QMenu(parent_widget);
    set_keys(menu, text_key, {});
    menu->setTitle(qtr(text_key));
    return menu;
}

QLabel* toolbar_label(QToolBar* bar, std::string_view text_key, QWidget* buddy) {
    auto* label = new QLabel(qtr(text_key), bar);
    set_keys(label, text_key, {});
    label->setBuddy(buddy);
    bar->addWidget(label);
    return label;
}

// Names the widget for a screen reader by the label's key and describes it
// by the tip's.
void name_widget(QWidget* widget, std::string_view text_key, std::string_view tip_key) {
    widget->setProperty(TR_KEY_PROPERTY, QString::fromUtf8(text_key.data(), text_key.size()));
    widget->setProperty(TIP_KEY_PROPERTY, QString::fromUtf8(tip_key.data(), tip_key.size()));
    QString name = qtr(text_key);
    name.remove(QLatin1Char('&'));
    if (name.endsWith(QLatin1Char(':')) || name.endsWith(QChar(0xFF1A))) name.chop(1);
    widget->setAccessibleName(name);
    widget->setToolTip(qtr(tip_key));
    widget->setAccessibleDescription(qtr(tip_key));
    // A spin box hands its focus to its inner editor, which the screen
    // reader then announces on its own.
    if (qobject_cast<QAbstractSpinBox*>(widget) != nullptr) {
        if (auto* editor = widget->findChild<QLineEdit*>()) {
            editor->setAccessibleName(name);
            editor->setAccessibleDescription(qtr(tip_key));
        }
    }
}

QString position_key(std::string_view position) {
    std::string key = "menu.tools.braille_layout.page_number_position.";
    for (const char c : position) key.push_back(c == '-' ? '_' : c);
    return QString::fromStdString(key);
}

void fill_position_combo(QComboBox* combo, const std::string& current) {
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (const std::string_view position : domain::BRAILLE_PAGE_NUMBER_POSITIONS) {
        combo->addItem(qtr(position_key(position).toStdString()),
                       QString::fromUtf8(position.data(), position.size()));
    }
    const int index = combo->findData(QString::fromStdString(current));
    if (index >= 0) combo->setCurrentIndex(index);
}

// Puts the layout state's values into the toolbar without echoing them back.
void show_layout(const WindowActions& actions, const features::LayoutState& layout) {
    const auto set_spin = [](QSpinBox* spin, std::int64_t value) {
        if (spin == nullptr) return;
        const QSignalBlocker blocker(spin);
        spin->setValue(static_cast<int>(value));
    };
    set_spin(actions.line_width_spin, layout.line_width());
    set_spin(actions.page_height_spin, layout.page_height());
    set_spin(actions.paragraph_indent_spin, layout.paragraph_indent());
    if (actions.show_page_numbers_check != nullptr) {
        const QSignalBlocker blocker(actions.show_page_numbers_check.data());
        actions.show_page_numbers_check->setChecked(layout.show_page_numbers());
    }
    if (actions.page_number_position_combo != nullptr) {
        const QSignalBlocker blocker(actions.page_number_position_combo.data());
        const int index = actions.page_number_position_combo->findData(
            QString::fromStdString(layout.page_number_position()));
        if (index >= 0) actions.page_number_position_combo->setCurrentIndex(index);
    }
}

}  // namespace

std::vector<QWidget*> braille_only_widgets(const WindowActions& actions) {
    return {actions.profile_combo,           actions.line_width_spin,
            actions.page_height_spin,        actions.paragraph_indent_spin,
            actions.show_page_numbers_check, actions.page_number_position_combo};
}

QString profile_label(const std::string& profile_id, bool keep_mnemonic) {
    const std::string key = "menu.tools.profile." + profile_id;
    const std::string text = i18n::tr(key);
    if (text == key) return QString::fromStdString(profile_id);
    QString label = QString::fromStdString(text);
    if (!keep_mnemonic) label.remove(QLatin1Char('&'));
    return label;
}

void build_menu(QMainWindow& window, WindowActions& actions, const MenuHandlers& handlers,
                const std::vector<std::string>& profiles) {
    QMenuBar* bar = window.menuBar();
    const auto ctrl = [](int key) { return QKeySequence(Qt::CTRL | key); };
    const auto ctrl_shift = [](int key) { return QKeySequence(Qt::CTRL | Qt::SHIFT | key); };

    // File
    QMenu* file = make_menu(bar, "menu.file");
    bar->addMenu(file);
    actions.file_menu = file;
    actions.new_action =
        make_action(&window, file, "menu.file.new", "shortcut.new.tip",
                    QKeySequence::keyBindings(QKeySequence::New), handlers.new_tab);
    actions.open_action = make_action(&window, file, "menu.file.open", {},
                                      QKeySequence::keyBindings(QKeySequence::Open), handlers.open);
    actions.recent_menu = make_menu(file, "menu.file.recent");
    file->addMenu(actions.recent_menu);
    actions.save_action = make_action(&window, file, "menu.file.save", "shortcut.save.tip",
                                      {ctrl(Qt::Key_S)}, handlers.save);
    actions.save_as_action = make_action(&window, file, "menu.file.save_as", "shortcut.save_as.tip",
                                         {ctrl_shift(Qt::Key_S)}, handlers.save_as);
    file->addSeparator();
    actions.close_file_action = make_action(&window, file, "menu.file.close", "shortcut.close.tip",
                                            {ctrl(Qt::Key_W)}, handlers.close_tab);
    actions.merge_tabs_action =
        make_action(&window, file, "menu.file.merge_tabs", "shortcut.merge_tabs.tip",
                    {ctrl_shift(Qt::Key_M)}, handlers.merge_tabs);
    actions.next_tab_action =
        make_action(&window, file, "menu.file.next_tab", "shortcut.next_tab.tip",
                    {ctrl(Qt::Key_Tab), ctrl(Qt::Key_PageDown)}, handlers.next_tab);
    actions.prev_tab_action =
        make_action(&window, file, "menu.file.prev_tab", "shortcut.prev_tab.tip",
                    {ctrl_shift(Qt::Key_Tab), ctrl_shift(Qt::Key_Backtab), ctrl(Qt::Key_PageUp)},
                    handlers.prev_tab);
    file->addSeparator();
    actions.export_action = make_action(&window, file, "menu.file.export", "shortcut.export.tip",
                                        {ctrl_shift(Qt::Key_E)}, handlers.export_document);
    actions.export_tactile_pages_action =
        make_action(&window, file, "menu.file.export_tactile_pages",
                    "shortcut.export_tactile_pages.tip", {}, handlers.export_tactile_pages);
    actions.insert_inline_figure_action =
        make_action(&window, file, "menu.file.insert_inline_figure",
                    "shortcut.insert_inline_figure.tip", {}, handlers.insert_inline_figure);
    actions.convert_image_to_figure_action =
        make_action(&window, file, "menu.file.convert_image_to_figure",
                    "shortcut.convert_image_to_figure.tip", {}, handlers.convert_image_to_figure);
    file->addSeparator();
    actions.quit_action = make_action(&window, file, "menu.file.quit", {},
                                      QKeySequence::keyBindings(QKeySequence::Quit), handlers.quit);

    // Navigate
    QMenu* navigate = make_menu(bar, "menu.navigate");
    bar->addMenu(navigate);
    actions.navigate_menu = navigate;
    actions.prev_heading_action =
        make_action(&window, navigate, "menu.navigate.prev_heading", "shortcut.prev_heading.tip",
                    {ctrl_shift(Qt::Key_Up)}, handlers.prev_heading);
    actions.next_heading_action =
        make_action(&window, navigate, "menu.navigate.next_heading", "shortcut.next_heading.tip",
                    {ctrl_shift(Qt::Key_Down)}, handlers.next_heading);
    actions.goto_heading_action =
        make_action(&window, navigate, "menu.navigate.goto_heading", "shortcut.goto_heading.tip",
                    {ctrl_shift(Qt::Key_O)}, handlers.goto_heading);

    // View: filled by build_focus_shortcuts.
    QMenu* view = make_menu(bar, "menu.view");
    bar->addMenu(view);
    actions.view_menu = view;

    // Tools
    QMenu* tools = make_menu(bar, "menu.tools");
    bar->addMenu(tools);
    actions.tools_menu = tools;
    QMenu* profile_menu = make_menu(tools, "menu.tools.profile");
    profile_menu->setProperty(TIP_KEY_PROPERTY, QStringLiteral("menu.tools.profile.tip"));
    profile_menu->menuAction()->setStatusTip(qtr("menu.tools.profile.tip"));
    profile_menu->menuAction()->setToolTip(qtr("menu.tools.profile.tip"));
    auto* profile_group = new QActionGroup(profile_menu);
    profile_group->setExclusive(true);
    for (const std::string& profile : profiles) {
        auto* action = new QAction(profile_label(profile), profile_menu);
        action->setCheckable(true);
        action->setProperty(PROFILE_ID_PROPERTY, QString::fromStdString(profile));
        action->setProperty(TR_KEY_PROPERTY,
                            QString::fromStdString("menu.tools.profile." + profile));
        profile_group->addAction(action);
        profile_menu->addAction(action);
        QObject::connect(action, &QAction::triggered, &window,
                         [run = handlers.profile_chosen, profile] {
                             if (run) guarded("profile switch", [&] { run(profile); });
                         });
    }
    tools->addMenu(profile_menu);
    actions.profile_menu = profile_menu;

    QMenu* layout_menu = make_menu(tools, "menu.tools.braille_layout");
    QMenu* position_menu = make_menu(layout_menu, "menu.tools.braille_layout.page_number_position");
    auto* position_group = new QActionGroup(position_menu);
    for (const std::string_view position : domain::BRAILLE_PAGE_NUMBER_POSITIONS) {
        const QString key = position_key(position);
        auto* action = new QAction(qtr(key.toStdString()), position_menu);
        action->setProperty(TR_KEY_PROPERTY, key);
        action->setCheckable(true);
        position_group->addAction(action);
        position_menu->addAction(action);
        QObject::connect(
            action, &QAction::triggered, &window,
            [run = handlers.page_number_position_chosen, value = std::string(position)] {
                if (run) guarded("page number position", [&] { run(value); });
            });
    }
    layout_menu->addMenu(position_menu);
    tools->addMenu(layout_menu);
    actions.braille_layout_menu = layout_menu;
    tools->addSeparator();
    actions.command_palette_action =
        make_action(&window, tools, "menu.tools.command_palette", "shortcut.command_palette.tip",
                    {ctrl_shift(Qt::Key_P)}, handlers.command_palette);
    actions.manage_user_dict_action = make_action(&window, tools, "menu.tools.manage_pinyin_dict",
                                                  {}, {}, handlers.manage_user_dict);
    actions.model_manager_action =
        make_action(&window, tools, "menu.tools.model_manager", {}, {}, handlers.model_manager);
    actions.settings_action =
        make_action(&window, tools, "menu.tools.settings", "shortcut.settings.tip",
                    {QKeySequence(Qt::CTRL | Qt::Key_Comma)}, handlers.settings);
    tools->addSeparator();
    actions.restart_action =
        make_action(&window, tools, "menu.tools.restart", {}, {}, handlers.restart);
    actions.restart_apply_action =
        make_action(&window, tools, "menu.tools.restart_apply", {}, {}, handlers.restart_apply);
    actions.restart_apply_action->setVisible(false);
    QObject::connect(tools, &QMenu::aboutToShow, &window,
                     [run = handlers.refresh_restart_apply_visibility] {
                         if (run) guarded("restart-apply visibility", run);
                     });

    // Help
    QMenu* help = make_menu(bar, "menu.help");
    bar->addMenu(help);
    actions.help_menu = help;
    actions.check_updates_action =
        make_action(&window, help, "menu.help.check_updates", {}, {}, handlers.check_updates);
}

void build_toolbar(QMainWindow& window, WindowActions& actions, const MenuHandlers& handlers,
                   features::LayoutState& layout, const std::vector<std::string>& profiles,
                   const std::string& current_profile) {
    auto* bar = new QToolBar(qtr("toolbar.title"), &window);
    bar->setObjectName(QStringLiteral("MainToolbar"));
    set_keys(bar, "toolbar.title", {});
    bar->setAccessibleName(qtr("toolbar.title"));
    window.addToolBar(bar);
    actions.toolbar = bar;

    auto* profile_combo = new QComboBox(bar);
    profile_combo->setObjectName(QStringLiteral("ProfileCombo"));
    for (const std::string& profile : profiles) {
        profile_combo->addItem(profile_label(profile, false), QString::fromStdString(profile));
    }
    name_widget(profile_combo, "toolbar.profile.label", "toolbar.profile.tip");
    toolbar_label(bar, "toolbar.profile.label", profile_combo);
    bar->addWidget(profile_combo);
    actions.profile_combo = profile_combo;
    set_combo_profile_silently(profile_combo, current_profile);
    QObject::connect(profile_combo, qOverload<int>(&QComboBox::currentIndexChanged), &window,
                     [run = handlers.profile_combo_changed](int index) {
                         if (run) guarded("profile chooser", [&] { run(index); });
                     });
    bar->addSeparator();

    const auto make_spin = [&](const char* object_name, std::string_view text_key,
                               std::string_view tip_key, std::int64_t low, std::int64_t high) {
        auto* spin = new QSpinBox(bar);
        spin->setObjectName(QString::fromLatin1(object_name));
        spin->setRange(static_cast<int>(low), static_cast<int>(high));
        name_widget(spin, text_key, tip_key);
        toolbar_label(bar, text_key, spin);
        bar->addWidget(spin);
        return spin;
    };
    actions.line_width_spin =
        make_spin("LineWidthSpin", "toolbar.braille_layout.line_width",
                  "toolbar.braille_layout.line_width.tip", domain::MIN_BRAILLE_LINE_WIDTH,
                  domain::MAX_BRAILLE_LINE_WIDTH);
    actions.page_height_spin =
        make_spin("PageHeightSpin", "toolbar.braille_layout.page_height",
                  "toolbar.braille_layout.page_height.tip", domain::MIN_BRAILLE_PAGE_HEIGHT,
                  domain::MAX_BRAILLE_PAGE_HEIGHT);
    actions.paragraph_indent_spin =
        make_spin("ParagraphIndentSpin", "toolbar.braille_layout.paragraph_indent",
                  "toolbar.braille_layout.paragraph_indent.tip",
                  domain::MIN_BRAILLE_PARAGRAPH_INDENT, domain::MAX_BRAILLE_PARAGRAPH_INDENT);

    auto* numbers = new QCheckBox(qtr("toolbar.braille_layout.show_page_numbers"), bar);
    numbers->setObjectName(QStringLiteral("ShowPageNumbersCheck"));
    name_widget(numbers, "toolbar.braille_layout.show_page_numbers",
                "toolbar.braille_layout.show_page_numbers.tip");
    bar->addWidget(numbers);
    actions.show_page_numbers_check = numbers;

    auto* position = new QComboBox(bar);
    position->setObjectName(QStringLiteral("PageNumberPositionCombo"));
    fill_position_combo(position, layout.page_number_position());
    name_widget(position, "toolbar.braille_layout.page_number_position",
                "toolbar.braille_layout.page_number_position.tip");
    toolbar_label(bar, "toolbar.braille_layout.page_number_position", position);
    bar->addWidget(position);
    actions.page_number_position_combo = position;

    show_layout(actions, layout);
    // The widgets write into the layout state; the state's changes come back
    // into the widgets with their signals blocked, so nothing loops.
    features::LayoutState* state = &layout;
    QObject::connect(
        actions.line_width_spin, qOverload<int>(&QSpinBox::valueChanged), state,
        [state](int value) { guarded("line width", [&] { state->set_line_width(value); }); });
    QObject::connect(
        actions.page_height_spin, qOverload<int>(&QSpinBox::valueChanged), state,
        [state](int value) { guarded("page height", [&] { state->set_page_height(value); }); });
    QObject::connect(actions.paragraph_indent_spin, qOverload<int>(&QSpinBox::valueChanged), state,
                     [state](int value) {
                         guarded("paragraph indent", [&] { state->set_paragraph_indent(value); });
                     });
    QObject::connect(numbers, &QCheckBox::toggled, state, [state](bool value) {
        guarded("page numbers", [&] { state->set_show_page_numbers(value); });
    });
    QObject::connect(position, qOverload<int>(&QComboBox::currentIndexChanged), state,
                     [state, position](int index) {
                         const QString value = position->itemData(index).toString();
                         if (value.isEmpty()) return;
                         guarded("page number position",
                                 [&] { state->set_page_number_position(value.toStdString()); });
                     });
    QPointer<QToolBar> guard(bar);
    QObject::connect(state, &features::LayoutState::changed, bar, [&actions, state, guard] {
        if (guard) show_layout(actions, *state);
    });
}

void build_focus_shortcuts(QMainWindow& window, WindowActions& actions,
                           const MenuHandlers& handlers) {
    static constexpr std::array<std::string_view, FOCUS_SHORTCUT_COUNT> TEXT_KEYS = {
        "menu.view.focus_source", "menu.view.focus_ir", "menu.view.focus_braille",
        "menu.view.focus_warnings", "menu.view.focus_overrides"};
    static constexpr std::array<std::string_view, FOCUS_SHORTCUT_COUNT> TIP_KEYS = {
        "shortcut.focus_source.tip", "shortcut.focus_ir.tip", "shortcut.focus_braille.tip",
        "shortcut.focus_warnings.tip", "shortcut.focus_overrides.tip"};
    static constexpr std::array<int, FOCUS_SHORTCUT_COUNT> KEYS = {Qt::Key_1, Qt::Key_2, Qt::Key_3,
                                                                   Qt::Key_4, Qt::Key_5};
    for (std::size_t i = 0; i < FOCUS_SHORTCUT_COUNT; ++i) {
        QAction* action =
            make_action(&window, actions.view_menu, TEXT_KEYS[i], TIP_KEYS[i],
                        {QKeySequence(Qt::CTRL | KEYS[i])}, [run = handlers.focus_pane, i] {
                            if (run) run(i);
                        });
        action->setShortcutContext(Qt::WindowShortcut);
        window.addAction(action);
        actions.focus_actions[i] = action;
    }
}

void refresh_recent_menu(WindowActions& actions, const domain::Preferences& prefs,
                         const MenuHandlers& handlers) {
    QMenu* menu = actions.recent_menu;
    if (menu == nullptr) return;
    for (QAction* old : menu->actions()) {
        menu->removeAction(old);
        if (old->parent() == menu) old->deleteLater();
    }
    bool any = false;
    for (const std::string& entry : prefs.recent_files) {
        const QString text = QString::fromStdString(entry);
        if (!QFileInfo::exists(text)) continue;
        any = true;
        auto* action = new QAction(text, menu);
        menu->addAction(action);
        QObject::connect(action, &QAction::triggered, menu,
                         [run = handlers.open_recent, path = std::filesystem::path(entry)] {
                             if (run) guarded("open recent", [&] { run(path); });
                         });
    }
    if (!any) {
        auto* empty = new QAction(qtr("menu.file.recent.empty"), menu);
        empty->setProperty(TR_KEY_PROPERTY, QStringLiteral("menu.file.recent.empty"));
        empty->setEnabled(false);
        menu->addAction(empty);
    }
    menu->addSeparator();
    auto* clear = new QAction(qtr("menu.file.recent.clear"), menu);
    clear->setProperty(TR_KEY_PROPERTY, QStringLiteral("menu.file.recent.clear"));
    menu->addAction(clear);
    QObject::connect(clear, &QAction::triggered, menu, [run = handlers.clear_recents] {
        if (run) guarded("clear recent files", run);
    });
}

void set_combo_profile_silently(QComboBox* combo, const std::string& name) {
    if (combo == nullptr) return;
    const int index = combo->findData(QString::fromStdString(name));
    if (index < 0) return;
    const bool was_blocked = combo->blockSignals(true);
    combo->setCurrentIndex(index);
    combo->blockSignals(was_blocked);
}

void sync_profile_menu_to_pipeline(QMenu* profile_menu, const std::string& profile) {
    if (profile_menu == nullptr) return;
    const QString id = QString::fromStdString(profile);
    for (QAction* action : profile_menu->actions()) {
        const QVariant value = action->property(PROFILE_ID_PROPERTY);
        if (!value.isValid()) continue;
        action->setChecked(value.toString() == id);
    }
}

void retranslate_ui(QMainWindow& window, WindowActions& actions) {
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->property(PROFILE_ID_PROPERTY).isValid()) {
            action->setText(
                profile_label(action->property(PROFILE_ID_PROPERTY).toString().toStdString()));
            continue;
        }
        apply_action_texts(action);
    }
    for (QMenu* menu : window.findChildren<QMenu*>()) {
        const QVariant key = menu->property(TR_KEY_PROPERTY);
        if (key.isValid()) menu->setTitle(qtr(key.toString().toStdString()));
        const QVariant tip = menu->property(TIP_KEY_PROPERTY);
        if (tip.isValid()) {
            menu->menuAction()->setStatusTip(qtr(tip.toString().toStdString()));
            menu->menuAction()->setToolTip(qtr(tip.toString().toStdString()));
        }
    }
    for (QLabel* label : window.findChildren<QLabel*>()) {
        const QVariant key = label->property(TR_KEY_PROPERTY);
        if (key.isValid()) label->setText(qtr(key.toString().toStdString()));
    }
    if (actions.toolbar != nullptr) {
        actions.toolbar->setWindowTitle(qtr("toolbar.title"));
        actions.toolbar->setAccessibleName(qtr("toolbar.title"));
    }
    for (QWidget* widget : braille_only_widgets(actions)) {
        if (widget == nullptr) continue;
        const QVariant key = widget->property(TR_KEY_PROPERTY);
        const QVariant tip = widget->property(TIP_KEY_PROPERTY);
        if (key.isValid() && tip.isValid()) {
            name_widget(widget, key.toString().toStdString(), tip.toString().toStdString());
        }
    }
    if (actions.show_page_numbers_check != nullptr) {
        actions.show_page_numbers_check->setText(qtr("toolbar.braille_layout.show_page_numbers"));
    }
    if (actions.profile_combo != nullptr) {
        for (int i = 0; i < actions.profile_combo->count(); ++i) {
            actions.profile_combo->setItemText(
                i,
                profile_label(actions.profile_combo->itemData(i).toString().toStdString(), false));
        }
    }
    if (actions.page_number_position_combo != nullptr) {
        QComboBox* combo = actions.page_number_position_combo;
        for (int i = 0; i < combo->count(); ++i) {
            combo->setItemText(
                i, qtr(position_key(combo->itemData(i).toString().toStdString()).toStdString()));
        }
    }
}

}  // namespace kelvara_ide::ui::main_window
