#pragma once
// The project record of one document and the .kvr project file.
//
// A Project holds what is needed to reopen one document as it was left: the
// profile, the embedded source text with its parser format, overrides,
// warning cases, layout, caret, author, time stamps, the graphic fields and
// embedded assets. Nothing compiled is stored. Project::to_dict writes the
// schema-4 document; Project::from_dict reads schemas 1 to 4 with one set of
// tolerant rules (a bad member takes its default, a bad sub-record is held
// back as it stood, with a log line, and written back by the next save) and fails only with
// ProjectFormatError.
//
// Members that this build does not know (of the document, the envelope and
// every nested record) are kept beside the typed fields, in file order, and
// written back after the known members, so a save never drops what a newer
// build or the user wrote. A record built here has none.
//
// A project file holds one bare document, or two or more documents in the
// schema-5 envelope (ProjectBundle). Files are read behind a size gate and a
// JSON nesting cap, and written atomically in the fixed text form.
//
// Assets are a name -> bytes map and nothing more: no asset name is ever
// used as a path. An asset the reader passes over is held as it stood and
// written back, so no picture is lost by opening and saving a file; a save
// the reader could not take back whole is refused before anything is
// written (ProjectTooLargeError).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/digest.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara_ide/core/shared_text.hpp"
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/graphic_edit.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/layout_snapshot.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/record_json.hpp"
#include "kelvara_ide/domain/source_format.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"

namespace kelvara_ide::domain::project {

inline constexpr std::int64_t SCHEMA_VERSION = 4;
inline constexpr std::int64_t BUNDLE_SCHEMA_VERSION = 5;
inline constexpr std::string_view KVR_SUFFIX = ".kvr";
inline constexpr std::string_view KVR_FORMAT_TAG = "kvr";
inline constexpr std::array<std::string_view, 2> PROJECT_KINDS = {"braille", "graphic"};
inline constexpr std::string_view DEFAULT_PROJECT_KIND = "braille";
inline constexpr std::string_view DEFAULT_PROFILE = "cn_current";
inline constexpr std::string_view DEFAULT_LANGUAGE = "zh-CN";

struct Project;
class ProjectBundle;

// Why the reader passed over an asset of a file.
enum class AssetHoldReason { not_text, oversized, malformed, over_total };

// An asset the reader could not take, kept as it stood in the file (its JSON
// value unchanged) so that the next save writes it back and the picture is
// never lost by a round trip through this build.
struct HeldAsset {
    kelvara::core::Json value;
    AssetHoldReason reason = AssetHoldReason::malformed;
    bool operator==(const HeldAsset&) const = default;
};

// Internal limits and sets of the reader, visible for tests.
namespace detail {
// Source types a graphic document may carry; the fallback is "svg". The
// graphic editor's "image" type is among them, so a placed picture reopens
// as a picture rather than being handed to the SVG reader.
inline constexpr std::array<std::string_view, 4> GRAPHIC_SOURCE_FORMATS = {"svg", "primitives",
                                                                           "figure", "image"};

// The characters of standard base64 for `bytes` bytes (padding included).
constexpr std::int64_t base64_length(std::int64_t bytes) noexcept { return (bytes + 2) / 3 * 4; }

// One set of limits for the reader and the writer, so that whatever a save
// writes, the next open reads back whole. The file cap is the root; pictures
// are stored as base64 and counted at 4/3 of their size.
inline constexpr std::int64_t MAX_PROJECT_FILE_BYTES = 268435456;  // 256 MiB
inline constexpr std::int64_t MAX_ASSET_BYTES = 67108864;          // 64 MiB, one picture
// The most picture bytes a file within the file cap can carry (192 MiB): no
// file that passes the size gate can reach it, and no save can exceed it.
inline constexpr std::int64_t MAX_TOTAL_ASSET_BYTES = MAX_PROJECT_FILE_BYTES / 4 * 3;
static_assert(base64_length(MAX_ASSET_BYTES) < MAX_PROJECT_FILE_BYTES,
              "a picture of the largest size must fit in a project file");
static_assert(base64_length(MAX_TOTAL_ASSET_BYTES) <= MAX_PROJECT_FILE_BYTES);
// Deepest JSON nesting a project file may have.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;
inline constexpr std::string_view SCHEMA_URL_V4 = "https://kelvara.org/schemas/kvr-v4.json";
inline constexpr std::string_view SCHEMA_URL_V5 = "https://kelvara.org/schemas/kvr-v5.json";

// Strict standard base64 and the decoded size judged from the text alone,
// before any decoding: the engine core's.
using kelvara::core::base64_decode;
using kelvara::core::base64_decoded_size;
using kelvara::core::base64_encode;

// Caps of the asset reader; the reader uses MAX_ASSET_BYTES and
// MAX_TOTAL_ASSET_BYTES, tests use small ones.
struct AssetCaps {
    std::int64_t per_asset = MAX_ASSET_BYTES;
    std::int64_t total = MAX_TOTAL_ASSET_BYTES;
};
// The assets of a document's `assets` member (nothing unless an object),
// logging each member it passes over (a value that is not text silently).
// Each member passed over goes to `held` when given, as it stood.
std::map<std::string, std::string> read_assets(const kelvara::core::Json& raw,
                                               const AssetCaps& caps = {},
                                               std::map<std::string, HeldAsset>* held = nullptr);

// Limits a save is checked against before anything is written; the writer
// uses the reader's, tests use small ones.
struct SaveCaps {
    std::int64_t per_asset = MAX_ASSET_BYTES;
    std::int64_t file = MAX_PROJECT_FILE_BYTES;
};
// Throws ProjectTooLargeError for the first picture over `caps.per_asset`,
// or when the pictures alone (as base64) would already pass `caps.file`.
void check_assets_savable(const std::vector<Project>& documents, const SaveCaps& caps = {});
// Throws ProjectTooLargeError when `text`, written as a project file, would
// take more than `caps.file` bytes (line breaks counted as the platform
// writes them); `documents` name the largest picture in the message.
void check_file_savable(std::string_view text, const std::vector<Project>& documents,
                        const SaveCaps& caps = {});
// The text save_bundle writes for `bundle` (stamps as given), after both
// checks; nothing is written.
std::string savable_text(const ProjectBundle& bundle, const SaveCaps& caps = {});

// A warning line in the module's log category "kelvara_ide.domain.project".
void log_warning(const std::string& message);

// The JSON text form of project files: members in record order, two-space
// indent, non-ASCII as itself, no line break after the last brace.
std::string dump_kvr_json(const kelvara::core::Json& value);
}  // namespace detail

// A project payload or file that cannot be read safely.
class ProjectFormatError : public virtual kelvara::core::ValueError {
  public:
    explicit ProjectFormatError(std::string message);
};

// A project payload of a schema newer than this build reads (a document
// above SCHEMA_VERSION, an envelope above BUNDLE_SCHEMA_VERSION): written by
// a newer version, not damaged.
class ProjectSchemaTooNewError final : public ProjectFormatError {
  public:
    ProjectSchemaTooNewError(std::string message, std::int64_t found);
    // The schema the payload names.
    std::int64_t found() const noexcept { return found_; }

