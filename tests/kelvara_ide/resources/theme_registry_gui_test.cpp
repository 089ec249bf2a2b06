#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/resources/theme.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "support/error_message.hpp"

namespace {

using namespace kelvara_ide::resources;
using kelvara_ide::core::NotFoundError;
using kelvara_test::message_of;
using kelvara_test::message_with_cause;

// Counts the theme-change events each object receives, and notes the order
// of deliveries and destructions it is told about.
class ThemeEventCounter : public QObject {
  public:
    ThemeEventCounter() { qApp->installEventFilter(this); }
    ~ThemeEventCounter() override { qApp->removeEventFilter(this); }

    int count(const QObject* object) const {
        const auto found = counts_.find(object);
        return found == counts_.end() ? 0 : found->second;
    }
    int total() const {
        int sum = 0;
        for (const auto& entry : counts_) sum += entry.second;
        return sum;
    }
    std::vector<std::string> log;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (is_theme_change_event(event)) {
            ++counts_[watched];
            log.push_back("event " + watched->objectName().toStdString());
        }
        return false;
    }

  private:
    std::map<const QObject*, int> counts_;
};

// A pane that keeps a colour of its own, rebuilt the way the widget side of
// the contract says: in event(), from the registry's active theme.
class ThemedPane : public QWidget {
  public:
    using QWidget::QWidget;
    std::string highlight = DEFAULT_THEME.braille_highlight_bg;
    int rebuilds = 0;

  protected:
    bool event(QEvent* event) override {
        if (is_theme_change_event(event)) {
            if (const auto theme = theme_registry().active_theme()) {
                highlight = theme->braille_highlight_bg;
                ++rebuilds;
            }
        }
        return QWidget::event(event);
    }
};

void deliver_posted_events() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class ThemeRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        deliver_posted_events();
        theme_registry().clear();
    }
    void TearDown() override {
        deliver_posted_events();
        theme_registry().clear();
    }
};

TEST_F(ThemeRegistryTest, EmptyRegistryHasNoActiveThemeAndRefusesEveryId) {
    EXPECT_EQ(theme_registry().active_id(), std::nullopt);
    EXPECT_EQ(theme_registry().active_theme(), nullptr);
    EXPECT_TRUE(theme_registry().theme_ids().empty());
    EXPECT_EQ(
        (message_with_cause<kelvara::core::ValueError, NotFoundError>([] { set_theme("light"); })),
        "theme not registered: 'light'; available: []");
}

TEST_F(ThemeRegistryTest, DiscoveryRegistersTheBuiltInsWithLightActive) {
    discover_builtin_themes();
    EXPECT_EQ(theme_registry().theme_ids(),
              (std::vector<std::string>{"dark", "high_contrast", "light"}));
    EXPECT_EQ(theme_registry().active_id(), "light");
    EXPECT_EQ(theme_registry().active_theme().get(), &LIGHT_THEME);
    EXPECT_EQ(theme_registry().get("dark").get(), &DARK_THEME);
    EXPECT_EQ(theme_registry().get("high_contrast").get(), &HIGH_CONTRAST_THEME);
}

TEST_F(ThemeRegistryTest, UnregisteredIdIsRefusedAndChangesNothing) {
    discover_builtin_themes();
    set_theme("dark");
    deliver_posted_events();
    ThemeEventCounter counter;
    QWidget window;
    EXPECT_EQ(
        (message_with_cause<kelvara::core::ValueError, NotFoundError>([] { set_theme("x"); })),
        "theme not registered: 'x'; available: ['dark', 'high_contrast', 'light']");
    deliver_posted_events();
    EXPECT_EQ(theme_registry().active_id(), "dark");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#2b2b2b");
    EXPECT_EQ(counter.total(), 0);
}

TEST_F(ThemeRegistryTest, RegistryRefusesANullThemeAndKeysByThemeId) {
    EXPECT_EQ(message_of<kelvara::core::TypeError>([] { theme_registry().register_item(nullptr); }),
              "object None does not implement Theme");
    EXPECT_TRUE(theme_registry().theme_ids().empty());
    theme_registry().register_item(std::make_shared<const Theme>(Theme{.theme_id = "sepia"}));
    EXPECT_EQ(theme_registry().theme_ids(), std::vector<std::string>{"sepia"});
    // The first registration becomes active.
    EXPECT_EQ(theme_registry().active_id(), "sepia");
}

