#include "kelvara/input/docx/stream.hpp"

#include <string>

#include "kelvara/input/docx/libreoffice.hpp"
#include "kelvara/input/docx/props.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

// The root's first w:body child, the one the walk reads.
bool is_the_body(const core::Element& root, const core::Element& candidate) {
    static const std::string body_tag = std::string(W_PREFIX) + "body";
    return candidate.tag == body_tag && first(root, body_tag) == &candidate;
}

}  // namespace

bool BodyStream::on_close(core::Element& element, const std::vector<core::Element*>& open) {
    if (open.size() < 2 || !is_the_body(*open[0], *open[1])) return false;
    if (open.size() == 2) {
        if (&element == paragraph_) {
            const bool under_item = paragraph_under_item(element, body_.settings().numbering);
            body_.add_paragraph(paragraph_builder_->finish(element), under_item,
                                paragraph_builder_->holds_field(),
                                continuation_indent(element, body_.settings().numbering));
            paragraph_ = nullptr;
            paragraph_builder_.reset();
        } else if (&element == table_) {
            body_.add_table(table_builder_->finish());
            table_ = nullptr;
            table_builder_.reset();
        } else {
            body_.add(element);
        }
        equation_oles_ += count_equation_oles(element);
        return true;
    }
    if (open.size() != 3) return false;
    const core::Element& parent = *open[2];
    const std::string parent_name = local_of(parent);
    if (parent_name == "p") {
        // The properties stay for the paragraph's end, where they are read.
        static const std::string properties_tag = std::string(W_PREFIX) + "pPr";
        if (element.tag == properties_tag) return false;
        if (paragraph_ != &parent) {
            paragraph_ = &parent;
            paragraph_builder_.emplace(body_.settings());
        }
        NestingGuard guard;
        paragraph_builder_->add_child(element);
    } else if (parent_name == "tbl") {
        if (table_ != &parent) {
            table_ = &parent;
            table_builder_.emplace(body_.settings());
        }
        NestingGuard guard;
        table_builder_->add(element);
    } else {
        return false;
    }
    equation_oles_ += count_equation_oles(element);
    return true;
}

}  // namespace kelvara::input::docx
