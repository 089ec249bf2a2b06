#include "kelvara_ide/domain/document_model.hpp"

#include <QString>
#include <atomic>
#include <utility>

#include "kelvara_ide/core/user_paths.hpp"
#include "kelvara_ide/domain/project.hpp"

namespace kelvara_ide::domain {

DocumentModel::DocumentModel() : source_text_(std::make_shared<std::string>()) {}

std::string& DocumentModel::writable_source(bool keep, std::size_t room) {
    if (own_text_ && source_text_.use_count() == 1) {
        // Whoever else held it let go; their reads happen before ours.
        std::atomic_thread_fence(std::memory_order_acquire);
        return own_source();
    }
    // With room to grow: a keystroke would otherwise move a long text to a
    // block of twice its size. The retired buffer is taken only when it has
    // that room already (growing a string in place doubles it).
    const std::size_t wanted = room + room / 8;
    std::shared_ptr<std::string> fresh;
    if (retired_text_ && retired_text_.use_count() == 1 &&
        retired_text_->capacity() >= room + room / 16) {
        std::atomic_thread_fence(std::memory_order_acquire);
        fresh = std::const_pointer_cast<std::string>(std::move(retired_text_));
        fresh->clear();
    } else {
        fresh = std::make_shared<std::string>();
        fresh->reserve(wanted);
    }
    if (keep) fresh->assign(*source_text_);
    std::shared_ptr<const std::string> before = std::exchange(source_text_, std::move(fresh));
    // Only a text the model made may take a later copy in place.
    retired_text_ = own_text_ ? std::move(before) : nullptr;
    own_text_ = true;
    return own_source();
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
    if (text == *source_text_) {
        return false;
    }
    if (own_text_ && source_text_.use_count() == 1) {
        own_source() = std::move(text);
    } else {
        source_text_ = std::make_shared<std::string>(std::move(text));
        own_text_ = true;
    }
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
        std::size_t size = source_text_->size();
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
                if (std::string_view(*source_text_).substr(splice.at, splice.removed) ==
                    splice.inserted) {
                    continue;  // replaced by itself
                }
                writable_source(true, source_text_->size())
                    .replace(splice.at, splice.removed, splice.inserted);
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
    if (whole_text == *source_text_) return false;
    writable_source(false, whole_text.size()).assign(whole_text);
    return true;
}

void DocumentModel::load(DocumentLoad document) {
    current_path_ = std::move(document.path);
    parser_ = ParserChoice{std::move(document.parser_name)};
    // Shared as given: the compile, the panes and the file's own record read
    // this one text; the first change makes the model a copy with room.
    if (document.text.pointer()) {
        source_text_ = document.text.pointer();
        own_text_ = false;
    } else {
        source_text_ = std::make_shared<std::string>();
        own_text_ = true;
    }
    retired_text_.reset();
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
    source_text_ = std::make_shared<std::string>();
    own_text_ = true;
    retired_text_.reset();
    change_state_.reset();
    source_editable_ = true;
    save_in_place_ = true;
    cursor_offset_ = 0;
    created_at_.reset();
}

}  // namespace kelvara_ide::domain
