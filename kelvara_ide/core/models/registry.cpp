#include "kelvara_ide/core/models/registry.hpp"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <nlohmann/json.hpp>
#include <set>

#include "kelvara/core/json_text.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara_ide::core::models {

namespace {

namespace fs = std::filesystem;
using kelvara::core::Json;
using kelvara::core::repr;

constexpr std::string_view HEX_DIGITS = "0123456789abcdefABCDEF";

[[noreturn]] void fail(const std::string& source, const std::string& what) {
    throw RegistryError(source + ": " + what);
}

Sources parse_sources(const Json& raw, const std::string& source) {
    if (!raw.is_object()) fail(source, "'sources' must be an object");
    const auto primary = raw.find("primary");
    if (primary == raw.end() || !primary->is_string() || primary->get<std::string>().empty()) {
        fail(source, "'sources.primary' must be a non-empty string");
    }
    Sources out{.primary = primary->get<std::string>()};
    if (const auto fallback = raw.find("fallback"); fallback != raw.end()) {
        if (!fallback->is_array()) fail(source, "'sources.fallback' must be a list of strings");
        for (const Json& item : *fallback) {
            if (!item.is_string()) fail(source, "'sources.fallback' must be a list of strings");
            out.fallback.push_back(item.get<std::string>());
        }
    }
    for (const std::string& name : out.fallback) {
        if (name == out.primary) {
            fail(source, "source " + repr(out.primary) + " appears in both primary and fallback");
        }
    }
    return out;
}

ModelEntry parse_entry(const std::string& name, const Json& entry,
                       const std::set<std::string>& allowed_sources, const std::string& source) {
    const std::string quoted = repr(name);
    if (!entry.is_object()) fail(source, "model " + quoted + " must be an object");
    const auto size = entry.find("size_bytes");
    // Written with a fraction or an exponent, a number is refused.
    if (size == entry.end() || !size->is_number_integer() ||
        (size->is_number_unsigned() ? size->get<std::uint64_t>() == 0
                                    : size->get<std::int64_t>() <= 0) ||
        (size->is_number_unsigned() &&
         size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        fail(source, "model " + quoted + " 'size_bytes' must be a positive int");
    }
    const auto digest = entry.find("sha256");
    std::string sha256;
    if (digest != entry.end() && digest->is_string()) sha256 = digest->get<std::string>();
    if (sha256.size() != 64 || sha256.find_first_not_of(HEX_DIGITS) != std::string::npos) {
        fail(source, "model " + quoted + " 'sha256' must be a 64-char hex string");
    }
    for (char& c : sha256) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto urls = entry.find("urls");
    if (urls == entry.end() || !urls->is_object() || urls->empty()) {
        fail(source, "model " + quoted + " 'urls' must be a non-empty object");
    }
    ModelEntry out{.name = name,
                   .size_bytes = size->get<std::int64_t>(),
                   .sha256 = std::move(sha256),
                   .urls = {}};
    std::set<std::string> seen;
    for (const auto& [src_name, url] : urls->items()) {
        if (allowed_sources.count(src_name) == 0) {
            fail(source, "model " + quoted + " references unknown source " + repr(src_name) +
                             "; declare it in 'sources.primary' or 'sources.fallback' first");
        }
        if (!url.is_string() || url.get<std::string>().empty()) {
            fail(source,
                 "model " + quoted + " url for " + repr(src_name) + " must be a non-empty string");
        }
        const std::string text = url.get<std::string>();
        if (!seen.insert(text).second) {
            fail(source, "model " + quoted + " lists URL " + repr(text) +
                             " under more than one source — each source must be a distinct "
                             "endpoint");
        }
        out.urls.emplace_back(src_name, text);
    }
    return out;
}

std::vector<std::pair<std::string, ModelEntry>> parse_models(
    const Json& raw, const std::set<std::string>& allowed_sources, const std::string& source) {
    std::vector<std::pair<std::string, ModelEntry>> out;
    if (raw.is_null()) return out;
    if (!raw.is_object()) fail(source, "'models' must be an object");
    for (const auto& [name, entry] : raw.items()) {
        if (name.empty()) fail(source, "model key " + repr(name) + " invalid");
        out.emplace_back(name, parse_entry(name, entry, allowed_sources, source));
    }
    return out;
}

Registry parse_registry(const Json& raw, const std::string& source) {
    if (!raw.is_object()) fail(source, "top-level must be an object");
    const auto version = raw.find("version");
    const bool number = version != raw.end() && version->is_number();
    if (!number || version->get<double>() != static_cast<double>(SCHEMA_VERSION)) {
        const std::string shown =
            version == raw.end() || version->is_null() ? std::string("None") : repr(*version);
        fail(source, "schema version " + shown + " unsupported (expected " +
                         std::to_string(SCHEMA_VERSION) + ")");
    }
    const auto sources_raw = raw.find("sources");
    Sources sources = parse_sources(sources_raw == raw.end() ? Json() : *sources_raw, source);
    const std::vector<std::string> ordered = sources.ordered();
    const std::set<std::string> allowed(ordered.begin(), ordered.end());
    const auto models_raw = raw.find("models");
    auto models = parse_models(models_raw == raw.end() ? Json() : *models_raw, allowed, source);
    return Registry{
        .version = SCHEMA_VERSION, .sources = std::move(sources), .models = std::move(models)};
}

}  // namespace

std::vector<std::string> Sources::ordered() const {
    std::vector<std::string> out{primary};
    out.insert(out.end(), fallback.begin(), fallback.end());
    return out;
}

const std::string* ModelEntry::url_for(std::string_view source) const {
    for (const auto& [name, url] : urls) {
        if (name == source) return &url;
    }
    return nullptr;
}

const ModelEntry* Registry::find(std::string_view name) const {
    for (const auto& [key, entry] : models) {
        if (key == name) return &entry;
    }
    return nullptr;
}

fs::path default_registry_path() {
    return fs::path(":/kelvara_ide/core/models/registry_default.json");
}

Registry load_registry(const std::optional<fs::path>& path) {
    const fs::path file_path = path.value_or(default_registry_path());
    const std::string shown = file_path.string();
    const QString name = QString::fromStdString(shown);
    const QFileInfo info(name);
    if (!info.exists()) throw RegistryError("registry file not found: " + shown);
    QFile file(name);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        const std::string reason =
            info.isDir() ? std::string("Is a directory") : file.errorString().toStdString();
        throw RegistryError("registry file unreadable: " + shown + ": " + reason);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw RegistryError("registry file unreadable: " + shown + ": " +
                            file.errorString().toStdString());
    }
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    Json raw;
    if (const auto problem = kelvara::core::read_json_text(text, {}, raw)) {
        if (problem->kind == kelvara::core::JsonProblem::Kind::not_utf8) {
            throw kelvara::core::JsonTextError(*problem);
        }
        kelvara::core::throw_for_json_problem(
            *problem, RegistryError("registry JSON invalid: " + shown + ": " + problem->message()));
    }
    return parse_registry(raw, shown);
}

}  // namespace kelvara_ide::core::models
