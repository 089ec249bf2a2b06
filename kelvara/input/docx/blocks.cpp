#include "kelvara/input/docx/blocks.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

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
                                std::vector<const core::Element*>& out);

void collect_effective(const core::Element& child, std::vector<const core::Element*>& out) {
    if (!child.is_element()) return;
    const std::string name = local_of(child);
    if (is_removed_content(name)) {
        return;
    } else if (transparent_block_wrappers().contains(name)) {
        collect_effective_children(child, out);
    } else if (name == "sdt") {
        if (const core::Element* content = first_local(child, "sdtContent")) {
            collect_effective_children(*content, out);
        }
    } else {
        out.push_back(&child);
    }
}

void collect_effective_children(const core::Element& parent,
                                std::vector<const core::Element*>& out) {
    NestingGuard guard;
    for (const auto& child : parent.children) {
        if (child) collect_effective(*child, out);
    }
}

}  // namespace

std::vector<const core::Element*> iter_effective_body_children(const core::Element& parent) {
    std::vector<const core::Element*> out;
    collect_effective_children(parent, out);
    return out;
}

std::vector<const core::Element*> effective_elements_of(const core::Element& child) {
    NestingGuard guard;
    std::vector<const core::Element*> out;
    collect_effective(child, out);
    return out;
}

std::vector<ir::BlockPtr> iter_body_blocks(const core::Element& body,
                                           const WalkSettings& settings) {
    BodyBuilder builder(settings);
    for (const auto& child : body.children) {
        if (child) builder.add(*child);
    }
    return builder.finish();
}

std::string list_marker(const ListInfo& info) {
    return std::string(LIST_MARKER_PREFIX) + std::to_string(info.level) + "|" +
           (info.ordered ? "o" : "u") + "|" + info.num_id;
}

std::optional<ListInfo> parse_list_marker(std::string_view id) {
    if (!id.starts_with(LIST_MARKER_PREFIX)) return std::nullopt;
    id.remove_prefix(LIST_MARKER_PREFIX.size());
    const auto bar = id.find('|');
    if (bar == std::string_view::npos || id.size() < bar + 3 || id[bar + 2] != '|') {
        return std::nullopt;
    }
    const auto level = parse_decimal_integer(id.substr(0, bar));
    if (!level) return std::nullopt;
    return ListInfo{
        .level = *level, .ordered = id[bar + 1] == 'o', .num_id = std::string(id.substr(bar + 3))};
}

BodyBuilder::BodyBuilder(const WalkSettings& settings)
    : settings_(settings),
      notes_(std::make_shared<NoteCollector>(settings.endnote_format)),
      counters_(std::make_shared<ListCounters>(settings.numbering)) {
    static const OleBlobs no_ole;
    static const ImageBlobs no_images;
    static const FootnoteMap no_footnotes;
    if (settings_.ole_blobs == nullptr) settings_.ole_blobs = &no_ole;
    if (settings_.image_blobs == nullptr) settings_.image_blobs = &no_images;
    if (settings_.footnotes == nullptr) settings_.footnotes = &no_footnotes;
    settings_.notes = notes_.get();
}

bool holds_field(const core::Element& element) {
    std::vector<const core::Element*> work{&element};
    while (!work.empty()) {
        const core::Element* node = work.back();
        work.pop_back();
        if (node->is_element()) {
            const std::string name = local_of(*node);
            if (name == "fldSimple" || name == "fldChar" || name == "instrText") return true;
        }
        for (const auto& child : node->children) {
            if (child && child->is_element()) work.push_back(&*child);
        }
    }
    return false;
}

namespace {

// A paragraph of print's spacing: no text or picture, only whitespace or a
// bare break (its notes and fields are told apart by the caller). A braille page spaces its blocks
// itself, so it gives no block, as pandoc's reader for Word leaves it out. An empty item keeps its
// number and an empty code line is a line of its listing.
bool is_spacing_paragraph(const std::vector<MutableBlockPtr>& blocks) {
    if (blocks.size() != 1) return false;
    const ir::Block& block = *blocks[0];
    const ir::BlockKind kind = block.kind();
    if (kind != ir::BlockKind::paragraph && kind != ir::BlockKind::heading &&
        kind != ir::BlockKind::quote) {
        return false;
    }
    return block.blocks.empty() && block.inlines.empty() &&
           core::strip_white_space(block.text.value_or("")).empty();
}

}  // namespace