  private:
    std::int64_t found_;
};

// A project file refused at load for its size alone, before a byte of it
// was read: too large to take on rather than malformed.
class ProjectFileTooLargeError final : public ProjectFormatError {
  public:
    explicit ProjectFileTooLargeError(std::string message);
};

// A save refused before anything was written, because the file would hold
// what the reader refuses: one picture over its limit, or a file over the
// file limit. The file on disk is left as it was.
class ProjectTooLargeError final : public virtual kelvara::core::ValueError {
  public:
    enum class Limit { asset, file };
    // `asset` names the picture over the limit (Limit::asset) or the largest
    // picture of the project (Limit::file; empty when it has none), whose
    // size is `asset_size`; `size` is what the limit was measured against.
    ProjectTooLargeError(Limit limit, std::string asset, std::int64_t asset_size, std::int64_t size,
                         std::int64_t cap);

    Limit limit() const noexcept { return limit_; }
    const std::string& asset() const noexcept { return asset_; }
    std::int64_t asset_size() const noexcept { return asset_size_; }
    std::int64_t size() const noexcept { return size_; }
    std::int64_t cap() const noexcept { return cap_; }

  private:
    Limit limit_;
    std::string asset_;
    std::int64_t asset_size_;
    std::int64_t size_;
    std::int64_t cap_;
};

// The profile ids a project may name, asked anew at every read; tests hand
// in their own. An unset function stands for the engine's listing.
struct ProjectListings {
    std::function<std::vector<std::string>()> profiles;
};

// kelvara_ide::core::list_profiles.
const ProjectListings& engine_project_listings();

struct Project {
    std::int64_t schema_version = SCHEMA_VERSION;
    std::string kind{DEFAULT_PROJECT_KIND};
    std::string profile{DEFAULT_PROFILE};
    std::optional<std::string> profile_version = std::nullopt;
    std::string language{DEFAULT_LANGUAGE};
    // Shared, not copied: a record made for a save or a recovery copy holds
    // the very text the editor's model holds.
    kelvara_ide::core::SharedText source_text{};
    std::string source_format{"plain"};
    std::optional<std::string> filename_hint = std::nullopt;
    std::optional<std::string> tactile_profile = std::nullopt;
    std::optional<std::string> label_profile = std::nullopt;
    std::vector<Override> overrides{};
    std::vector<WarningCase> warning_cases{};
    std::optional<LayoutSnapshot> layout = std::nullopt;
    std::optional<DateTime> created_at = std::nullopt;
    std::optional<DateTime> modified_at = std::nullopt;
    std::optional<Identity> author = std::nullopt;
    std::int64_t cursor_offset = 0;
    std::vector<GraphicEdit> graphic_edits{};
    std::optional<std::string> name = std::nullopt;
    // Asset name -> raw bytes.
    std::map<std::string, std::string> assets{};
    // Assets of the file the reader passed over, written back unchanged
    // (an asset of the same name in `assets` replaces one held here).
    std::map<std::string, HeldAsset> held_assets{};
    // Overrides, warning cases and graphic edits of the file that the reader
    // could not take, each kept as it stood at its place in its list and
    // written back unchanged.
    record_json::HeldRecords held_overrides{};
    record_json::HeldRecords held_warning_cases{};
    record_json::HeldRecords held_graphic_edits{};
    // Members this build does not know, of the document and of its "source"
    // and "metadata" objects, written back after the known ones.
    record_json::UnknownMembers unknown_members{};
    record_json::UnknownMembers unknown_source_members{};
    record_json::UnknownMembers unknown_metadata_members{};

