#include "kelvara/input/docx/blocks.hpp"

#include <set>

#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/docx/alternate.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

const std::set<std::string, std::less<>>& transparent_block_wrappers() {
    static const std::set<std::string, std::less<>> names = {"ins", "moveTo", "customXml"};
    return names;
}

void collect_effective_children(const core::Element& parent,
                                std::vector<const core::Element*>& out) {
    NestingGuard guard;
    for (const auto& child : parent.children) {
        if (!child || !child->is_element()) continue;
        const std::string name = local_of(*child);
        if (is_removed_content(name)) {
            continue;
        } else if (transparent_block_wrappers().contains(name)) {
            collect_effective_children(*child, out);
        } else if (name == "sdt") {
            if (const core::Element* content = first_local(*child, "sdtContent")) {
                collect_effective_children(*content, out);
            }
        } else {
            out.push_back(child.get());
        }
    }
}

// The pending list of one body walk.
class ListGatherer {
  public:
    explicit ListGatherer(std::vector<ir::BlockPtr>& out) : out_(out) {}

    void add(const MutableBlockPtr& item) {
        const bool ordered = item->id == ORDERED_MARKER;
        item->id.reset();
        if (flavour_ && *flavour_ != ordered) flush();
        flavour_ = ordered;
        items_.push_back(item);
    }

    void emit(ir::BlockPtr block) {
        flush();
        out_.push_back(std::move(block));
    }

    void flush() {
        if (items_.empty()) return;
        out_.push_back(std::make_shared<ir::List>(ir::BlockFields{.blocks = std::move(items_)},
                                                  flavour_.value_or(false)));
        items_.clear();
        flavour_.reset();
    }

  private:
    std::vector<ir::BlockPtr>& out_;
    std::vector<ir::BlockPtr> items_;
    std::optional<bool> flavour_;
};

}  // namespace

std::vector<const core::Element*> iter_effective_body_children(const core::Element& parent) {
    std::vector<const core::Element*> out;
    collect_effective_children(parent, out);
    return out;
}

std::vector<ir::BlockPtr> iter_body_blocks(const core::Element& body,
                                           const WalkSettings& settings) {
    static const OleBlobs no_ole;
    static const ImageBlobs no_images;
    static const FootnoteMap no_footnotes;
    WalkSettings inner = settings;
    if (inner.ole_blobs == nullptr) inner.ole_blobs = &no_ole;
    if (inner.image_blobs == nullptr) inner.image_blobs = &no_images;
    if (inner.footnotes == nullptr) inner.footnotes = &no_footnotes;

    std::vector<ir::BlockPtr> out;
    ListGatherer lists(out);
    for (const core::Element* child : iter_effective_body_children(body)) {
        const std::string name = local_of(*child);
        if (name == "p") {
            for (auto& block : convert_paragraph(*child, inner)) {
                if (block->kind() == ir::BlockKind::list_item) {
                    lists.add(block);
                } else {
                    lists.emit(std::move(block));
                }
            }
        } else if (name == "tbl") {
            lists.emit(convert_table(*child, inner));
        } else if (name == "oMathPara") {
            auto block = math_block_from_omath_para(*child);
            if (inner.text_budget != nullptr && block->text) inner.text_budget->spend(*block->text);
            lists.emit(std::move(block));
        }
    }
    lists.flush();
    return out;
}

MutableBlockPtr wrap_text_block(std::string text, const std::optional<std::string>& style,
                                const std::optional<ListInfo>& list_info,
                                std::optional<std::string> align) {
    ir::BlockFields fields{.text = std::move(text), .align = std::move(align)};
    if (list_info) {
        if (list_info->ordered) fields.id = std::string(ORDERED_MARKER);
        return std::make_shared<ir::ListItem>(std::move(fields));
    }
    if (style) {
        if (const auto level = heading_level(*style)) {
            return std::make_shared<ir::Heading>(std::move(fields), *level);
        }
    }
    return std::make_shared<ir::Paragraph>(std::move(fields));
}

std::vector<MutableBlockPtr> convert_paragraph(const core::Element& p,
                                               const WalkSettings& settings) {
    NestingGuard guard;
    const auto style = paragraph_style(p);
    const auto list_info = paragraph_list_info(p, style, settings.numbering);
    const auto align = paragraph_alignment(p);

    std::vector<MutableBlockPtr> blocks;
    std::string text_parts;
    bool have_parts = false;
    const auto flush_text = [&] {
        if (!have_parts) return;
        const std::string_view stripped = core::strip_white_space(text_parts);
        if (!stripped.empty()) {
            blocks.push_back(wrap_text_block(std::string(stripped), style, list_info, align));
        }
        text_parts.clear();
        have_parts = false;
    };
    for (auto& [item, block] : walk_paragraph_content(p, settings)) {
        if (block) {
            flush_text();
            // Standalone blocks come ready-made; the walk only hands them on.
            blocks.push_back(std::const_pointer_cast<ir::Block>(block));
        } else {
            text_parts += item;
            have_parts = true;
        }
    }
    flush_text();
    if (blocks.empty()) blocks.push_back(wrap_text_block("", style, list_info, align));
    return blocks;
}

std::vector<ContentPair> walk_paragraph_content(const core::Element& p,
                                                const WalkSettings& settings) {
    static const OleBlobs no_ole;
    WalkSettings inner = settings;
    if (inner.ole_blobs == nullptr) inner.ole_blobs = &no_ole;
    return coalesce_script_clusters(iter_paragraph_tokens(p, inner), inner.chem_detection);
}

std::shared_ptr<ir::Table> convert_table(const core::Element& tbl, const WalkSettings& settings) {
    NestingGuard guard;
    std::vector<ir::BlockPtr> rows;
    for (const core::Element* row : iter_effective_body_children(tbl)) {
        if (local_of(*row) != "tr") continue;
        std::vector<ir::BlockPtr> cells;
        for (const core::Element* cell : iter_effective_body_children(*row)) {
            if (local_of(*cell) == "tc") cells.push_back(convert_table_cell(*cell, settings));
        }
        if (!cells.empty()) {
            rows.push_back(
                std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = std::move(cells)}));
        }
    }
    return std::make_shared<ir::Table>(ir::BlockFields{.blocks = std::move(rows)});
}

std::shared_ptr<ir::TableCell> convert_table_cell(const core::Element& tc,
                                                  const WalkSettings& settings) {
    NestingGuard guard;
    std::string text;
    const auto add = [&text](std::string_view part) {
        if (part.empty()) return;
        if (!text.empty()) text += '\n';
        text += part;
    };
    for (const core::Element* child : iter_effective_body_children(tc)) {
        const std::string name = local_of(*child);
        if (name == "p") {
            for (const auto& block : convert_paragraph(*child, settings)) {
                if (block->kind() == ir::BlockKind::math_block) {
                    const auto& math = static_cast<const ir::MathBlock&>(*block);
                    add(core::inline_math::wrap(math.source, math.text.value_or("")));
                } else {
                    add(block->text.value_or(""));
                }
            }
        } else if (name == "tbl") {
            const auto inner = convert_table(*child, settings);
            for (const auto& row : inner->blocks) {
                for (const auto& cell : row->blocks) add(cell->text.value_or(""));
            }
        }
    }
    return std::make_shared<ir::TableCell>(ir::BlockFields{.text = std::move(text)});
}

}  // namespace kelvara::input::docx