TEST_F(ThemeRegistryTest, SetActiveWithAnUnknownIdKeepsTheActiveTheme) {
    discover_builtin_themes();
    EXPECT_THROW(theme_registry().set_active("nope"), NotFoundError);
    EXPECT_EQ(theme_registry().active_id(), "light");
}

TEST_F(ThemeRegistryTest, SetThemeAppliesFusionPaletteAndStylesheet) {
    discover_builtin_themes();
    QApplication::setStyle(QStringLiteral("Windows"));
    set_theme("dark");
    EXPECT_EQ(theme_registry().active_id(), "dark");
    EXPECT_EQ(qApp->styleSheet().toStdString(), DARK_THEME.build_stylesheet());
    // The style sheet wraps the style; without it the base style shows.
    qApp->setStyleSheet(QString());
    // Fusion, under the proxy that rings the check box indicators.
    const auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->baseStyle()->name().toLower(), "fusion");
    qApp->setStyleSheet(QString::fromStdString(DARK_THEME.build_stylesheet()));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#2b2b2b");
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Text).name(), "#888888");
    EXPECT_EQ(qApp->styleSheet().toStdString(), DARK_THEME.build_stylesheet());

    set_theme("high_contrast");
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight).name(), "#ffff00");
    EXPECT_EQ(QApplication::palette().color(QPalette::HighlightedText).name(), "#000000");
}

TEST_F(ThemeRegistryTest, RediscoveryReactivatesLightWithoutTouchingTheApplication) {
    discover_builtin_themes();
    set_theme("dark");
    discover_builtin_themes();
    EXPECT_EQ(theme_registry().active_id(), "light");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#2b2b2b");
}

TEST_F(ThemeRegistryTest, SameIdAgainAppliesAndPostsAgain) {
    discover_builtin_themes();
    set_theme("dark");
    deliver_posted_events();
    QPalette changed = QApplication::palette();
    changed.setColor(QPalette::Window, QColor("#123456"));
    QApplication::setPalette(changed);
    ThemeEventCounter counter;
    QWidget window;
    window.setObjectName("window");
    set_theme("dark");
    deliver_posted_events();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#2b2b2b");
    EXPECT_EQ(counter.count(&window), 1);
}

TEST_F(ThemeRegistryTest, EveryLiveWidgetReceivesExactlyOneEventPerSwitch) {
    discover_builtin_themes();
    ThemeEventCounter counter;

    QWidget main_window;
    auto* level1 = new QWidget(&main_window);
    auto* level2 = new QWidget(level1);
    auto* level3 = new QLabel("deep", level2);
    // Parented to the main window, so both top-level and a descendant.
    auto* dialog = new QDialog(&main_window);
    auto* dialog_child = new QLabel("in dialog", dialog);
    // A closed, hidden top-level kept for reuse.
    QWidget hidden_top;
    auto* hidden_child = new QLabel("hidden child", &hidden_top);
    hidden_top.hide();
    main_window.show();
    dialog->show();
    dialog->hide();

    set_theme("dark");
    // Posted, not sent: nothing has arrived when set_theme returns.
    EXPECT_EQ(counter.total(), 0);
    deliver_posted_events();

    const std::vector<const QObject*> widgets = {
        &main_window, level1, level2, level3, dialog, dialog_child, &hidden_top, hidden_child};
    for (const QObject* widget : widgets) {
        EXPECT_EQ(counter.count(widget), 1) << widget->metaObject()->className();
    }
    // Nothing but widgets is addressed: the number of events equals the
    // number of distinct live widgets.
    int live = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->parentWidget() == nullptr) live += 1 + top->findChildren<QWidget*>().size();
    }
    EXPECT_EQ(counter.total(), live);

    set_theme("light");
    deliver_posted_events();
    for (const QObject* widget : widgets) EXPECT_EQ(counter.count(widget), 2);
}

