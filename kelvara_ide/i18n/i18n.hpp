#pragma once
// Interface texts: every text the studio shows comes from tr(key, fields).
//
// A process-wide registry holds one translator per locale; exactly one is
// active (zh_CN after the built-in discovery). tr looks the key up in the
// active translator only, falls back to the key itself, and fills named
// fields into the text by a small template language:
//   {name}        the field's plain form (text unchanged, integers decimal,
//                 floats in their shortest round-trip form)
//   {name!r}      the field's quoted form (kelvara/core/repr.hpp)
//   {name:.1f}    a number in fixed point with that many decimals
//   {{ and }}     a literal brace
// Without fields the text comes back untouched, braces and all. A template
// that cannot be filled (unknown or positional field, stray brace, other
// conversions or formats, indexing, attribute access) comes back raw,
// never half filled: a bad table entry must not break a window.
//
// Threads: registration and switching belong to the GUI thread (set_locale
// refuses any other thread while an application object exists). tr may be
// called from any thread: the active translator is published through one
// atomic pointer and every table is immutable once built.
//
// The core (tr, the registry, the translators) works without a Qt
// application; only set_locale's thread check and window notification
// touch one, and both do nothing when there is none.
#include <QString>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/core/providers.hpp"

namespace kelvara_ide::i18n {

// ---- fields -----------------------------------------------------------------------

// One field value: a text or a number. Booleans are refused at compile time:
// the tables have no place that shows one.
class TrValue {
  public:
    using Storage = std::variant<std::string, std::int64_t, std::uint64_t, double>;

    TrValue(std::string text) : value_(std::move(text)) {}
    TrValue(std::string_view text) : value_(std::string(text)) {}
    TrValue(const char* text) : value_(std::string(text)) {}
    TrValue(const QString& text) : value_(text.toStdString()) {}
    template <std::integral I>
    requires(!std::same_as<I, bool> && std::is_signed_v<I>) TrValue(I number)
        : value_(static_cast<std::int64_t>(number)) {}
    template <std::integral I>
    requires(!std::same_as<I, bool> && std::is_unsigned_v<I>) TrValue(I number)
        : value_(static_cast<std::uint64_t>(number)) {}
    template <std::floating_point F>
    TrValue(F number) : value_(static_cast<double>(number)) {}
    TrValue(bool) = delete;

    const Storage& value() const noexcept { return value_; }

  private:
    Storage value_;
};

struct TrField {
    std::string name;
    TrValue value;
};

// Named fields, as in tr("k", {{"name", "a.kvr"}, {"count", 3}}).
using TrFields = std::vector<TrField>;

// ---- lookup -----------------------------------------------------------------------

// The active text of `key`, or the key itself when the active table lacks it
// (or nothing is active). No formatting happens.
std::string tr(std::string_view key);
// The same, filled with `fields`; an empty list means no fields at all.
std::string tr(std::string_view key, const TrFields& fields);
// `key` + "." + the primary subtag of `text_language` ("ja" of "ja-JP") when
// the active table words it for that language, else `key`: a label that
// names a feature of the text (a word's reading) follows the document's
// profile language, while the table decides which labels differ.
std::string key_for_text_language(std::string_view key, std::string_view text_language);
// The same for widgets.
QString qtr(std::string_view key);
QString qtr(std::string_view key, const TrFields& fields);

// `text` filled with `fields` by the rules above; absent when the template
// is malformed for these fields.
std::optional<std::string> format_template(std::string_view text, const TrFields& fields);

// ---- translators ------------------------------------------------------------------

// One source of texts for one locale.
class Translator {
  public:
    virtual ~Translator() = default;
    // The locale id ("zh_CN", "en_US"): the key in the registry and what the
    // preferences store.
    virtual std::string locale() const = 0;
    // The text of `key`, or absent. Never the key itself: falling back is
    // tr's job, so translators can be chained.
    virtual std::optional<std::string> get(std::string_view key) const = 0;