void BodyBuilder::add(const core::Element& child) {
    for (const core::Element* effective : effective_elements_of(child)) {
        const std::string name = local_of(*effective);
        if (name == "p") {
            add_paragraph(convert_paragraph(*effective, settings_),
                          paragraph_under_item(*effective, settings_.numbering),
                          holds_field(*effective),
                          continuation_indent(*effective, settings_.numbering));
        } else if (name == "tbl") {
            add_table(convert_table(*effective, settings_));
        } else if (name == "oMathPara") {
            auto block = math_block_from_omath_para(*effective);
            if (settings_.text_budget != nullptr && block->text) {
                settings_.text_budget->spend(*block->text);
            }
            emit(std::move(block));
        }
    }
}

void BodyBuilder::add_paragraph(std::vector<MutableBlockPtr> blocks, bool under_item, bool field,
                                std::optional<std::int64_t> indent) {
    // The notes waiting beyond the open lists' are this paragraph's.
    const std::size_t own_notes = notes_->size() - list_notes_;
    const bool spacing = own_notes == 0 && !field && is_spacing_paragraph(blocks);
    // A paragraph that stands where the text of an open list's items
    // stands, with no number of its own, goes on with the last item
    // (LibreOffice writes an item's further paragraphs and code so): the
    // list goes on after it instead of breaking into lists of one item
    // around paragraphs read as quotes. The lists inside that item end.
    const std::optional<std::size_t> holder = item_at_indent(indent);
    if (holder && !spacing && blocks.size() == 1 &&
        blocks[0]->kind() == ir::BlockKind::code_block) {
        if (!code_) {
            while (open_.size() > *holder + 1) close_innermost();
            code_in_item_ = true;
        }
        add_code(*blocks[0]);
        list_notes_ += own_notes;
        return;
    }
    if (holder && !spacing && (!code_ || code_in_item_) && blocks.size() == 1 &&
        (blocks[0]->kind() == ir::BlockKind::paragraph ||
         blocks[0]->kind() == ir::BlockKind::quote)) {
        flush_code();
        while (open_.size() > *holder + 1) close_innermost();
        MutableBlockPtr block = std::move(blocks[0]);
        if (block->kind() == ir::BlockKind::quote) {
            auto paragraph = std::make_shared<ir::Paragraph>();
            paragraph->text = block->text;
            paragraph->inlines = std::move(block->inlines);
            paragraph->span = block->span;
            paragraph->align = block->align;
            block = std::move(paragraph);
        }
        open_.back().items.back()->blocks.push_back(std::move(block));
        list_notes_ += own_notes;
        return;
    }
    // An item whose own paragraph shows nothing (pandoc's item of an empty
    // anchor, its text in the paragraph under it): the paragraph under it
    // is the item's text, as the Markdown reader reads the same item.
    if (under_item && !code_ && blocks.size() == 1 &&
        blocks[0]->kind() == ir::BlockKind::paragraph && !open_.empty() &&
        !open_.back().items.empty()) {
        const MutableBlockPtr& last = open_.back().items.back();
        if (last->blocks.empty() && core::strip_white_space(last->text.value_or("")).empty()) {
            last->text = std::move(blocks[0]->text);
            last->inlines = std::move(blocks[0]->inlines);
            list_notes_ += own_notes;
            return;
        }
    }
    bool ends_in_list = false;
    for (auto& block : blocks) {
        const auto info = block->kind() == ir::BlockKind::list_item && block->id
                              ? parse_list_marker(*block->id)
                              : std::nullopt;
        if (block->kind() == ir::BlockKind::code_block) {
            add_code(*block);
            ends_in_list = false;
        } else if (info) {
            block->id.reset();
            add_item(std::move(block), *info);
            ends_in_list = true;
        } else if (spacing) {
            // No block, but still a break between the listings and lists
            // around it.
            flush_code();
            flush_list();
            ends_in_list = false;
        } else {
            emit(std::move(block));
            ends_in_list = false;
        }
    }
    // A list item's notes wait for its list to end, so that they do not cut
    // it; any other paragraph's follow it at once.
    if (ends_in_list) {
        list_notes_ += own_notes;
    } else {
        emit_notes(own_notes);
    }
}