TEST_F(ThemeRegistryTest, WidgetLetGoRightAfterThePostStillReceivesItsEventFirst) {
    discover_builtin_themes();
    ThemeEventCounter counter;
    auto* lonely = new QWidget();
    lonely->setObjectName("lonely");
    QObject::connect(lonely, &QObject::destroyed,
                     [&counter] { counter.log.push_back("destroyed lonely"); });
    QPointer<QWidget> watch(lonely);

    set_theme("dark");
    lonely->deleteLater();
    deliver_posted_events();

    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(counter.log, (std::vector<std::string>{"event lonely", "destroyed lonely"}));
}

TEST_F(ThemeRegistryTest, WorkerThreadCallIsRefusedBeforeAnythingChanges) {
    discover_builtin_themes();
    set_theme("light");
    deliver_posted_events();
    ThemeEventCounter counter;
    QWidget window;

    std::string message = kelvara_test::no_error;
    std::thread worker([&message] {
        message = message_of<kelvara::core::RuntimeError>([] { set_theme("dark"); });
    });
    worker.join();
    deliver_posted_events();

    EXPECT_EQ(message,
              "set_theme() must be called from the GUI thread: it touches the application "
              "palette and enumerates QWidgets, which have GUI-thread affinity. Marshal the "
              "request to the GUI thread instead (a queued signal, or QMetaObject.invokeMethod "
              "with Qt.QueuedConnection).");
    EXPECT_EQ(theme_registry().active_id(), "light");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#f5f5f5");
    EXPECT_EQ(qApp->styleSheet().toStdString(), LIGHT_THEME.build_stylesheet());
    EXPECT_EQ(counter.total(), 0);
}

TEST_F(ThemeRegistryTest, APaneDeepInsideAWindowRebuildsFromTheNewTheme) {
    discover_builtin_themes();
    QWidget window;
    auto* splitter = new QWidget(&window);
    auto* holder = new QWidget(splitter);
    auto* pane = new ThemedPane(holder);
    EXPECT_EQ(pane->highlight, "#cfe7ff");
    set_theme("high_contrast");
    deliver_posted_events();
    EXPECT_EQ(pane->highlight, "#00ffff");
    set_theme("dark");
    deliver_posted_events();
    EXPECT_EQ(pane->highlight, "#264f78");
    EXPECT_EQ(pane->rebuilds, 2);
}

TEST_F(ThemeRegistryTest, EventTypeIsRegisteredOnceAndStable) {
    const int type = theme_change_event_type();
    EXPECT_GE(type, QEvent::User);
    EXPECT_LE(type, QEvent::MaxUser);
    EXPECT_EQ(theme_change_event_type(), type);
    const QEvent theme_change(static_cast<QEvent::Type>(type));
    const QEvent language_change(QEvent::LanguageChange);
    EXPECT_TRUE(is_theme_change_event(&theme_change));
    EXPECT_FALSE(is_theme_change_event(&language_change));
    EXPECT_FALSE(is_theme_change_event(nullptr));
}

TEST(EffectiveThemeId, FollowsTheKnownSystemSchemeElseTheManualChoice) {
    struct Case {
        bool follow;
        const char* manual;
        std::optional<std::string> system;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {true, "high_contrast", "dark", "dark"},
        {true, "high_contrast", std::nullopt, "high_contrast"},
        {true, "dark", "light", "light"},
        {false, "dark", "light", "dark"},
        {false, "dark", std::nullopt, "dark"},
        {false, "high_contrast", "dark", "high_contrast"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::effective_theme_id_for(c.follow, c.manual, c.system), c.expected)
            << c.manual;
    }
}

TEST(EffectiveThemeId, SchemeMapsOnlyLightAndDark) {
    EXPECT_EQ(detail::scheme_to_theme_id(detail::ColorScheme::Dark), "dark");
    EXPECT_EQ(detail::scheme_to_theme_id(detail::ColorScheme::Light), "light");
    EXPECT_EQ(detail::scheme_to_theme_id(detail::ColorScheme::Unknown), std::nullopt);
}

TEST(EffectiveThemeId, SystemAnswerAgreesWithTheRule) {
    // Whatever this platform reports, the public function applies the same
    // rule to it.
    const std::optional<std::string> system = system_color_scheme_theme_id();
    EXPECT_EQ(effective_theme_id(true, "high_contrast"), system.value_or("high_contrast"));
    EXPECT_EQ(effective_theme_id(false, "dark"), "dark");
}

}  // namespace
