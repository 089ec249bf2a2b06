#pragma once
// Package relationships of a Word document: the reading of a relationships
// part, the resolution of a relationship's target to a part name, and the one
// walk over the main document part's relationships that the footnote, image
// and equation-object maps share (`iter_rel_parts`), with one rule for what is
// skipped: other types, external targets, and targets that do not resolve to
// a part of the package.
//
// `DocumentPackage` is what the walk needs of an opened package;
// `PartMapPackage` provides it over the package's parts held in memory.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::input::docx {

// Relationship types of the transitional Office Open XML schemas.
inline constexpr std::string_view RT_OFFICE_DOCUMENT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view RT_IMAGE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr std::string_view RT_OLE_OBJECT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/oleObject";
inline constexpr std::string_view RT_FOOTNOTES =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes";

// One part of a package: its name ("/word/media/image1.png") and its bytes.
struct PackagePart {
    std::string partname;
    std::string blob;
};

// One relationship as its relationships part lists it.
struct Relationship {
    std::string rel_id;
    std::string reltype;
    bool is_external = false;
    // The target as written: a URI relative to the source part's folder, or
    // absolute from the package root.
    std::string target_ref;
};

// The relationships that a relationships part lists, in document order.
// Entries without an Id, a Type or a Target are left out. Throws
// core::XmlParseError when the part is not well-formed XML.
std::vector<Relationship> parse_relationships(std::string_view xml);

// The name of the relationships part of `partname`:
// "/word/document.xml" gives "/word/_rels/document.xml.rels".
std::string rels_part_name(std::string_view partname);

// The part name a relationship of `source_partname` points at, with "." and
// ".." segments resolved; empty when the target climbs above the package
// root or is empty.
std::string resolve_target(std::string_view source_partname, std::string_view target_ref);

// What the relationship walk reads of an opened Word document.
class DocumentPackage {
  public:
    virtual ~DocumentPackage() = default;
    // The main document part's relationships, in listed order.
    virtual const std::vector<Relationship>& main_relationships() const = 0;
    // The part a relationship of the main document part points at; null when
    // it cannot be resolved (a missing part, a malformed target).
    virtual const PackagePart* target_part(const Relationship& relationship) const = 0;
};

// A package whose parts are held in memory, keyed by part name (with the
// leading "/"). The main document part is the target of the package's
// officeDocument relationship ("/_rels/.rels"), or "/word/document.xml" when
// the package lists none. Part names match without regard to ASCII letter
// case, as the package format wants.
class PartMapPackage final : public DocumentPackage {
  public:
    // Throws core::XmlParseError when a relationships part it needs is not
    // well-formed XML.
    explicit PartMapPackage(std::vector<PackagePart> parts);

    const std::string& main_partname() const noexcept { return main_partname_; }
    // The part of that name, or null.
    const PackagePart* part(std::string_view partname) const;

    const std::vector<Relationship>& main_relationships() const override {
        return main_relationships_;
    }
    const PackagePart* target_part(const Relationship& relationship) const override;

  private:
    std::vector<PackagePart> parts_;
    std::map<std::string, std::size_t, std::less<>> by_folded_name_;
    std::string main_partname_;
    std::vector<Relationship> main_relationships_;
};

// Every (relationship id, part) of the main document part whose type is
// exactly `reltype`, in listed order, leaving out external relationships and
// those whose target part does not resolve. Two ids naming one part give two
// pairs.
std::vector<std::pair<std::string, const PackagePart*>> iter_rel_parts(
    const DocumentPackage& document, std::string_view reltype);

}  // namespace kelvara::input::docx