void BodyBuilder::add_table(std::shared_ptr<ir::Table> table) {
    const std::size_t own_notes = notes_->size() - list_notes_;
    emit(std::move(table));
    emit_notes(own_notes);
}

std::optional<std::size_t> BodyBuilder::item_at_indent(std::optional<std::int64_t> indent) const {
    if (!indent) return std::nullopt;
    for (std::size_t k = open_.size(); k-- > 0;) {
        if (open_[k].text_indent == indent && !open_[k].items.empty()) return k;
    }
    return std::nullopt;
}

void BodyBuilder::add_code(const ir::Block& code) {
    // Read as prose, an empty line of the listing is a spacing paragraph.
    const std::string_view prose =
        code.text ? core::strip_white_space(*code.text) : std::string_view();
    if (only_code_ && !prose.empty()) {
        code_as_prose_.push_back(std::make_shared<ir::Paragraph>(
            ir::BlockFields{.text = std::string(prose), .align = code.align}));
    }
    // A paragraph of several lines is a listing whole (pandoc's code block,
    // its lines broken inside one paragraph): a paragraph with text right
    // before or after it is another listing, so that two listings in a row
    // stay two, as in the Markdown they came from. Converters that write a
    // paragraph a line (LibreOffice) break none inside; an empty code
    // paragraph between them is an empty line of one listing.
    const bool whole = code.text && code.text->find('\n') != std::string::npos;
    if (code_ && !prose.empty() && (whole || code_whole_)) {
        const bool in_item = code_in_item_;
        flush_code();
        code_in_item_ = in_item;
    }
    code_whole_ = whole;
    if (!code_) {
        if (!code_in_item_) flush_list();
        code_.emplace();
    } else {
        code_->push_back('\n');
    }
    code_->append(code.text.value_or(""));
}

void BodyBuilder::flush_code() {
    if (!code_) return;
    // Blank lines at the ends of a listing are the paragraphs around it.
    std::string text = std::move(*code_);
    code_.reset();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && text[lead] == '\n') ++lead;
    text.erase(0, lead);
    // A listing of empty lines alone (a converter's empty code paragraph)
    // is only the spacing between the blocks around it.
    const bool in_item = std::exchange(code_in_item_, false);
    if (text.empty()) return;
    auto block = std::make_shared<ir::CodeBlock>(ir::BlockFields{.text = std::move(text)});
    if (in_item && !open_.empty() && !open_.back().items.empty()) {
        open_.back().items.back()->blocks.push_back(std::move(block));
    } else {
        out_.push_back(std::move(block));
    }
}

void BodyBuilder::prose_seen() {
    if (!only_code_) return;
    only_code_ = false;
    code_as_prose_.clear();
    code_as_prose_.shrink_to_fit();
}

