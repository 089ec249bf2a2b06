#include "kelvara_ide/i18n/i18n.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <charconv>
#include <cmath>
#include <exception>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_numbers.hpp"
#include "kelvara_ide/core/commands.hpp"
#include "kelvara_ide/i18n/tables.hpp"

namespace kelvara_ide::i18n {

namespace {

Q_LOGGING_CATEGORY(i18n_log, "kelvara_ide.i18n")

void log_warning(const std::string& message) {
    qCWarning(i18n_log).noquote() << QString::fromStdString(message);
}

// ---- the template language --------------------------------------------------------

// Fixed-point precision beyond this is no form our tables use.
constexpr int MAX_FIXED_PRECISION = 99;

const TrValue* find_field(const TrFields& fields, std::string_view name) {
    for (const auto& field : fields) {
        if (field.name == name) {
            return &field.value;
        }
    }
    return nullptr;
}

bool all_digits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::string plain_form(const TrValue::Storage& value) {
    struct Visitor {
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
        std::string operator()(std::uint64_t number) const { return std::to_string(number); }
        std::string operator()(double number) const { return kelvara::core::format_float(number); }
    };
    return std::visit(Visitor{}, value);
}

std::string quoted_form(const TrValue::Storage& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return kelvara::core::repr(*text);
    }
    return plain_form(value);  // a number quotes as itself
}

std::optional<double> as_number(const TrValue::Storage& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*u);
    if (const auto* d = std::get_if<double>(&value)) return *d;
    return std::nullopt;
}

// ".<digits>f" -> the precision; absent for every other format.
std::optional<int> fixed_precision(std::string_view format) {
    if (format.size() < 3 || format.front() != '.' || format.back() != 'f') {
        return std::nullopt;
    }
    const std::string_view digits = format.substr(1, format.size() - 2);
    if (!all_digits(digits) || digits.size() > 2) {
        return std::nullopt;
    }
    int precision = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), precision);
    if (precision > MAX_FIXED_PRECISION) {
        return std::nullopt;
    }
    return precision;
}

// The replacement of one placeholder, absent when it does not apply.
std::optional<std::string> render(const TrValue::Storage& value, bool quoted,
                                  std::string_view format) {
    if (format.empty()) {
        return quoted ? quoted_form(value) : plain_form(value);
    }
    const auto precision = fixed_precision(format);
    const auto number = as_number(value);
    // After !r the value is a quoted text, which takes no number format.
    if (!precision || !number || quoted) {
        return std::nullopt;
    }
    return kelvara::core::format_fixed(*number, *precision);
}

// ---- the language-change event ----------------------------------------------------

// Announces a switch to one parentless top-level window. It keeps a guarded
// pointer to its receiver for as long as it lives: the event queue owns the
// event and destroys it when its dispatch returns, and nothing else keeps
// the receivers.
class LanguageChangeEvent final : public QEvent {
  public:
    explicit LanguageChangeEvent(QWidget* receiver)
        : QEvent(QEvent::LanguageChange), receiver_(receiver) {}

  private:
    QPointer<QWidget> receiver_;
};

void require_gui_thread(std::string_view what) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;  // no application, so no widget to protect
    }
    if (QThread::currentThread() != app->thread()) {
        throw kelvara::core::RuntimeError(
            std::string(what) +
            "() must be called from the GUI thread: it enumerates and posts to QWidgets, which "
            "have GUI-thread affinity. Marshal the request to the GUI thread instead (a queued "
            "signal, or QMetaObject.invokeMethod with Qt.QueuedConnection).");
    }
}

void dispatch_language_change() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        // A window with a parent hears of it from the parent, which hands
        // the event on to its children.
        if (window == nullptr || window->parentWidget() != nullptr) {
            continue;
        }
        // Posted, not sent: no window handler runs inside set_locale.
        QCoreApplication::postEvent(window, new LanguageChangeEvent(window));
    }
}

}  // namespace

