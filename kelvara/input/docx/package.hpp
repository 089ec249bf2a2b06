#pragma once
// A small Office Open XML package reader for Word documents: it opens a
// package from bytes already in memory, finds the main document part through
// the package relationships, parses it with the engine's safe XML parser, and
// hands out the main part's relationships and any part's bytes.
//
// Every part is inflated in bounded chunks and refused past the per-part and
// whole-package budgets the caller sets, so the package never inflates more
// than the archive pre-flight allowed, even for members it did not measure.
//
// Its open failures are told apart by kind: BadZipError (not a readable ZIP
// archive, or a damaged member), PackageNotFoundError (no package
// relationships or no main document part named there), MissingPartError (a
// part the relationships name that the archive lacks) and the XML parser's
// XmlParseError.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/core/xml_pieces.hpp"

namespace kelvara::input::docx {

class BadZipError : public virtual core::Error {
  public:
    explicit BadZipError(std::string message) : Error(std::move(message)) {}
};

class PackageNotFoundError : public virtual core::Error {
  public:
    explicit PackageNotFoundError(std::string message) : Error(std::move(message)) {}
};

class MissingPartError : public virtual core::KeyError {
  public:
    explicit MissingPartError(std::string message) : Error(std::move(message)) {}
};

// One relationship of a part, with its target resolved to a part name
// ("word/media/image1.png", no leading "/") unless it is external.
struct Relationship {
    std::string id;
    std::string type;
    std::string target;  // as written
    bool is_external = false;
    std::string target_partname;  // empty for an external target

    bool operator==(const Relationship&) const = default;
};

// The most "<" a part may hold before it is parsed: four million tags are
// several times what a thousand-page document needs.
inline constexpr std::int64_t MAX_PART_TAGS = 4'000'000;

struct PackageBudget {
    std::int64_t max_part_bytes = INT64_MAX;
    std::int64_t max_total_bytes = INT64_MAX;
    // Leave the main part unparsed at open: read_main_in_pieces parses it
    // later, element by element.
    bool defer_main = false;
};

class Package {
  public:
    // `data` must outlive the package. Throws the four kinds named above.
    static std::unique_ptr<Package> open(std::string_view data, PackageBudget budget = {});
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // "word/document.xml" or wherever the package relationships point.
    const std::string& main_partname() const noexcept { return main_partname_; }
    // The main part's root element (w:document); with defer_main, only after
    // read_main_in_pieces, and without the elements it dropped.
    const core::Element& document() const noexcept { return *document_; }
    // The root's first w:body child, or null (also before a deferred read).
    const core::Element* body() const noexcept;
    // Parses the deferred main part (the same tag cap and XmlParseError as
    // part_xml), handing each closing element to `on_close`
    // (core::safe_fromstring_in_pieces). BadZipError for a damaged member.
    void read_main_in_pieces(const core::XmlElementClosed& on_close);
    // The main part's relationships in the order its relationships part lists them.
    const std::vector<Relationship>& relationships() const noexcept { return relationships_; }

    bool has_part(std::string_view partname) const;
    // The part's bytes; MissingPartError when absent, BadZipError when the
    // member is damaged or inflates past the budget.
    std::string part_bytes(std::string_view partname) const;
    // The part parsed as XML (XmlParseError for bad XML or more than
    // MAX_PART_TAGS tags).
    core::ElementPtr part_xml(std::string_view partname) const;

  private:
    struct Archive;
    explicit Package(std::unique_ptr<Archive> archive);

    std::unique_ptr<Archive> archive_;
    std::string main_partname_;
    core::ElementPtr document_;
    std::vector<Relationship> relationships_;
};

// The relationships part name of `partname` ("word/_rels/document.xml.rels").
std::string rels_partname_for(std::string_view partname);
// `target` resolved against the folder of `source_partname`; "." and ".."
// segments folded, no leading "/".
std::string resolve_target(std::string_view source_partname, std::string_view target);

}  // namespace kelvara::input::docx