void BodyBuilder::add_item(MutableBlockPtr item, const ListInfo& given) {
    prose_seen();
    flush_code();
    // Word numbers nine levels (0 to 8) and reads a deeper w:ilvl as the
    // last; the bound also keeps nesting and counters small whatever the
    // file says.
    ListInfo info = given;
    info.level = std::min<std::int64_t>(info.level, MAX_LIST_LEVEL);
    // Items numbered by the document's definitions carry their own number;
    // a list style's items count on from the item before.
    while (!open_.empty() && open_.back().level > info.level) close_innermost();
    std::optional<std::int64_t> number;
    std::string key;
    std::string format;
    if (!info.num_id.empty()) {
        key = counters_->list_key(info.num_id);
        format = counters_->format_of(info.num_id, info.level);
        OpenList* top =
            !open_.empty() && open_.back().level == info.level ? &open_.back() : nullptr;
        // LibreOffice writes a list it read from a .doc with its first item
        // on a copy of the definition and the rest on the definition itself: an
        // instance met for the first time, with no restart of its own and
        // the same format as the list before it, goes on with that list.
        if (top != nullptr && top->list_key != key && top->ordered == info.ordered &&
            !format.empty() && top->format == format && counters_->fresh(info.num_id, info.level)) {
            counters_->resume(info.num_id, info.level, top->next - 1);
            top->list_key = key;
        }
        number = counters_->next(info.num_id, info.level);
    }
    if (!open_.empty() && open_.back().level == info.level) {
        const OpenList& top = open_.back();
        const bool continues = top.ordered == info.ordered && top.list_key == key &&
                               (!info.ordered || !number || *number == top.next);
        if (!continues) close_innermost();
    }
    if (!open_.empty() && open_.back().level < info.level && !open_.back().items.empty()) {
        // Converters write a list that opens an item as an empty item
        // holding it: that item has nothing to be read.
        const MutableBlockPtr& last = open_.back().items.back();
        if (last->blocks.empty() && core::strip_white_space(last->text.value_or("")).empty()) {
            open_.back().items.pop_back();
        }
    }
    if (open_.empty() || open_.back().level < info.level) {
        std::optional<std::int64_t> text_indent;
        if (settings_.numbering != nullptr && !info.num_id.empty()) {
            if (const auto def = settings_.numbering->level(info.num_id, info.level)) {
                text_indent = def->text_indent;
            }
        }
        const std::int64_t first = number.value_or(1);
        open_.push_back({.level = info.level,
                         .ordered = info.ordered,
                         .list_key = key,
                         .format = format,
                         // A list from 1 keeps the form every list had.
                         .start = info.ordered && first != 1 ? std::optional(first) : std::nullopt,
                         .numbering = info.ordered
                                          ? list_numbering_of(format.substr(0, format.find('|')))
                                          : std::nullopt,
                         .next = first,
                         .items = {},
                         .text_indent = text_indent});
    }
    OpenList& top = open_.back();
    const std::int64_t current = number.value_or(top.next);
    top.next = current < INT64_MAX ? current + 1 : current;
    top.items.push_back(std::move(item));
}

void BodyBuilder::close_innermost() {
    OpenList list = std::move(open_.back());
    open_.pop_back();
    std::vector<ir::BlockPtr> items(list.items.begin(), list.items.end());
    auto made = std::make_shared<ir::List>(ir::BlockFields{.blocks = std::move(items)},
                                           list.ordered, list.start, std::move(list.numbering));
    if (!open_.empty() && !open_.back().items.empty()) {
        open_.back().items.back()->blocks.push_back(std::move(made));
    } else {
        out_.push_back(std::move(made));
    }
}

void BodyBuilder::emit(ir::BlockPtr block) {
    prose_seen();
    flush_code();
    flush_list();
    if (repeats_picture_description(*block)) return;
    out_.push_back(std::move(block));
}

// A caption right under a picture that says what the picture's description
// says: pandoc writes a figure's description both as the picture's and as
// its caption paragraph (style ImageCaption). Read once, as the Markdown
// reader reads the figure.
bool BodyBuilder::repeats_picture_description(const ir::Block& block) const {
    if (block.kind() != ir::BlockKind::paragraph || !block.text || out_.empty()) return false;
    const ir::Block& above = *out_.back();
    if (above.kind() != ir::BlockKind::image_alt || !above.text) return false;
    const std::string_view description = core::strip_white_space(*above.text);
    return !description.empty() && core::strip_white_space(*block.text) == description;
}

void BodyBuilder::emit_notes(std::size_t count) {
    if (count > 0 && notes_->size() > 0) {
        prose_seen();
        flush_code();
    }
    for (auto& note : notes_->take(count)) out_.push_back(std::move(note));
}

void BodyBuilder::flush_list() {
    while (!open_.empty()) close_innermost();
    emit_notes(list_notes_);
    list_notes_ = 0;
}

std::vector<ir::BlockPtr> BodyBuilder::finish() {
    if (only_code_ && !code_as_prose_.empty()) {
        code_.reset();
        out_ = std::move(code_as_prose_);
    }
    flush_code();
    flush_list();
    emit_notes(notes_->size());
    for (auto& note : notes_->take_end()) out_.push_back(std::move(note));
    return std::move(out_);
}

