#include "kelvara/frontend/music/adapters/mxl.hpp"

#include <zip.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/core/zip_preflight.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"

namespace kelvara::frontend::music {

namespace {

constexpr std::string_view CONTAINER_MEMBER = "META-INF/container.xml";
constexpr std::string_view META_INF_PREFIX = "META-INF/";

thread_local std::uint64_t inflated_bytes = 0;

// The ways a conversion ends early. They never leave this file: to_musicxml
// turns each into its soft-failure score.
struct BadArchive {
    std::string message;
};
struct UnreadableMember {
    std::string kind;
    std::string message;
};
struct MemberMissing {};
// A cap was passed (the member's own or the conversion's total).
struct MemberTooLarge {};

// The decompressed bytes one conversion may still read from its archive.
class Budget {
  public:
    void spend(std::int64_t bytes) {
        remaining_ -= bytes;
        if (remaining_ < 0) throw MemberTooLarge{};
    }

  private:
    std::int64_t remaining_ = MXL_MAX_TOTAL_BYTES;
};

std::string zip_message(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text != nullptr ? std::string(text) : std::string("unknown ZIP error");
}

// Raises the failure of a member open or read by the ZIP reader's error code.
[[noreturn]] void raise_member_error(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    std::string message = zip_message(error);
    switch (code) {
        case ZIP_ER_NOENT:
            throw MemberMissing{};
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            throw UnreadableMember{"RuntimeError", std::move(message)};
        case ZIP_ER_COMPNOTSUPP:
            throw UnreadableMember{"NotImplementedError", std::move(message)};
        case ZIP_ER_ZLIB:
            throw UnreadableMember{"DataCorruptError", std::move(message)};
        case ZIP_ER_EOF:
            throw UnreadableMember{"EndOfDataError", std::move(message)};
        case ZIP_ER_MEMORY:
        case ZIP_ER_INTERNAL:
            throw core::RuntimeError("ZIP reader failure: " + message);
        default:
            // Checksum mismatches, inconsistent headers, read and seek errors.
            throw BadArchive{std::move(message)};
    }
}

// An archive opened read-only over bytes the caller keeps alive; discarded
// (never written back) when the object ends.
class OpenArchive {
  public:
    explicit OpenArchive(std::string_view bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source == nullptr) fail_open(&error);
        archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (archive_ == nullptr) {
            zip_source_free(source);
            fail_open(&error);
        }
        zip_error_fini(&error);
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;
    ~OpenArchive() { zip_discard(archive_); }

    zip_t* get() const noexcept { return archive_; }

  private:
    [[noreturn]] static void fail_open(zip_error_t* error) {
        const int code = zip_error_code_zip(error);
        std::string message = zip_message(error);
        zip_error_fini(error);
        if (code == ZIP_ER_MEMORY || code == ZIP_ER_INTERNAL)
            throw core::RuntimeError("ZIP reader failure: " + message);
        throw BadArchive{std::move(message)};
    }

    zip_t* archive_ = nullptr;
};

class OpenMember {
  public:
    explicit OpenMember(zip_file_t* file) noexcept : file_(file) {}
    OpenMember(const OpenMember&) = delete;
    OpenMember& operator=(const OpenMember&) = delete;
    ~OpenMember() { zip_fclose(file_); }
    zip_file_t* get() const noexcept { return file_; }

  private:
    zip_file_t* file_;
};

// The member's decompressed bytes, inflated one chunk at a time. Sizes the
// archive declares are never consulted: the running count of bytes actually
// inflated is what meets the caps, so a bomb stops at the first chunk that
// passes one (the budget is checked first).
std::string read_member_capped(zip_t* archive, const std::string& name, Budget& budget) {
    zip_file_t* raw = zip_fopen(archive, name.c_str(), 0);
    if (raw == nullptr) raise_member_error(zip_get_error(archive));
    const OpenMember member(raw);
    std::vector<char> chunk(static_cast<std::size_t>(MXL_READ_CHUNK));
    std::string kept;
    // Room for the size the archive gives, within the cap: a long score
    // grown a chunk at a time would be copied at every doubling, two copies
    // held at once. A size that lies costs at most the cap's room, never
    // bytes read.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, name.c_str(), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
        kept.reserve(static_cast<std::size_t>(
            std::min<zip_uint64_t>(stat.size, static_cast<zip_uint64_t>(MXL_MAX_MEMBER_BYTES))));
    }
    std::int64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(member.get(), chunk.data(), chunk.size());
        if (got < 0) raise_member_error(zip_file_get_error(member.get()));
        if (got == 0) break;
        inflated_bytes += static_cast<std::uint64_t>(got);
        total += got;
        budget.spend(got);
        if (total > MXL_MAX_MEMBER_BYTES) throw MemberTooLarge{};
        kept.append(chunk.data(), static_cast<std::size_t>(got));
    }
    if (kept.capacity() - kept.size() > kept.size() / 4 + static_cast<std::size_t>(MXL_READ_CHUNK))
        kept.shrink_to_fit();
    return kept;
}

