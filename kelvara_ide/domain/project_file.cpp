// Project files on disk: the bundle envelope, the size-gated reader and the
// atomic writers.
#include <algorithm>
#include <exception>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvara/core/file_read.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/storage/atomic_write.hpp"

namespace kelvara_ide::domain::project {

using kelvara::core::Json;

namespace {

// Builds the parsed value itself instead of through nlohmann's DOM reader:
// that reader inserts every member through ordered_json's linear duplicate
// search, so an object of n members costs n*n/2 key comparisons (a 1 MB
// object of short keys took seconds). Here a member is appended directly and
// duplicates are found through a hash index, built once an object has more
// than a few members; as in nlohmann, a repeated key keeps its first place
// and takes the last value. Nesting deeper than MAX_JSON_DEPTH is refused,
// and the first failure (a syntax error or a number out of range) is kept
// with the byte offset where the reader stopped.
class CappedSax {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit CappedSax(Json& result) : root_(result) {}

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool value) { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return put(value) != nullptr; }
    bool string(string_t& value) { return put(std::move(value)) != nullptr; }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& name) {
        Open& top = open_.back();
        auto& members = top.value->get_ref<Json::object_t&>();
        if (top.index) {
            const auto [found, inserted] = top.index->try_emplace(name, members.size());
            if (!inserted) {
                slot_ =
                    &std::next(members.begin(), static_cast<std::ptrdiff_t>(found->second))->second;
                return true;
            }
        } else {
            for (auto& member : members) {
                if (member.first == name) {
                    slot_ = &member.second;
                    return true;
                }
            }
        }
        members.emplace_back(std::move(name), Json());
        slot_ = &members.back().second;
        if (!top.index && members.size() > INDEX_FROM) {
            top.index.emplace();
            for (std::size_t i = 0; i < members.size(); ++i)
                top.index->emplace(
                    std::next(members.begin(), static_cast<std::ptrdiff_t>(i))->first, i);
        }
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& error) {
        position_ = position;
        failure_ = std::make_exception_ptr(error);
        description_ = error.what();
        return false;
    }

    bool too_deep() const noexcept { return too_deep_; }
    std::size_t position() const noexcept { return position_; }
    std::exception_ptr failure() const noexcept { return failure_; }
    const std::string& description() const noexcept { return description_; }

  private:
    // Objects with more members than this get a hash index of their keys.
    static constexpr std::size_t INDEX_FROM = 8;

    struct Open {
        Json* value;
        std::optional<std::unordered_map<std::string, std::size_t>> index;
    };

    // Stores a value where the reader is: the root, the next array element,
    // or the member whose key came last. A pointer into an open container
    // stays valid while that container is the innermost one being filled.
    template <class Value>
    Json* put(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& top = *open_.back().value;
        if (top.is_array()) {
            auto& items = top.get_ref<Json::array_t&>();
            items.emplace_back(std::forward<Value>(value));
            return &items.back();
        }
        *slot_ = Json(std::forward<Value>(value));
        return slot_;
    }

    bool open(Json&& empty) {
        if (open_.size() >= detail::MAX_JSON_DEPTH) {
            too_deep_ = true;
            return false;
        }
        Json* container = put(std::move(empty));
        open_.push_back(Open{container, std::nullopt});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Open> open_;
    Json* slot_ = nullptr;
    bool too_deep_ = false;
    std::size_t position_ = 0;
    std::exception_ptr failure_;
    std::string description_;
};

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string text) {
    if (text.find('\r') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The 1-based line of the first bracket that opens a level deeper than
// `limit`, ignoring brackets inside strings.
std::size_t line_of_excess_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t line = 1;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return line;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return line;
}

// The reader's own words for a failure: nlohmann's text without its
// "[json.exception...] parse error at line L, column C: " lead.
std::string reader_description(const std::string& what) {
    if (const auto at = what.find("parse error"); at != std::string::npos) {
        if (const auto colon = what.find(": ", at); colon != std::string::npos) {
            return what.substr(colon + 2);
        }
    }
    if (const auto bracket = what.find("] "); bracket != std::string::npos) {
        return what.substr(bracket + 2);
    }
    return what;
}

// The 1-based line of the byte at `offset` (the reader counts the failing
// byte as read, so it looks one byte back).
std::size_t line_at(std::string_view text, std::size_t offset) {
    const std::size_t end = std::min(offset == 0 ? 0 : offset - 1, text.size());
    return 1 + static_cast<std::size_t>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

std::string dump_text(const Json& value) {
    try {
        return detail::dump_kvr_json(value);
    } catch (const nlohmann::json::type_error& error) {
        // A text that is not UTF-8 cannot be written.
        throw kelvara::core::ValueError(std::string("cannot encode project as UTF-8 JSON: ") +
                                        error.what());
    }
}

void write_kvr(const std::filesystem::path& path, const Json& value) {
    kelvara_ide::storage::write_text_atomic(path, dump_text(value), {.prefix = ".kvr-"});
}

}  // namespace

std::string detail::dump_kvr_json(const Json& value) {
    return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::strict);
}

ProjectBundle::ProjectBundle(std::vector<Project> documents) : documents_(std::move(documents)) {
    if (documents_.empty()) {
        throw kelvara::core::ValueError("a ProjectBundle needs at least one document");
    }
}