namespace {

bool is_code_text(const ParagraphToken& token) {
    return token.kind == ParagraphToken::Kind::text && token.code &&
           !core::strip_white_space(token.text).empty();
}

// A word of ASCII letters, digits and marks with no blank in it: a name
// in code, never a word of East Asian prose.
bool is_ascii_word(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// The box of a to-do item as pandoc writes a task list in Word: a ballot
// box (U+2610) or one with an X (U+2612; U+2611 with a tick, as Word's
// symbol picker gives) opening the item's text before a blank. It reads as
// the box Markdown writes for the same item, "[ ]" or "[x]", so that both
// routes give the same braille; a box anywhere else is the text's own sign.
std::string task_box_as_brackets(std::string text) {
    static constexpr std::string_view EMPTY = "\u2610";
    static constexpr std::string_view CROSSED = "\u2612";
    static constexpr std::string_view TICKED = "\u2611";
    const auto opens = [&](std::string_view box) {
        return text.size() > box.size() && text.starts_with(box) &&
               (text[box.size()] == ' ' || text[box.size()] == '\t');
    };
    if (opens(EMPTY)) return "[ ]" + text.substr(EMPTY.size());
    if (opens(CROSSED) || opens(TICKED)) return "[x]" + text.substr(CROSSED.size());
    return text;
}

}  // namespace

// An emphasized word that code touches is the code's placeholder
// ("/var/lib/dpkg/info/" package_name ".list", "dpkg -i " random_package):
// it is code too, so the command reads as one stretch of computer braille.
// A blank between them that is the code run's own (LibreOffice keeps the
// blank of <code>dpkg -i <em>name</em></code> in the code's run) still
// touches; a word set off by a blank of the prose around the code, or one
// with letters other than ASCII, stays prose.
std::vector<ParagraphToken> settle_code_placeholders(std::vector<ParagraphToken> tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        ParagraphToken& token = tokens[i];
        if (token.kind != ParagraphToken::Kind::text || !token.emphasis || token.code ||
            !is_ascii_word(token.text)) {
            continue;
        }
        const bool glued_before = i > 0 && is_code_text(tokens[i - 1]);
        const bool glued_after = i + 1 < tokens.size() && is_code_text(tokens[i + 1]);
        if (glued_before || glued_after) token.code = true;
    }
    std::vector<ParagraphToken> out;
    out.reserve(tokens.size());
    for (auto& token : tokens) {
        // Text of one position and kind reads as one, as the runs gave it
        // before their styles were told apart.
        if (token.kind == ParagraphToken::Kind::text && !out.empty() &&
            out.back().kind == ParagraphToken::Kind::text && out.back().vert == token.vert &&
            out.back().code == token.code) {
            out.back().text += token.text;
            out.back().emphasis = out.back().emphasis && token.emphasis;
        } else {
            out.push_back(std::move(token));
        }
    }
    return out;
}

std::vector<ParagraphToken> code_spans_as_islands(std::vector<ParagraphToken> tokens) {
    std::vector<ParagraphToken> out;
    out.reserve(tokens.size());
    std::size_t i = 0;
    while (i < tokens.size()) {
        if (tokens[i].kind != ParagraphToken::Kind::text || !tokens[i].code) {
            out.push_back(std::move(tokens[i++]));
            continue;
        }
        // Adjacent code runs are one span.
        std::string body;
        while (i < tokens.size() && tokens[i].kind == ParagraphToken::Kind::text &&
               tokens[i].code) {
            body += tokens[i++].text;
        }
        // White space at a span's edges belongs to the prose around it.
        const std::string_view inner = core::strip_white_space(body);
        if (inner.empty()) {
            out.push_back({.kind = ParagraphToken::Kind::text, .text = std::move(body)});
            continue;
        }
        const auto lead = static_cast<std::size_t>(inner.data() - body.data());
        const std::size_t tail = body.size() - lead - inner.size();
        if (lead > 0) {
            out.push_back({.kind = ParagraphToken::Kind::text, .text = body.substr(0, lead)});
        }
        out.push_back({.kind = ParagraphToken::Kind::math,
                       .text = core::inline_math::wrap(core::inline_math::CODE_SOURCE, inner)});
        if (tail > 0) {
            out.push_back(
                {.kind = ParagraphToken::Kind::text, .text = body.substr(body.size() - tail)});
        }
    }
    return out;
}

