#include "kelvara_ide/domain/document_model.hpp"

#include <QString>
#include <utility>

#include "kelvara_ide/core/user_paths.hpp"
#include "kelvara_ide/domain/project.hpp"

namespace kelvara_ide::domain {

DocumentModel::DocumentModel()
    : text_(std::make_shared<core::EditableText>()),
      own_(std::const_pointer_cast<core::EditableText>(text_)) {}

core::EditableText& DocumentModel::own_source() {
    if (text_ != own_) own_source_from(text_->shared());
    return *own_;
}

void DocumentModel::own_source_from(SharedText text) {
    own_ = std::make_shared<core::EditableText>(std::move(text));
    text_ = own_;
}

std::string_view DocumentModel::current_format() const {
    if (!current_path_) {
        return FORMAT_NONE;
    }
    const std::string text = current_path_->string();
    const std::string_view suffix =
        kelvara_ide::core::suffix_of(kelvara_ide::core::final_component(text));
    // Lower-cased with Unicode case mapping, as the suffix rule asks, so that
    // even a KELVIN SIGN "K" reads as "k".
    const QString lowered =
        QString::fromUtf8(suffix.data(), static_cast<qsizetype>(suffix.size())).toLower();
    const std::string_view kvr = project::KVR_SUFFIX;
    return lowered == QString::fromUtf8(kvr.data(), static_cast<qsizetype>(kvr.size()))
               ? FORMAT_KVR
               : FORMAT_TEXT;
}

bool DocumentModel::set_source(std::string text, std::int64_t cursor_offset) {
    cursor_offset_ = cursor_offset;
    change_state_.reset();
    if (text == text_->str()) {
        return false;
    }
    own_source().assign(std::move(text));
    return true;
}

bool DocumentModel::apply_change(const SourceChange& change, std::string_view whole_text,
                                 std::int64_t cursor_offset) {
    cursor_offset_ = cursor_offset;
    const bool follows = change.stream != 0 && change_state_ &&
                         *change_state_ == std::make_pair(change.stream, change.from);
    if (follows) {
        // Checked against the sizes the splices leave before anything
        // changes: a change that does not fit takes the whole text.
        std::size_t size = text_->size();
        bool fits = true;
        for (const SourceSplice& splice : change.splices) {
            if (splice.at > size || splice.removed > size - splice.at) {
                fits = false;
                break;
            }
            size = size - splice.removed + splice.inserted.size();
        }
        if (fits && size == whole_text.size()) {
            bool changed = false;
            for (const SourceSplice& splice : change.splices) {
                // A stretch replaced by itself changes nothing (and copies nothing).
                if (std::string_view(text_->str()).substr(splice.at, splice.removed) ==
                    splice.inserted) {
                    continue;
                }
                own_source().replace(splice.at, splice.removed, splice.inserted);
                changed = true;
            }
            change_state_.emplace(change.stream, change.to);
            return changed;
        }
    }
    // Compared, and copied into the buffer already held: a long text then
    // costs no allocation of its size.
    change_state_.reset();
    if (change.stream != 0) change_state_.emplace(change.stream, change.to);
    if (whole_text == text_->str()) return false;
    own_source().assign(whole_text);
    return true;
}

bool DocumentModel::hold_edited_text(std::shared_ptr<const core::EditableText> edited,
                                     std::int64_t cursor_offset) {
    cursor_offset_ = cursor_offset;
    if (!edited) return false;
    // The editor's text already holds the splices: a later change offered
    // as splices alone takes the whole text.
    change_state_.reset();
    // The editor counts what changed its text since the model last looked;
    // another text is compared.
    const bool changed =
        text_ == edited ? edited->version() != followed_version_ : edited->str() != text_->str();
    followed_version_ = edited->version();
    text_ = std::move(edited);
    // The model's own text goes: the editor's is the one copy.
    own_.reset();
    return changed;
}

void DocumentModel::load(DocumentLoad document) {
    current_path_ = std::move(document.path);
    parser_ = ParserChoice{std::move(document.parser_name)};
    // Shared as given: the compile, the panes and the file's own record read
    // this one text; the first change makes the model a copy with room.
    own_source_from(std::move(document.text));
    change_state_.reset();
    source_editable_ = document.editable;
    save_in_place_ = document.save_in_place;
    cursor_offset_ = document.cursor_offset;
    created_at_ = document.created_at;
}

void DocumentModel::record_save(std::filesystem::path path, std::string parser_name) {
    current_path_ = std::move(path);
    parser_ = ParserChoice{std::move(parser_name)};
    save_in_place_ = true;
}

void DocumentModel::reset() {
    current_path_.reset();
    own_source_from({});
    change_state_.reset();
    source_editable_ = true;
    save_in_place_ = true;
    cursor_offset_ = 0;
    created_at_.reset();
}

}  // namespace kelvara_ide::domain