    bool operator==(const Project&) const = default;

    // How many records of the file the reader held back (overrides, warning
    // cases, graphic edits).
    std::size_t held_record_count() const noexcept {
        return held_overrides.size() + held_warning_cases.size() + held_graphic_edits.size();
    }

    Project with_overrides(std::vector<Override> items) const;
    Project with_warning_cases(std::vector<WarningCase> items) const;
    Project with_graphic_edits(std::vector<GraphicEdit> items) const;
    // source_format and filename_hint stay as they are.
    Project with_source(kelvara_ide::core::SharedText text) const;
    // modified_at set to `now`, or to the current UTC time when absent.
    Project touched(std::optional<DateTime> now = std::nullopt) const;

    // The schema-4 document. Never fails.
    kelvara::core::Json to_dict() const;
    // The same with an empty text in place of the source text: the file
    // writer streams the text into that place from the shared text itself,
    // so a save holds no second copy of a long source.
    kelvara::core::Json to_dict_without_text() const;
    // Reads a document of schema 1 to 4; fails only with ProjectFormatError
    // (payload not an object, or a schema_version that is not 1..4).
    static Project from_dict(const kelvara::core::Json& raw,
                             const ProjectListings& listings = engine_project_listings());
};

// The documents of one project file, in file order; at least one.
class ProjectBundle {
  public:
    // ValueError "a ProjectBundle needs at least one document" when empty.
    // `unknown_members` are envelope members this build does not know.
    explicit ProjectBundle(std::vector<Project> documents,
                           record_json::UnknownMembers unknown_members = {});
    static ProjectBundle of(Project project);

    const std::vector<Project>& documents() const noexcept { return documents_; }
    const record_json::UnknownMembers& unknown_members() const noexcept { return unknown_members_; }
    bool operator==(const ProjectBundle&) const = default;

    // The bare document for one document, the schema-5 envelope for more
    // (or for one, when the envelope has members of its own to keep).
    kelvara::core::Json to_dict() const;
    // Fails only with ProjectFormatError.
    static ProjectBundle from_dict(const kelvara::core::Json& raw,
                                   const ProjectListings& listings = engine_project_listings());
    // The same, each document's source text moved out of `raw` (an empty
    // text left in its place) instead of copied.
    static ProjectBundle from_dict(kelvara::core::Json&& raw,
                                   const ProjectListings& listings = engine_project_listings());

  private:
    std::vector<Project> documents_;
    record_json::UnknownMembers unknown_members_;
};

// The parsed JSON of a project file: FileNotFoundError / OSError from the
// file system, ProjectFormatError for a file over 256 MiB, bad UTF-8 or
// invalid (or too deeply nested) JSON.
kelvara::core::Json load_kvr_json(const std::filesystem::path& path);

// The source text of a document record, taken out of its JSON (an empty text
// left in its place) when it is a string: the reader then copies no long
// text, and the text is moved into the document it decodes to.
std::optional<std::string> take_source_text(kelvara::core::Json& raw);

Project load_project(const std::filesystem::path& path,
                     const ProjectListings& listings = engine_project_listings());
// Writes touched() of the project atomically (temporary ".kvr-" file).
// ProjectTooLargeError, before anything is written, for a project the
// reader would not take back whole.
void save_project(const Project& project, const std::filesystem::path& path);
ProjectBundle load_bundle(const std::filesystem::path& path,
                          const ProjectListings& listings = engine_project_listings());
// Stamps every document with touched() and writes them in one atomic write;
// refused as save_project is.
void save_bundle(const ProjectBundle& bundle, const std::filesystem::path& path);

}  // namespace kelvara_ide::domain::project