MutableBlockPtr wrap_text_block(std::string text, const std::optional<std::string>& style,
                                const std::optional<ListInfo>& list_info,
                                std::optional<std::string> align, bool quote, bool code,
                                const StyleLevels* heading_styles) {
    if (list_info) text = task_box_as_brackets(std::move(text));
    ir::BlockFields fields{.text = std::move(text), .align = std::move(align)};
    if (list_info) {
        fields.id = list_marker(*list_info);
        return std::make_shared<ir::ListItem>(std::move(fields));
    }
    if (code) return std::make_shared<ir::CodeBlock>(std::move(fields));
    if (style) {
        if (const auto level = heading_level(*style)) {
            return std::make_shared<ir::Heading>(std::move(fields), *level);
        }
        if (is_title_style(*style)) return std::make_shared<ir::Heading>(std::move(fields), 1);
        if (heading_styles != nullptr) {
            if (const auto found = heading_styles->find(*style); found != heading_styles->end()) {
                return std::make_shared<ir::Heading>(std::move(fields), found->second);
            }
        }
    }
    if (quote) return std::make_shared<ir::Quote>(std::move(fields));
    return std::make_shared<ir::Paragraph>(std::move(fields));
}

std::vector<MutableBlockPtr> convert_paragraph(const core::Element& p,
                                               const WalkSettings& settings) {
    NestingGuard guard;
    ParagraphBuilder builder(settings);
    for (const auto& child : p.children) {
        if (child) builder.add_child(*child);
    }
    return builder.finish(p);
}

ParagraphBuilder::ParagraphBuilder(const WalkSettings& settings) : settings_(settings) {
    static const OleBlobs no_ole;
    if (settings_.ole_blobs == nullptr) settings_.ole_blobs = &no_ole;
}

void ParagraphBuilder::add_child(const core::Element& child) {
    if (!child.is_element()) return;
    field_ = field_ || docx::holds_field(child);
    monospace_.add(child);
    emit_child_tokens(child, field_state_, settings_, scratch_);
    take_scratch();
}

void ParagraphBuilder::take_scratch() {
    for (auto& token : scratch_) {
        // A text box's break where the text breaks already (the end of the
        // box before it) would make an empty line between them.
        if (token.box_break && ends_in_break(tokens_)) continue;
        // The script coalescer reads adjacent text of one position as one.
        if (token.kind == ParagraphToken::Kind::text && !tokens_.empty() &&
            tokens_.back().kind == ParagraphToken::Kind::text &&
            tokens_.back().vert == token.vert && tokens_.back().code == token.code &&
            tokens_.back().emphasis == token.emphasis) {
            tokens_.back().text += token.text;
        } else {
            tokens_.push_back(std::move(token));
        }
    }
    scratch_.clear();
}

