#include "kelvara/input/docx/package.hpp"

#include <zip.h>

#include <algorithm>
#include <vector>

#include "kelvara/core/repr.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

constexpr std::size_t READ_CHUNK = 1 << 20;

std::string zip_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text != nullptr ? std::string(text) : std::string("unknown ZIP error");
}

std::vector<Relationship> parse_relationships(const core::Element& root,
                                              std::string_view source_partname) {
    std::vector<Relationship> out;
    for (const auto& child : root.children) {
        if (!child || local_of(*child) != "Relationship") continue;
        Relationship rel;
        if (const auto* id = child->get("Id")) rel.id = *id;
        if (const auto* type = child->get("Type")) rel.type = *type;
        if (const auto* target = child->get("Target")) rel.target = *target;
        if (const auto* mode = child->get("TargetMode")) rel.is_external = (*mode == "External");
        if (!rel.is_external) rel.target_partname = resolve_target(source_partname, rel.target);
        out.push_back(std::move(rel));
    }
    return out;
}

// Every tag becomes a tree node some two hundred bytes large, so a part made
// of nothing but tiny tags would grow several times past its own size in
// memory; the count of "<" bounds the nodes before parsing.
void check_tag_count(std::string_view bytes, std::string_view partname) {
    const auto tags = static_cast<std::int64_t>(std::count(bytes.begin(), bytes.end(), '<'));
    if (tags > MAX_PART_TAGS) {
        throw core::XmlParseError("part " + core::repr(partname) + " holds more than " +
                                  std::to_string(MAX_PART_TAGS) + " XML tags");
    }
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

struct Package::Archive {
    zip_t* zip = nullptr;
    PackageBudget budget;
    mutable std::int64_t inflated = 0;

    ~Archive() {
        if (zip != nullptr) zip_discard(zip);
    }

    std::optional<zip_uint64_t> locate(std::string_view partname) const {
        const std::string name(partname);
        const zip_int64_t index = zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) return std::nullopt;
        return static_cast<zip_uint64_t>(index);
    }

    std::string read(std::string_view partname) const {
        const auto index = locate(partname);
        if (!index) {
            throw MissingPartError("there is no item named " + core::repr(partname) +
                                   " in the archive");
        }
        zip_file_t* file = zip_fopen_index(zip, *index, 0);
        if (file == nullptr) throw BadZipError(zip_text(zip_get_error(zip)));
        std::string out;
        std::vector<char> chunk(READ_CHUNK);
        for (;;) {
            const zip_int64_t got = zip_fread(file, chunk.data(), chunk.size());
            if (got < 0) {
                std::string message = zip_text(zip_file_get_error(file));
                zip_fclose(file);
                throw BadZipError(message);
            }
            if (got == 0) break;
            inflated += got;
            if (static_cast<std::int64_t>(out.size()) + got > budget.max_part_bytes ||
                inflated > budget.max_total_bytes) {
                zip_fclose(file);
                throw BadZipError("member " + core::repr(partname) +
                                  " inflates past the package's budget");
            }
            out.append(chunk.data(), static_cast<std::size_t>(got));
        }
        zip_fclose(file);
        return out;
    }
};

Package::Package(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
Package::~Package() = default;

std::unique_ptr<Package> Package::open(std::string_view data, PackageBudget budget) {
    auto archive = std::make_unique<Archive>();
    archive->budget = budget;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (source == nullptr) {
        std::string message = zip_text(&error);
        zip_error_fini(&error);
        throw BadZipError(message);
    }
    archive->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive->zip == nullptr) {
        zip_source_free(source);
        std::string message = "not a readable ZIP archive: " + zip_text(&error);
        zip_error_fini(&error);
        throw BadZipError(message);
    }
    zip_error_fini(&error);

    std::unique_ptr<Package> package(new Package(std::move(archive)));
    if (!package->has_part("_rels/.rels")) {
        throw PackageNotFoundError("no package found: the archive holds no _rels/.rels part");
    }
    const auto package_rels = parse_relationships(*package->part_xml("_rels/.rels"), "");
    const auto main = std::find_if(package_rels.begin(), package_rels.end(), [](const auto& rel) {
        return !rel.is_external && ends_with(rel.type, "/officeDocument");
    });
    if (main == package_rels.end()) {
        throw PackageNotFoundError(
            "no package found: no main document part is named in _rels/.rels");
    }
    package->main_partname_ = main->target_partname;
    if (budget.defer_main) {
        // Still refuse a package that lacks its main part, as the open does.
        if (!package->has_part(package->main_partname_)) {
            throw MissingPartError("there is no item named " + core::repr(package->main_partname_) +
                                   " in the archive");
        }
    } else {
        package->document_ = package->part_xml(package->main_partname_);
    }
    const std::string rels = rels_partname_for(package->main_partname_);
    if (package->has_part(rels)) {
        package->relationships_ =
            parse_relationships(*package->part_xml(rels), package->main_partname_);
    }
    return package;
}

const core::Element* Package::body() const noexcept {
    if (!document_) return nullptr;
    return first(*document_, std::string(W_PREFIX) + "body");
}

void Package::read_main_in_pieces(const core::XmlElementClosed& on_close) {
    const std::string bytes = part_bytes(main_partname_);
    check_tag_count(bytes, main_partname_);
    document_ = core::safe_fromstring_in_pieces(core::XmlBytes{bytes}, on_close);
}

bool Package::has_part(std::string_view partname) const {
    return archive_->locate(partname).has_value();
}

std::string Package::part_bytes(std::string_view partname) const {
    return archive_->read(partname);
}

core::ElementPtr Package::part_xml(std::string_view partname) const {
    const std::string bytes = part_bytes(partname);
    check_tag_count(bytes, partname);
    return core::safe_fromstring(core::XmlBytes{bytes});
}

std::string rels_partname_for(std::string_view partname) {
    const auto slash = partname.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : partname.substr(0, slash + 1);
    const std::string_view name =
        slash == std::string_view::npos ? partname : partname.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(name) + ".rels";
}

std::string resolve_target(std::string_view source_partname, std::string_view target) {
    std::string joined;
    if (!target.empty() && target.front() == '/') {
        joined = std::string(target.substr(1));
    } else {
        const auto slash = source_partname.rfind('/');
        if (slash != std::string_view::npos)
            joined = std::string(source_partname.substr(0, slash + 1));
        joined += target;
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= joined.size()) {
        auto end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string segment = joined.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& segment : segments) {
        if (!out.empty()) out += '/';
        out += segment;
    }
    return out;
}

}  // namespace kelvara::input::docx