bool ends_with_lower(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// The first entry outside META-INF/ (in directory order, at most
// MXL_MAX_MEMBERS looked at) whose name ends in ".musicxml" or ".xml".
std::optional<std::string> fallback_xml_entry(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        if (index >= MXL_MAX_MEMBERS) return std::nullopt;
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(index), 0);
        if (raw == nullptr) continue;
        const std::string_view name(raw);
        if (name.starts_with(META_INF_PREFIX)) continue;
        if (ends_with_lower(name, ".musicxml") || ends_with_lower(name, ".xml"))
            return std::string(name);
    }
    return std::nullopt;
}

std::string_view local_name(std::string_view tag) {
    const std::size_t brace = tag.find('}');
    return brace == std::string_view::npos ? tag : tag.substr(brace + 1);
}

// The `full-path` of the first `rootfile` element (any namespace) in document
// order that has a non-empty one; walked with an explicit stack so that a
// deeply nested container cannot exhaust the call stack.
std::optional<std::string> rootfile_path(const core::Element& root) {
    std::vector<const core::Element*> pending{&root};
    while (!pending.empty()) {
        const core::Element* node = pending.back();
        pending.pop_back();
        if (!node->is_element()) continue;
        if (local_name(node->tag) == "rootfile") {
            const std::string* path = node->get("full-path");
            if (path != nullptr && !path->empty()) return *path;
        }
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            if (*child) pending.push_back(child->get());
    }
    return std::nullopt;
}

std::optional<std::string> find_rootfile(zip_t* archive, Budget& budget) {
    std::string container;
    try {
        container = read_member_capped(archive, std::string(CONTAINER_MEMBER), budget);
    } catch (const MemberMissing&) {
        return fallback_xml_entry(archive);
    } catch (const MemberTooLarge&) {
        return fallback_xml_entry(archive);
    }
    core::ElementPtr root;
    try {
        root = core::safe_fromstring(core::XmlBytes{container});
    } catch (const core::XmlParseError&) {
        return fallback_xml_entry(archive);
    }
    if (auto path = rootfile_path(*root)) return path;
    return fallback_xml_entry(archive);
}

// Either the score member's bytes or the failure.
using Extracted = std::variant<std::string, core::SourceFailure>;

Extracted extract_score(std::string_view bytes) {
    Budget budget;
    const OpenArchive archive(bytes);
    const std::optional<std::string> name = find_rootfile(archive.get(), budget);
    if (!name) {
        return core::SourceFailure{"",
                                   "no META-INF/container.xml or rootfile path in .mxl archive"};
    }
    try {
        return read_member_capped(archive.get(), *name, budget);
    } catch (const MemberMissing&) {
        return core::SourceFailure{*name, "rootfile " + core::repr(*name) + " missing from .mxl"};
    } catch (const MemberTooLarge&) {
        return core::SourceFailure{"", "rootfile " + core::repr(*name) + " exceeds the " +
                                           std::to_string(MXL_MAX_MEMBER_BYTES / (1024 * 1024)) +
                                           " MB decompression cap (possible zip bomb)"};
    }
}

// The archive's checks: the score member's bytes, or the failure.
Extracted open_score(std::string_view src) {
    if (src.empty()) return core::SourceFailure{"", "empty .mxl payload"};
    if (core::zip_entry_count_exceeds(src, MXL_MAX_MEMBERS)) {
        return core::SourceFailure{"", ".mxl holds more than " + std::to_string(MXL_MAX_MEMBERS) +
                                           " members (possible zip bomb)"};
    }
    try {
        // The archive is closed when extract_score returns, before the
        // MusicXML adapter runs.
        return extract_score(src);
    } catch (const BadArchive& error) {
        return core::SourceFailure{"", "not a valid ZIP: " + error.message};
    } catch (const UnreadableMember& error) {
        return core::SourceFailure{"", "unreadable .mxl: " + error.kind + ": " + error.message};
    }
}

}  // namespace

std::string MxlSourceAdapter::to_musicxml(std::string_view src,
                                          const core::MusicContext* ctx) const {
    Extracted extracted = open_score(src);
    if (auto* failure = std::get_if<core::SourceFailure>(&extracted)) {
        return musicxml_text(std::move(*failure));
    }
    return MusicXMLSourceAdapter().to_musicxml_owned(std::move(std::get<std::string>(extracted)),
                                                     ctx);
}

std::string MxlSourceAdapter::to_musicxml_text(std::string_view text,
                                               const core::MusicContext* ctx) const {
    return MusicXMLSourceAdapter().to_musicxml_text(text, ctx);
}

core::SourceTree MxlSourceAdapter::to_musicxml_tree(std::string_view src,
                                                    const core::MusicContext* ctx) const {
    Extracted extracted = open_score(src);
    if (auto* failure = std::get_if<core::SourceFailure>(&extracted)) return std::move(*failure);
    return MusicXMLSourceAdapter().to_musicxml_tree(std::get<std::string>(extracted), ctx);
}

core::SourceTree MxlSourceAdapter::to_musicxml_tree_text(std::string_view text,
                                                         const core::MusicContext* ctx) const {
    return MusicXMLSourceAdapter().to_musicxml_tree_text(text, ctx);
}

std::shared_ptr<core::MusicSourceAdapter> load_mxl_adapter() {
    return std::make_shared<MxlSourceAdapter>();
}

namespace mxl_detail {
std::uint64_t inflated_bytes_this_thread() noexcept { return inflated_bytes; }
}  // namespace mxl_detail

}  // namespace kelvara::frontend::music
