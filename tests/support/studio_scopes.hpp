#pragma once
// Scoped settings of the studio's process-wide registries for one test: the
// interface language and the registered themes, each put back afterwards.
#include <string>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"

namespace kelvara_test {

// Runs a test in one interface language (the built-in translators are
// discovered first when none is registered) and restores the earlier one.
class ScopedLocale {
  public:
    explicit ScopedLocale(const std::string& name) {
        namespace i18n = kelvara_ide::i18n;
        if (i18n::available_locales().empty()) i18n::discover_builtin_translators();
        before_ = i18n::current_locale();
        i18n::set_locale(name);
    }
    ~ScopedLocale() {
        if (!before_.empty()) kelvara_ide::i18n::set_locale(before_);
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

  private:
    std::string before_;
};

// The built-in themes registered ("light" active); the registry as it was
// is put back afterwards.
class ScopedThemes {
  public:
    ScopedThemes() : saved_(kelvara_ide::resources::theme_registry().snapshot()) {
        kelvara_ide::resources::discover_builtin_themes();
    }
    ~ScopedThemes() { kelvara_ide::resources::theme_registry().restore(saved_); }
    ScopedThemes(const ScopedThemes&) = delete;
    ScopedThemes& operator=(const ScopedThemes&) = delete;

  private:
    decltype(kelvara_ide::resources::theme_registry().snapshot()) saved_;
};

}  // namespace kelvara_test