  protected:
    Translator() = default;
    Translator(const Translator&) = default;
    Translator& operator=(const Translator&) = default;
};

using TranslatorPtr = std::shared_ptr<Translator>;

// Hash that lets a table be searched by string_view without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// key -> text; immutable once built and shared by reference.
using StringTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
using StringTablePtr = std::shared_ptr<const StringTable>;

// The translator of a fixed table (both built-in locales use it). It keeps
// the table it is given, not a copy.
class DictTranslator final : public Translator {
  public:
    DictTranslator(std::string locale, StringTablePtr strings);

    std::string locale() const override { return locale_; }
    std::optional<std::string> get(std::string_view key) const override;
    // Every key of the table (to compare the key sets of two locales).
    std::set<std::string> keys() const;
    const StringTable& strings() const noexcept { return *strings_; }

  private:
    std::string locale_;
    StringTablePtr strings_;
};

// The registry of translators, keyed by locale; its default entry is the
// active translator. Use the members declared here for everything that
// registers or switches (they keep the pointer tr reads in step); the
// inherited get, names and default_name are read-only and safe to use.
class TranslatorRegistry : public core::ProviderRegistry<Translator> {
  public:
    TranslatorRegistry();

    // Refuses a null translator (TypeError "object None does not implement
    // Translator") and leaves the registry unchanged.
    void register_item(Item item, core::RegisterOptions options = {});
    // core::NotFoundError carrying the locale when it is not registered.
    void set_default(const std::string& locale);
    void set_active(const std::string& locale) { set_default(locale); }
    // The active locale, absent when none.
    std::optional<std::string> active_locale() const;
    // The active translator, or null.
    TranslatorPtr active() const;
    // The active translator's text of `key`; absent when it has none or
    // nothing is active. No fallback of any kind.
    std::optional<std::string> lookup(std::string_view key) const;
    // The registered locales, ascending.
    std::vector<std::string> locales() const { return names(); }

    void clear() noexcept;
    void restore(const Snapshot& taken);

  protected:
    std::string key_for(const Translator& item) const override { return item.locale(); }

  private:
    void publish_active() noexcept;

    std::atomic<TranslatorPtr> active_;
};

// The process-wide registry, empty until discovery runs.
TranslatorRegistry& translator_registry();

// ---- switching and discovery ------------------------------------------------------

inline constexpr std::string_view ENTRY_POINT_GROUP = "kelvara_ide.translators";

// The locale the built-in discovery makes active.
inline constexpr std::string_view DEFAULT_LOCALE = "zh_CN";

// The built-in locale modules, in discovery order.
inline constexpr std::string_view BUILTIN_LOCALE_MODULES[] = {"kelvara_ide.i18n.zh_CN",
                                                              "kelvara_ide.i18n.en_US"};

// One built-in locale: its module name and the factory of its translator
// (which throws when its table cannot be loaded).
struct BuiltinLocale {
    std::string module;
    std::function<TranslatorPtr()> make_translator;
};
using BuiltinLocaleTable = std::vector<BuiltinLocale>;

// The factories of BUILTIN_LOCALE_MODULES, in that order.
const BuiltinLocaleTable& builtin_locale_table();

// Registers each built-in translator, the one of DEFAULT_LOCALE as the
// active one; a module that
// fails is logged ("failed to load builtin translator <module>: <error>" on
// the "kelvara_ide.i18n" category) and skipped. Also routes the command
// palette's titles through tr. Running it again replaces the translators and
// makes zh_CN active again.
void discover_builtin_translators(const BuiltinLocaleTable& table = builtin_locale_table());

// With plug-ins switched on, runs each hook of `group`; a hook registers its
// own translator in translator_registry().
void discover_entry_point_translators(std::string_view group = ENTRY_POINT_GROUP,
                                      const core::LoadEntryPointOptions& options = {});

// Makes `locale` active and posts one language-change event to every
// parentless top-level widget. On a thread other than the application's:
// kelvara::core::RuntimeError, nothing changed. An unregistered locale:
// kelvara::core::ValueError "locale not registered: 'fr_FR'; available:
// ['en_US', 'zh_CN']" with the registry's NotFoundError as its cause,
// nothing changed.
void set_locale(const std::string& locale);

// The active locale, or "" when none.
std::string current_locale();

// The registered locales, ascending ("en_US" before "zh_CN").
std::vector<std::string> available_locales();

}  // namespace kelvara_ide::i18n