// ---- formatting -------------------------------------------------------------------

std::optional<std::string> format_template(std::string_view text, const TrFields& fields) {
    std::string out;
    out.reserve(text.size() + 16);
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '}') {
            if (i + 1 < n && text[i + 1] == '}') {
                out.push_back('}');
                i += 2;
                continue;
            }
            return std::nullopt;  // a lone closing brace
        }
        if (c != '{') {
            out.push_back(c);  // braces are ASCII, so UTF-8 passes byte by byte
            ++i;
            continue;
        }
        if (i + 1 < n && text[i + 1] == '{') {
            out.push_back('{');
            i += 2;
            continue;
        }
        // A placeholder: name, then optionally !r, then optionally :format.
        std::size_t j = i + 1;
        while (j < n && text[j] != '}' && text[j] != '!' && text[j] != ':' && text[j] != '{' &&
               text[j] != '[' && text[j] != '.') {
            ++j;
        }
        if (j >= n || text[j] == '{' || text[j] == '[' || text[j] == '.') {
            return std::nullopt;  // unclosed, nested, indexing or attribute access
        }
        const std::string_view name = text.substr(i + 1, j - i - 1);
        if (name.empty() || all_digits(name)) {
            return std::nullopt;  // positional: tr passes named values only
        }
        bool quoted = false;
        if (text[j] == '!') {
            if (j + 2 >= n || text[j + 1] != 'r' || (text[j + 2] != ':' && text[j + 2] != '}')) {
                return std::nullopt;
            }
            quoted = true;
            j += 2;
        }
        std::string_view format;
        if (text[j] == ':') {
            std::size_t k = j + 1;
            while (k < n && text[k] != '}' && text[k] != '{') {
                ++k;
            }
            if (k >= n || text[k] == '{') {
                return std::nullopt;
            }
            format = text.substr(j + 1, k - j - 1);
            j = k;
        }
        const TrValue* value = find_field(fields, name);
        if (value == nullptr) {
            return std::nullopt;
        }
        auto replacement = render(value->value(), quoted, format);
        if (!replacement) {
            return std::nullopt;
        }
        out += *replacement;  // never read as a template again
        i = j + 1;
    }
    return out;
}

// ---- translators ------------------------------------------------------------------

DictTranslator::DictTranslator(std::string locale, StringTablePtr strings)
    : locale_(std::move(locale)), strings_(std::move(strings)) {
    if (!strings_) {
        strings_ = std::make_shared<const StringTable>();
    }
}

std::optional<std::string> DictTranslator::get(std::string_view key) const {
    const auto found = strings_->find(key);
    if (found == strings_->end()) {
        return std::nullopt;
    }
    return found->second;
}

std::set<std::string> DictTranslator::keys() const {
    std::set<std::string> out;
    for (const auto& entry : *strings_) {
        out.insert(entry.first);
    }
    return out;
}

TranslatorRegistry::TranslatorRegistry()
    : core::ProviderRegistry<Translator>("TranslatorRegistry") {}

void TranslatorRegistry::register_item(Item item, core::RegisterOptions options) {
    // The type system refuses anything that is not a translator; only the
    // empty pointer is left to refuse, with the registry untouched.
    if (!item) {
        throw kelvara::core::TypeError("object " + kelvara::core::repr_none() +
                                       " does not implement Translator");
    }
    core::ProviderRegistry<Translator>::register_item(std::move(item), options);
    publish_active();
}

void TranslatorRegistry::set_default(const std::string& locale) {
    core::ProviderRegistry<Translator>::set_default(locale);
    publish_active();
}

std::optional<std::string> TranslatorRegistry::active_locale() const { return default_name(); }

TranslatorPtr TranslatorRegistry::active() const { return active_.load(); }

