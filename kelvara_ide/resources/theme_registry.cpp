#include "kelvara_ide/resources/theme_registry.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QStyleOption>
#include <QThread>
#include <QWidget>
#include <QtGlobal>
#include <unordered_set>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara_ide::resources {

namespace {

// The registry's entries for the built-in constants: non-owning handles to
// the process-lifetime objects, so the entry is the very constant.
std::shared_ptr<const Theme> builtin_handle(const Theme& theme) {
    return std::shared_ptr<const Theme>(std::shared_ptr<const Theme>(), &theme);
}

// Posted to one widget per switch. Posting (not sending) lets widgets
// rebuild after set_theme has returned. The receiver is not destroyed
// before the event is handled as long as it is not deleted outright: a
// deleteLater issued after the post is queued behind this event.
class ThemeChangeEvent : public QEvent {
  public:
    explicit ThemeChangeEvent(QWidget* receiver)
        : QEvent(static_cast<QEvent::Type>(theme_change_event_type())), receiver_(receiver) {}
    QWidget* receiver() const { return receiver_.data(); }

  private:
    QPointer<QWidget> receiver_;
};

// RuntimeError unless called on the application's thread; nothing to guard
// without an application.
void require_gui_thread(std::string_view what) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    if (QThread::currentThread() != app->thread()) {
        throw kelvara::core::RuntimeError(
            std::string(what) +
            "() must be called from the GUI thread: it touches the application palette and "
            "enumerates QWidgets, which have GUI-thread affinity. Marshal the request to the GUI "
            "thread instead (a queued signal, or QMetaObject.invokeMethod with "
            "Qt.QueuedConnection).");
    }
}

// Fusion with check box and radio button indicators ringed in the text
// colour: Fusion outlines them in a darker shade of the window colour, which
// on the black ground of the high-contrast theme is no outline at all.
class IndicatorContrastStyle final : public QProxyStyle {
  public:
    IndicatorContrastStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        const bool box =
            element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck;
        if ((!box && element != PE_IndicatorRadioButton) || option == nullptr) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, !box);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(option->palette.color(QPalette::WindowText), 1));
        const QRectF ring = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (box) {
            painter->drawRect(ring);
        } else {
            painter->drawEllipse(ring);
        }
        painter->restore();
    }
};

// Fusion on every switch: native styles ignore palette overrides on many
// widgets and would leave a dark theme half painted.
void apply_active_to_app() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    const std::shared_ptr<const Theme> theme = theme_registry().active_theme();
    if (!theme) return;
    QApplication::setStyle(new IndicatorContrastStyle());
    QApplication::setPalette(theme->build_palette());
    qApp->setStyleSheet(QString::fromStdString(theme->build_stylesheet()));
}

// One event per live widget: a dialog parented to a window is both a
// top-level widget and a descendant, so identities already posted to are
// skipped. Visibility does not matter.
void dispatch_theme_change() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    std::unordered_set<const QWidget*> posted;
    const auto post_once = [&posted](QWidget* widget) {
        if (widget == nullptr || !posted.insert(widget).second) return;
        QCoreApplication::postEvent(widget, new ThemeChangeEvent(widget));
    };
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* top : tops) {
        if (top == nullptr) continue;
        post_once(top);
        const QList<QWidget*> descendants = top->findChildren<QWidget*>();
        for (QWidget* child : descendants) post_once(child);
    }
}

}  // namespace

ThemeRegistry::ThemeRegistry() : core::ProviderRegistry<const Theme>("ThemeRegistry") {}

void ThemeRegistry::register_item(Item item, core::RegisterOptions options) {
    if (!item) {
        throw kelvara::core::TypeError("object " + kelvara::core::repr_none() +
                                       " does not implement Theme");
    }
    core::ProviderRegistry<const Theme>::register_item(std::move(item), options);
}

void ThemeRegistry::set_active(const std::string& theme_id) { set_default(theme_id); }

std::shared_ptr<const Theme> ThemeRegistry::active_theme() const {
    const std::optional<std::string>& name = default_name();
    if (!name) return nullptr;
    try {
        return get(*name);
    } catch (const core::NotFoundError&) {
        // A restored snapshot may name a default it does not hold.
        return nullptr;
    }
}

ThemeRegistry& theme_registry() {
    static ThemeRegistry registry;
    return registry;
}

void discover_builtin_themes() {
    for (const Theme* theme : {&LIGHT_THEME, &DARK_THEME, &HIGH_CONTRAST_THEME}) {
        theme_registry().register_item(builtin_handle(*theme),
                                       {.as_default = theme->theme_id == "light"});
    }
}

void discover_entry_point_themes(std::string_view group,
                                 const core::LoadEntryPointOptions& options) {
    core::load_registering_hooks(group, "theme", options);
}

int theme_change_event_type() {
    static const int type = QEvent::registerEventType();
    return type;
}

bool is_theme_change_event(const QEvent* event) {
    return event != nullptr && event->type() == theme_change_event_type();
}

namespace detail {

std::optional<std::string> scheme_to_theme_id(ColorScheme scheme) {
    switch (scheme) {
        case ColorScheme::Dark:
            return "dark";
        case ColorScheme::Light:
            return "light";
        case ColorScheme::Unknown:
            break;
    }
    return std::nullopt;
}

ColorScheme current_color_scheme() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return ColorScheme::Unknown;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
        case Qt::ColorScheme::Dark:
            return ColorScheme::Dark;
        case Qt::ColorScheme::Light:
            return ColorScheme::Light;
        default:
            return ColorScheme::Unknown;
    }
#else
    // Qt before 6.5 cannot report the scheme: undetermined, so the user's
    // chosen theme applies.
    return ColorScheme::Unknown;
#endif
}

std::string effective_theme_id_for(bool follow_system, const std::string& manual_theme_id,
                                   const std::optional<std::string>& system_theme_id) {
    if (follow_system && system_theme_id) return *system_theme_id;
    return manual_theme_id;
}

}  // namespace detail

std::optional<std::string> system_color_scheme_theme_id() {
    return detail::scheme_to_theme_id(detail::current_color_scheme());
}

std::string effective_theme_id(bool follow_system, const std::string& manual_theme_id) {
    return detail::effective_theme_id_for(
        follow_system, manual_theme_id,
        follow_system ? system_color_scheme_theme_id() : std::nullopt);
}

void set_theme(const std::string& theme_id) {
    // The guard comes first, so a refused call from another thread leaves
    // the registry as it was.
    require_gui_thread("set_theme");
    try {
        theme_registry().set_active(theme_id);
    } catch (const core::NotFoundError&) {
        kelvara::core::throw_with_cause(kelvara::core::ValueError(
            "theme not registered: " + kelvara::core::repr(theme_id) +
            "; available: " + kelvara::core::repr_list(theme_registry().theme_ids())));
    }
    apply_active_to_app();
    dispatch_theme_change();
}

}  // namespace kelvara_ide::resources
