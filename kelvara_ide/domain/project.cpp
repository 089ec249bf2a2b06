#include "kelvara_ide/domain/project.hpp"

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara_ide/core/profiles.hpp"

namespace kelvara_ide::domain::project {

using kelvara::core::Json;

namespace {

Q_LOGGING_CATEGORY(project_log, "kelvara_ide.domain.project")

// The words naming a JSON value's kind in the payload message.
std::string_view json_kind_word(const Json& value) {
    if (value.is_array()) return "array";
    if (value.is_string()) return "string";
    if (value.is_boolean()) return "boolean";
    if (value.is_number()) return "number";
    if (value.is_null()) return "null";
    if (value.is_object()) return "object";
    return "binary";
}

std::optional<DateTime> coerce_dt(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return parse_iso(text);
}

std::optional<Identity> coerce_author(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    try {
        return Identity::from_dict(value);
    } catch (const kelvara::core::KeyError& error) {
        detail::log_warning(std::string("skipped malformed author in .kvr metadata: ") +
                            error.what());
    } catch (const kelvara::core::TypeError& error) {
        detail::log_warning(std::string("skipped malformed author in .kvr metadata: ") +
                            error.what());
    } catch (const kelvara::core::ValueError& error) {
        detail::log_warning(std::string("skipped malformed author in .kvr metadata: ") +
                            error.what());
    }
    return std::nullopt;
}

// Plain text of a record's id member for a log line: a string as it is,
// "?" when missing, any other value in its literal form.
std::string id_text(const Json& element, std::string_view key) {
    const auto found = element.find(key);
    if (found == element.end()) return "?";
    if (found->is_string()) return found->get<std::string>();
    return kelvara::core::repr(*found);
}

// The records of an array member, read one by one with `read`. An element
// that is no object is held back silently; one whose reader fails with a
// missing-key, type or value error is held back with `on_skip`'s line; both
// keep their place in `held`. Anything else propagates.
template <class Record, class Read, class Skip>
std::vector<Record> read_records(const Json& value, Read read, Skip on_skip,
                                 record_json::HeldRecords& held) {
    std::vector<Record> records;
    if (!value.is_array()) return records;
    std::size_t position = 0;
    const auto hold = [&](const Json& element, std::string reason) {
        held.push_back({.position = position, .value = element, .reason = std::move(reason)});
    };
    for (const auto& element : value) {
        if (!element.is_object()) {
            hold(element, "not an object");
        } else {
            try {
                records.push_back(read(element));
            } catch (const kelvara::core::KeyError& error) {
                on_skip(element, error.what());
                hold(element, error.what());
            } catch (const kelvara::core::TypeError& error) {
                on_skip(element, error.what());
                hold(element, error.what());
            } catch (const kelvara::core::ValueError& error) {
                on_skip(element, error.what());
                hold(element, error.what());
            }
        }
        ++position;
    }
    return records;
}

// The array of `records`, with the held ones back at their places.
template <class Record>
Json records_json(const std::vector<Record>& records, const record_json::HeldRecords& held) {
    std::vector<Json> written;
    written.reserve(records.size());
    for (const auto& item : records) written.push_back(item.to_dict());
    return record_json::with_held_records(std::move(written), held);
}

std::vector<std::string_view> kinds() { return {PROJECT_KINDS.begin(), PROJECT_KINDS.end()}; }

std::string joined_kinds() {
    std::string out;
    for (const auto kind : PROJECT_KINDS) {
        if (!out.empty()) out += '/';
        out += kind;
    }
    return out;
}

}  // namespace

namespace detail {

void log_warning(const std::string& message) {
    qCWarning(project_log).noquote() << QString::fromStdString(message);
}

std::map<std::string, std::string> read_assets(const Json& raw, const AssetCaps& caps,
                                               std::map<std::string, HeldAsset>* held) {
    std::map<std::string, std::string> assets;
    if (!raw.is_object()) return assets;
    const auto hold = [held](const std::string& name, const Json& value, AssetHoldReason reason) {
        if (held != nullptr) held->insert_or_assign(name, HeldAsset{value, reason});
    };
    std::int64_t total = 0;
    for (const auto& [name, value] : raw.items()) {
        if (!value.is_string()) {
            hold(name, value, AssetHoldReason::not_text);
            continue;
        }
        const auto& text = value.get_ref<const std::string&>();
        // Judged from the text before anything is decoded; the padding is
        // counted, so a picture of exactly the cap passes.
        const std::int64_t estimate = base64_decoded_size(text);
        if (estimate > caps.per_asset) {
            log_warning("skipped oversized asset " + kelvara::core::repr(name) + " in .kvr (~" +
                        std::to_string(estimate) + " bytes exceeds " +
                        std::to_string(caps.per_asset) + " cap)");
            hold(name, value, AssetHoldReason::oversized);
            continue;
        }
        std::string bytes;
        try {
            bytes = base64_decode(text);
        } catch (const kelvara::core::ValueError& error) {
            log_warning("skipped malformed asset " + kelvara::core::repr(name) +
                        " in .kvr: " + error.what());
            hold(name, value, AssetHoldReason::malformed);
            continue;
        }
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (total + size > caps.total) {
            log_warning("skipped asset " + kelvara::core::repr(name) +
                        " in .kvr: decoded assets would exceed the " + std::to_string(caps.total) +
                        "-byte total cap");
            hold(name, value, AssetHoldReason::over_total);
            continue;
        }
        total += size;
        assets.insert_or_assign(name, std::move(bytes));
    }
    return assets;
}

}  // namespace detail

ProjectFormatError::ProjectFormatError(std::string message)
    : kelvara::core::Error(std::move(message)) {}

ProjectSchemaTooNewError::ProjectSchemaTooNewError(std::string message, std::int64_t found)
    : kelvara::core::Error(message), ProjectFormatError(message), found_(found) {}

ProjectFileTooLargeError::ProjectFileTooLargeError(std::string message)
    : kelvara::core::Error(message), ProjectFormatError(message) {}

namespace {

std::string too_large_message(ProjectTooLargeError::Limit limit, const std::string& asset,
                              std::int64_t asset_size, std::int64_t size, std::int64_t cap) {
    std::string text = "cannot save the project: ";
    if (limit == ProjectTooLargeError::Limit::asset) {
        text += "picture " + kelvara::core::repr(asset) + " is " + std::to_string(size) +
                " bytes, over the " + std::to_string(cap) + "-byte limit for one picture";
    } else {
        text += "the file would take at least " + std::to_string(size) + " bytes, over the " +
                std::to_string(cap) + "-byte limit of a project file";
        if (!asset.empty()) {
            text += " (its largest picture is " + kelvara::core::repr(asset) + ", " +
                    std::to_string(asset_size) + " bytes)";
        }
    }
    return text + "; nothing was written";
}

}  // namespace

ProjectTooLargeError::ProjectTooLargeError(Limit limit, std::string asset, std::int64_t asset_size,
                                           std::int64_t size, std::int64_t cap)
    : kelvara::core::Error(too_large_message(limit, asset, asset_size, size, cap)),
      limit_(limit),
      asset_(std::move(asset)),
      asset_size_(asset_size),
      size_(size),
      cap_(cap) {}

const ProjectListings& engine_project_listings() {
    static const ProjectListings listings{
        .profiles = [] { return kelvara_ide::core::list_profiles(); },
    };
    return listings;
}

Project Project::with_overrides(std::vector<Override> items) const {
    Project copy = *this;
    copy.overrides = std::move(items);
    return copy;
}

Project Project::with_warning_cases(std::vector<WarningCase> items) const {
    Project copy = *this;
    copy.warning_cases = std::move(items);
    return copy;
}

Project Project::with_graphic_edits(std::vector<GraphicEdit> items) const {
    Project copy = *this;
    copy.graphic_edits = std::move(items);
    return copy;
}

Project Project::with_source(kelvara_ide::core::SharedText text) const {
    Project copy = *this;
    copy.source_text = std::move(text);
    return copy;
}

Project Project::touched(std::optional<DateTime> now) const {
    Project copy = *this;
    copy.modified_at = now ? *now : utc_now();
    return copy;
}

Json Project::to_dict() const {
    Json out = to_dict_without_text();
    out["source"]["text"] = source_text.str();
    return out;
}

Json Project::to_dict_without_text() const {
    Json out = Json::object();
    out["$schema"] = detail::SCHEMA_URL_V4;
    out["format"] = KVR_FORMAT_TAG;
    out["schema_version"] = schema_version;
    out["kind"] = kind;
    out["profile"] = profile;
    out["profile_version"] = profile_version ? Json(*profile_version) : Json(nullptr);
    out["language"] = language;
    Json source = Json::object();
    // Holds its place first among the members; the text goes in later.
    source["text"] = "";
    source["format"] = source_format;
    source["filename_hint"] = filename_hint ? Json(*filename_hint) : Json(nullptr);
    record_json::append_unknown_members(source, unknown_source_members);
    out["source"] = std::move(source);
    out["overrides"] = records_json(overrides, held_overrides);
    Json metadata = Json::object();
    metadata["cursor_offset"] = cursor_offset;
    if (created_at) metadata["created_at"] = to_iso(*created_at);
    if (modified_at) metadata["modified_at"] = to_iso(*modified_at);
    if (author) metadata["author"] = author->to_dict();
    record_json::append_unknown_members(metadata, unknown_metadata_members);
    out["metadata"] = std::move(metadata);
    if (!warning_cases.empty() || !held_warning_cases.empty()) {
        out["warning_cases"] = records_json(warning_cases, held_warning_cases);
    }
    if (layout) out["layout"] = layout->to_dict();
    if (tactile_profile) out["tactile_profile"] = *tactile_profile;
    if (label_profile) out["label_profile"] = *label_profile;
    if (!graphic_edits.empty() || !held_graphic_edits.empty()) {
        out["graphic_edits"] = records_json(graphic_edits, held_graphic_edits);
    }
    if (name) out["name"] = *name;
    if (!assets.empty() || !held_assets.empty()) {
        // std::map orders byte-wise, which for UTF-8 is code-point order;
        // held assets go back as they were read, among the others.
        std::map<std::string_view, Json> ordered;
        for (const auto& [asset_name, bytes] : assets) {
            ordered.emplace(asset_name, detail::base64_encode(bytes));
        }
        for (const auto& [asset_name, held] : held_assets) ordered.emplace(asset_name, held.value);
        Json encoded = Json::object();
        for (auto& [asset_name, value] : ordered)
            encoded[std::string(asset_name)] = std::move(value);
        out["assets"] = std::move(encoded);
    }
    record_json::append_unknown_members(out, unknown_members);
    return out;
}

Project Project::from_dict(const Json& raw, const ProjectListings& listings) {
    using detail::member;
    if (!raw.is_object()) {
        throw ProjectFormatError("project payload must be an object, got " +
                                 std::string(json_kind_word(raw)));
    }
    if (const auto version = raw.find("schema_version"); version != raw.end()) {
        const std::int64_t value = detail::coerce_int(*version, 0);
        if (value < 1 || value > SCHEMA_VERSION) {
            std::string message =
                "unsupported .kvr schema_version " + kelvara::core::repr(*version) +
                "; this build understands versions 1.." + std::to_string(SCHEMA_VERSION);
            if (value > SCHEMA_VERSION) throw ProjectSchemaTooNewError(std::move(message), value);
            throw ProjectFormatError(std::move(message));
        }
    }
    static const Json empty_object = Json::object();
    const Json& source = member(raw, "source").is_object() ? member(raw, "source") : empty_object;
    const Json& metadata =
        member(raw, "metadata").is_object() ? member(raw, "metadata") : empty_object;

    Project project;
    const Json& raw_kind = member(raw, "kind");
    project.kind = detail::coerce_choice(raw_kind, kinds(), DEFAULT_PROJECT_KIND);
    if (!raw_kind.is_null() &&
        !(raw_kind.is_string() && raw_kind.get<std::string>() == project.kind)) {
        detail::log_warning(".kvr kind " + kelvara::core::repr(raw_kind) + " not one of " +
                            joined_kinds() + "; falling back to " +
                            kelvara::core::repr(project.kind));
    }

    const Json& raw_format = member(source, "format");
    if (project.kind == "graphic") {
        project.source_format = detail::coerce_choice(
            raw_format,
            {detail::GRAPHIC_SOURCE_FORMATS.begin(), detail::GRAPHIC_SOURCE_FORMATS.end()}, "svg");
    } else {
        const auto& parsers = supported_source_formats();
        project.source_format = detail::coerce_choice(
            raw_format, std::vector<std::string_view>(parsers.begin(), parsers.end()), "plain");
    }

    project.overrides = read_records<Override>(
        member(raw, "overrides"), [](const Json& item) { return Override::from_dict(item); },
        [](const Json& item, const char* message) {
            detail::log_warning("skipped malformed override in .kvr: " +
                                id_text(item, "override_id") + " (" + message + ")");
        },
        project.held_overrides);
    project.warning_cases = read_records<WarningCase>(
        member(raw, "warning_cases"), [](const Json& item) { return WarningCase::from_dict(item); },
        [](const Json& item, const char* message) {
            detail::log_warning("skipped malformed warning case in .kvr: " +
                                id_text(item, "case_id") + " (" + message + ")");
        },
        project.held_warning_cases);
    // LayoutSnapshot::from_dict never fails; a non-object leaves no layout.
    if (const Json& layout = member(raw, "layout"); layout.is_object()) {
        project.layout = LayoutSnapshot::from_dict(layout);
    }
    project.graphic_edits = read_records<GraphicEdit>(
        member(raw, "graphic_edits"), [](const Json& item) { return GraphicEdit::from_dict(item); },
        [](const Json&, const char* message) {
            detail::log_warning(std::string("skipped malformed graphic edit in .kvr: ") + message);
        },
        project.held_graphic_edits);
    project.assets = detail::read_assets(member(raw, "assets"), {}, &project.held_assets);

    std::string profile = kelvara_ide::core::migrate_profile_id(
        detail::coerce_str(member(raw, "profile"), DEFAULT_PROFILE));
    // A listing left unset means the engine's own.
    const auto offered =
        listings.profiles ? listings.profiles() : engine_project_listings().profiles();
    if (std::find(offered.begin(), offered.end(), profile) == offered.end()) {
        detail::log_warning("profile " + kelvara::core::repr(profile) +
                            " in .kvr not present in this build; falling back to " +
                            std::string(DEFAULT_PROFILE));
        profile = std::string(DEFAULT_PROFILE);
    }
    project.profile = std::move(profile);

    project.schema_version = SCHEMA_VERSION;
    project.profile_version = detail::coerce_optional_str(member(raw, "profile_version"));
    project.language = detail::coerce_str(member(raw, "language"), DEFAULT_LANGUAGE);
    project.source_text = detail::coerce_str(member(source, "text"), "");
    project.filename_hint = detail::coerce_optional_str(member(source, "filename_hint"));
    project.tactile_profile = detail::coerce_optional_str(member(raw, "tactile_profile"));
    project.label_profile = detail::coerce_optional_str(member(raw, "label_profile"));
    project.name = detail::coerce_optional_str(member(raw, "name"));
    project.created_at = coerce_dt(member(metadata, "created_at"));
    project.modified_at = coerce_dt(member(metadata, "modified_at"));
    project.author = coerce_author(member(metadata, "author"));
    project.cursor_offset = detail::coerce_int(member(metadata, "cursor_offset"), 0);
    project.unknown_members = record_json::unknown_members(
        raw, {"$schema", "format", "schema_version", "kind", "profile", "profile_version",
              "language", "source", "overrides", "metadata", "warning_cases", "layout",
              "tactile_profile", "label_profile", "graphic_edits", "name", "assets"});
    project.unknown_source_members =
        record_json::unknown_members(source, {"text", "format", "filename_hint"});
    project.unknown_metadata_members = record_json::unknown_members(
        metadata, {"cursor_offset", "created_at", "modified_at", "author"});
    return project;
}

}  // namespace kelvara_ide::domain::project
