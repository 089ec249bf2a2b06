#pragma once
// Which theme is active, and the live switch of the running studio.
//
// theme_registry() holds the themes by id; its default entry is the active
// theme. set_theme re-points it, applies the Fusion style, the palette and
// the style sheet to the application, then posts one theme-change event to
// every live widget (each top-level widget and every descendant, once each):
// a registered event type reaches only the object it is posted to, and the
// widgets that keep theme colours of their own sit deep inside the panes.
//
// Widget side: catch the event in event() (not changeEvent(), which never
// sees a registered type), recognise it with is_theme_change_event, rebuild
// from theme_registry().active_theme() when there is one (DEFAULT_THEME when
// first built without one), then pass the event on to the base class. The
// event is posted, so it arrives after set_theme has returned; a widget
// deleted with deleteLater after the post still receives it first.
//
// Everything here belongs to the GUI thread; the registry carries no lock.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/resources/theme.hpp"

class QEvent;

namespace kelvara_ide::resources {

// The themes by theme_id; the default entry is the active theme.
class ThemeRegistry : public core::ProviderRegistry<const Theme> {
  public:
    ThemeRegistry();

    // Re-points the active theme; NotFoundError carrying the id when it is
    // not registered (the active theme stays).
    void set_active(const std::string& theme_id);
    // The active theme's id; empty before any theme is registered.
    const std::optional<std::string>& active_id() const noexcept { return default_name(); }
    // The active theme, or null when none is registered; never throws.
    std::shared_ptr<const Theme> active_theme() const;
    // The registered ids, ascending.
    std::vector<std::string> theme_ids() const { return names(); }

    // Refuses a null item with TypeError "object None does not implement
    // Theme" before anything is stored; the type refuses everything else.
    void register_item(Item item, core::RegisterOptions options = {});

  protected:
    std::string key_for(const Theme& item) const override { return item.theme_id; }
};

// The process-wide registry, empty until discovery fills it.
ThemeRegistry& theme_registry();

// The plug-in entry-point group of themes.
inline constexpr std::string_view ENTRY_POINT_GROUP = "kelvara_ide.themes";

// Registers LIGHT_THEME, DARK_THEME and HIGH_CONTRAST_THEME (in that order),
// making "light" active. Applies nothing to the application.
void discover_builtin_themes();

// With plug-ins switched on, runs each hook of `group` without arguments
// (kind word "theme"); a hook registers its themes itself. A broken plug-in
// is logged and skipped.
void discover_entry_point_themes(std::string_view group = ENTRY_POINT_GROUP,
                                 const core::LoadEntryPointOptions& options = {});

// The number of the registered theme-change event type; registered on the
// first call and the same for the rest of the process.
int theme_change_event_type();

// True for the theme-change event, for a widget's event() override.
bool is_theme_change_event(const QEvent* event);

// The built-in theme id for the running application's colour scheme: "dark"
// or "light", or empty when there is no GUI application or the scheme is
// undetermined.
std::optional<std::string> system_color_scheme_theme_id();

// The one rule for the theme to apply: with follow_system, the system's
// light or dark theme when the scheme is known; otherwise manual_theme_id.
std::string effective_theme_id(bool follow_system, const std::string& manual_theme_id);

// Switches the active theme, applies it to the application and posts the
// theme-change event to every live widget. RuntimeError off the GUI thread
// (checked before anything changes); ValueError "theme not registered: ..."
// for an unregistered id. The same id again applies and posts again.
void set_theme(const std::string& theme_id);

namespace detail {

// The colour schemes the platform can report; Unknown where it cannot tell.
enum class ColorScheme { Unknown, Light, Dark };

// "dark" for Dark, "light" for Light, empty otherwise (high contrast is a
// manual choice only).
std::optional<std::string> scheme_to_theme_id(ColorScheme scheme);

// The running application's scheme; Unknown without a GUI application.
ColorScheme current_color_scheme();

// effective_theme_id with the system's answer given.
std::string effective_theme_id_for(bool follow_system, const std::string& manual_theme_id,
                                   const std::optional<std::string>& system_theme_id);

}  // namespace detail

}  // namespace kelvara_ide::resources