ProjectBundle ProjectBundle::of(Project project) {
    std::vector<Project> documents;
    documents.push_back(std::move(project));
    return ProjectBundle(std::move(documents));
}

Json ProjectBundle::to_dict() const {
    if (documents_.size() == 1) return documents_.front().to_dict();
    Json out = Json::object();
    out["$schema"] = detail::SCHEMA_URL_V5;
    out["format"] = KVR_FORMAT_TAG;
    out["schema_version"] = BUNDLE_SCHEMA_VERSION;
    Json list = Json::array();
    for (const auto& document : documents_) list.push_back(document.to_dict());
    out["documents"] = std::move(list);
    return out;
}

ProjectBundle ProjectBundle::from_dict(const Json& raw, const ProjectListings& listings) {
    if (!raw.is_object()) {
        // The document reader words the payload message.
        return ProjectBundle::of(Project::from_dict(raw, listings));
    }
    const auto documents = raw.find("documents");
    if (documents == raw.end() || !documents->is_array()) {
        return ProjectBundle::of(Project::from_dict(raw, listings));
    }
    const auto version = raw.find("schema_version");
    if (version != raw.end()) {
        const std::int64_t value = detail::coerce_int(*version, 0);
        if (value < 1 || value > BUNDLE_SCHEMA_VERSION) {
            throw ProjectFormatError(
                "unsupported .kvr bundle schema_version " + kelvara::core::repr(*version) +
                "; this build understands versions 1.." + std::to_string(BUNDLE_SCHEMA_VERSION));
        }
    }
    const Json& format = detail::member(raw, "format");
    if (!(format.is_string() && format.get_ref<const std::string&>() == KVR_FORMAT_TAG)) {
        throw ProjectFormatError(".kvr bundle envelope has format " + kelvara::core::repr(format) +
                                 ", expected " + kelvara::core::repr(KVR_FORMAT_TAG));
    }
    std::vector<Project> decoded;
    for (const auto& element : *documents) {
        if (!element.is_object()) continue;
        try {
            decoded.push_back(Project::from_dict(element, listings));
        } catch (const ProjectFormatError& error) {
            detail::log_warning(std::string("skipped malformed document in .kvr bundle: ") +
                                error.what());
        }
    }
    if (decoded.empty()) throw ProjectFormatError(".kvr bundle has no valid documents");
    return ProjectBundle(std::move(decoded));
}

Json load_kvr_json(const std::filesystem::path& path) {
    const std::string shown = path.string();
    std::string bytes = kelvara::core::read_regular_file_capped(
        path, static_cast<std::uint64_t>(detail::MAX_PROJECT_FILE_BYTES), [&](std::uint64_t size) {
            if (size > static_cast<std::uint64_t>(detail::MAX_PROJECT_FILE_BYTES)) {
                throw ProjectFormatError(shown + ": .kvr file is " + std::to_string(size) +
                                         " bytes, over the " +
                                         std::to_string(detail::MAX_PROJECT_FILE_BYTES) +
                                         "-byte limit; refusing to load");
            }
        });
    if (const auto bad = kelvara::core::first_invalid_utf8(bytes); bad < bytes.size()) {
        throw ProjectFormatError(shown + ": not valid UTF-8 (byte offset " + std::to_string(bad) +
                                 ")");
    }
    const std::string text = normalize_newlines(std::move(bytes));
    // nlohmann would skip a byte-order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        throw ProjectFormatError(shown + ": invalid JSON (unexpected byte-order mark at line 1)");
    }
    Json value;
    CappedSax sax(value);
    if (Json::sax_parse(text, &sax)) return value;
    if (sax.too_deep()) {
        throw ProjectFormatError(
            shown + ": invalid JSON (nesting deeper than " +
            std::to_string(detail::MAX_JSON_DEPTH) + " levels at line " +
            std::to_string(line_of_excess_depth(text, detail::MAX_JSON_DEPTH)) + ")");
    }
    const std::string message = shown + ": invalid JSON (" + reader_description(sax.description()) +
                                " at line " + std::to_string(line_at(text, sax.position())) + ")";
    // The reader's error rides along as the cause.
    if (sax.failure()) {
        try {
            std::rethrow_exception(sax.failure());
        } catch (const nlohmann::json::exception&) {
            kelvara::core::throw_with_cause(ProjectFormatError(message));
        }
    }
    throw ProjectFormatError(message);
}

Project load_project(const std::filesystem::path& path, const ProjectListings& listings) {
    return Project::from_dict(load_kvr_json(path), listings);
}

ProjectBundle load_bundle(const std::filesystem::path& path, const ProjectListings& listings) {
    return ProjectBundle::from_dict(load_kvr_json(path), listings);
}

void save_project(const Project& project, const std::filesystem::path& path) {
    write_kvr(path, project.touched().to_dict());
}

void save_bundle(const ProjectBundle& bundle, const std::filesystem::path& path) {
    std::vector<Project> stamped;
    stamped.reserve(bundle.documents().size());
    for (const auto& document : bundle.documents()) stamped.push_back(document.touched());
    write_kvr(path, ProjectBundle(std::move(stamped)).to_dict());
}

}  // namespace kelvara_ide::domain::project