std::optional<std::string> TranslatorRegistry::lookup(std::string_view key) const {
    const TranslatorPtr translator = active_.load();
    if (!translator) {
        return std::nullopt;
    }
    return translator->get(key);
}

void TranslatorRegistry::clear() noexcept {
    core::ProviderRegistry<Translator>::clear();
    publish_active();
}

void TranslatorRegistry::restore(const Snapshot& taken) {
    core::ProviderRegistry<Translator>::restore(taken);
    publish_active();
}

void TranslatorRegistry::publish_active() noexcept {
    TranslatorPtr next;
    if (const auto& name = default_name()) {
        try {
            next = get(*name);
        } catch (const core::NotFoundError&) {
            // A restored default that names no item: nothing is active.
        }
    }
    active_.store(std::move(next));
}

TranslatorRegistry& translator_registry() {
    static TranslatorRegistry registry;
    return registry;
}

// ---- lookup -----------------------------------------------------------------------

std::string tr(std::string_view key) {
    auto text = translator_registry().lookup(key);
    return text ? std::move(*text) : std::string(key);
}

std::string key_for_text_language(std::string_view key, std::string_view text_language) {
    const std::string_view subtag = text_language.substr(0, text_language.find_first_of("-_"));
    if (subtag.empty()) return std::string(key);
    std::string variant = std::string(key) + "." + std::string(subtag);
    if (translator_registry().lookup(variant)) return variant;
    return std::string(key);
}

std::string tr(std::string_view key, const TrFields& fields) {
    std::string text = tr(key);
    if (fields.empty()) {
        return text;
    }
    auto filled = format_template(text, fields);
    return filled ? std::move(*filled) : text;
}

QString qtr(std::string_view key) { return QString::fromStdString(tr(key)); }

QString qtr(std::string_view key, const TrFields& fields) {
    return QString::fromStdString(tr(key, fields));
}

// ---- switching and discovery ------------------------------------------------------

const BuiltinLocaleTable& builtin_locale_table() {
    static const BuiltinLocaleTable table = {
        BuiltinLocale{.module = std::string(BUILTIN_LOCALE_MODULES[0]),
                      .make_translator = &make_zh_CN_translator},
        BuiltinLocale{.module = std::string(BUILTIN_LOCALE_MODULES[1]),
                      .make_translator = &make_en_US_translator},
    };
    return table;
}

void discover_builtin_translators(const BuiltinLocaleTable& table) {
    TranslatorRegistry& registry = translator_registry();
    for (const BuiltinLocale& entry : table) {
        try {
            TranslatorPtr translator = entry.make_translator ? entry.make_translator() : nullptr;
            const bool is_default = translator && translator->locale() == DEFAULT_LOCALE;
            registry.register_item(std::move(translator), {.as_default = is_default});
        } catch (const std::exception& error) {
            // One broken table must not take the other language with it.
            log_warning("failed to load builtin translator " + entry.module + ": " + error.what());
        }
    }
    // The command palette titles follow the interface language too.
    core::set_translate_function([](std::string_view key) { return tr(key); });
}

void discover_entry_point_translators(std::string_view group,
                                      const core::LoadEntryPointOptions& options) {
    core::load_registering_hooks(group, "translator", options);
}

void set_locale(const std::string& locale) {
    // The thread check comes first, so a refused call changes nothing.
    require_gui_thread("set_locale");
    TranslatorRegistry& registry = translator_registry();
    try {
        registry.set_active(locale);
    } catch (const core::NotFoundError&) {
        kelvara::core::throw_with_cause(kelvara::core::ValueError(
            "locale not registered: " + kelvara::core::repr(locale) +
            "; available: " + kelvara::core::repr_list(registry.locales())));
    }
    dispatch_language_change();
}

std::string current_locale() {
    const TranslatorPtr active = translator_registry().active();
    return active ? active->locale() : std::string();
}

std::vector<std::string> available_locales() { return translator_registry().locales(); }

}  // namespace kelvara_ide::i18n