std::vector<MutableBlockPtr> ParagraphBuilder::finish(const core::Element& p) {
    finish_paragraph_tokens(field_state_, settings_, scratch_);
    take_scratch();
    const auto style = paragraph_style(p);
    const auto list_info = paragraph_list_info(p, style, settings_.numbering);
    const auto align = paragraph_alignment(p);
    const bool code =
        !list_info &&
        ((style && (is_code_style_name(*style) || (settings_.code_styles != nullptr &&
                                                   settings_.code_styles->contains(*style)))) ||
         monospace_.holds());
    const bool quote = !code && paragraph_is_quote(p, style);
    tokens_ = settle_code_placeholders(std::move(tokens_));
    // In a code paragraph every run is its code; elsewhere the runs in an
    // inline code style are code spans.
    if (!code) tokens_ = code_spans_as_islands(std::move(tokens_));

    std::vector<MutableBlockPtr> blocks;
    std::string text_parts;
    bool have_parts = false;
    const auto flush_text = [&] {
        if (!have_parts) return;
        // A code line keeps its indentation.
        std::string_view stripped = core::strip_white_space(text_parts);
        if (code && !stripped.empty()) {
            stripped =
                std::string_view(text_parts)
                    .substr(0, static_cast<std::size_t>(stripped.data() - text_parts.data()) +
                                   stripped.size());
        }
        if (!stripped.empty()) {
            blocks.push_back(wrap_text_block(std::string(stripped), style, list_info, align, quote,
                                             code, settings_.heading_styles));
        }
        text_parts.clear();
        have_parts = false;
    };
    std::vector<ContentPair> pairs = coalesce_script_clusters(tokens_, settings_.chem_detection);
    tokens_.clear();
    tokens_.shrink_to_fit();
    for (auto& [item, block] : pairs) {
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
    if (blocks.empty()) {
        blocks.push_back(
            wrap_text_block("", style, list_info, align, quote, code, settings_.heading_styles));
    }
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
    TableBuilder builder(settings);
    for (const auto& child : tbl.children) {
        if (child) builder.add(*child);
    }
    return builder.finish();
}

void TableBuilder::add(const core::Element& child) {
    for (const core::Element* row : effective_elements_of(child)) {
        if (local_of(*row) == "tr") add_row(*row);
    }
}

namespace {

// Word's tables hold at most 63 columns.
constexpr std::size_t MAX_GRID_SPAN = 63;

// The grid columns a cell spans (its w:gridSpan in Office Open XML): 1
// unless it says more.
std::size_t grid_span(const core::Element& tc) {
    const core::Element* pr = first_local(tc, "tcPr");
    const core::Element* span = pr != nullptr ? first_local(*pr, "gridSpan") : nullptr;
    if (span == nullptr) return 1;
    const std::string value = ns_attr(*span, W_PREFIX, "val").value_or("");
    std::size_t columns = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return 1;
        columns = columns * 10 + static_cast<std::size_t>(c - '0');
        if (columns > MAX_GRID_SPAN) return MAX_GRID_SPAN;
    }
    return columns == 0 ? 1 : columns;
}

}  // namespace

void TableBuilder::add_row(const core::Element& tr) {
    std::vector<ir::BlockPtr> cells;
    // A cell merged across columns leaves its further columns empty, so
    // that a cell after it stands under its own column's head; after the
    // row's last cell nothing is owed.
    std::size_t owed = 0;
    for (const core::Element* cell : iter_effective_body_children(tr)) {
        if (local_of(*cell) != "tc") continue;
        for (; owed > 0; --owed) {
            cells.push_back(std::make_shared<ir::TableCell>(ir::BlockFields{.text = ""}));
        }
        cells.push_back(convert_table_cell(*cell, settings_));
        owed = grid_span(*cell) - 1;
    }
    // A row with nothing to read in any cell (LibreOffice's navigation rows,
    // whose pictures have no description) would be a line of blank cells:
    // it is left out, as the Markdown reader leaves out an empty row.
    const bool holds_text = std::any_of(cells.begin(), cells.end(), [](const ir::BlockPtr& cell) {
        return !cell->blocks.empty() || !core::strip_white_space(cell->text.value_or("")).empty();
    });
    if (holds_text) {
        rows_.push_back(
            std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = std::move(cells)}));
    }
}

std::shared_ptr<ir::Table> TableBuilder::finish() {
    return std::make_shared<ir::Table>(ir::BlockFields{.blocks = std::move(rows_)});
}

namespace {

std::string code_lines_as_islands(std::string_view code) {
    std::string out;
    while (!code.empty()) {
        const std::size_t end = std::min(code.find('\n'), code.size());
        const std::string_view line = core::strip_white_space(code.substr(0, end));
        if (!line.empty()) {
            if (!out.empty()) out += '\n';
            out += core::inline_math::wrap(core::inline_math::CODE_SOURCE, line);
        }
        code.remove_prefix(std::min(end + 1, code.size()));
    }
    return out;
}

}  // namespace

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
                } else if (block->kind() == ir::BlockKind::code_block) {
                    // A cell holds text only: code stays code as an island
                    // a line, as a code run in prose does (LibreOffice sets a
                    // cell's package name, a link in a monospace font, as a
                    // paragraph of code).
                    add(code_lines_as_islands(block->text.value_or("")));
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
