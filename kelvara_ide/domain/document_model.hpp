#pragma once
// The state of one open document, held for the controller of its tab: the
// source text and cursor, the file it is bound to, the parser chosen for it,
// whether its source is hand-editable, whether saving in place is lossless,
// and the creation time of its project. A pure state holder: it compiles,
// writes and signals nothing; the controller drives recompiles, the unsaved
// flag and path notices from what its operations report. Used on the owning
// controller's thread only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara_ide/core/editable_text.hpp"
#include "kelvara_ide/core/shared_text.hpp"
#include "kelvara_ide/domain/datetime.hpp"

namespace kelvara_ide::domain {

// How Save treats the bound file.
inline constexpr std::string_view FORMAT_NONE = "none";  // untitled: Save acts as Save As
inline constexpr std::string_view FORMAT_KVR = "kvr";    // a project file: the full document
inline constexpr std::string_view FORMAT_TEXT = "text";  // anything else: the source text only

// Everything a freshly opened or restored document brings; every field is
// adopted, so an absent created_at clears an earlier one. Every field is
// required: none has a default, so a designated initializer that leaves one
// out fails the build (-Wmissing-field-initializers under -Werror).
struct DocumentLoad {
    std::optional<std::filesystem::path> path;  // absent: untitled
    // Held as given, not copied: a text read or restored is shared with
    // whoever else holds it until the first change.
    core::SharedText text;
    std::string parser_name;
    bool editable;
    bool save_in_place;
    std::int64_t cursor_offset;
    std::optional<DateTime> created_at;
};

// One change of the source as an editor made it: the `removed` bytes at byte
// `at` of the UTF-8 source replaced by `inserted` (both on UTF-8 character
// boundaries). Bytes, not code points: applying a change then costs no walk
// over the text before it.
struct SourceSplice {
    std::size_t at = 0;
    std::size_t removed = 0;
    std::string inserted;

    bool operator==(const SourceSplice&) const = default;
};

// The changes an editor reports at once, in the order they were made, each
// against the text the ones before it left. An editor numbers the states of
// its copy of the text: `from` is the state the first splice applies to and
// `to` the state after the last, both within `stream` (a number no other copy
// of any editor uses). A holder of the text that last took state `from` of
// `stream` applies the splices; any other takes the whole text instead.
// stream 0: no splices to offer (the whole text is to be taken).
struct SourceChange {
    std::uint64_t stream = 0;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::vector<SourceSplice> splices;

    bool operator==(const SourceChange&) const = default;
};

using SharedText = core::SharedText;

class DocumentModel {
  public:
    DocumentModel();

    const std::string& source_text() const noexcept { return text_->str(); }
    // The source as a shared text: no copy, however long. Later changes
    // leave what it returned as it is (a text someone else still holds is
    // copied before it is changed).
    SharedText shared_source() const { return text_->shared(); }
    // A priority hint for the next compile; not limited to the text's length.
    std::int64_t cursor_offset() const noexcept { return cursor_offset_; }
    const std::optional<std::filesystem::path>& current_path() const noexcept {
        return current_path_;
    }
    bool source_editable() const noexcept { return source_editable_; }
    bool save_in_place() const noexcept { return save_in_place_; }
    const std::optional<DateTime>& created_at() const noexcept { return created_at_; }
    const std::string& parser_name() const noexcept { return parser_.name; }

    // FORMAT_NONE without a path, FORMAT_KVR when the final component's
    // suffix is ".kvr" in any letter case, else FORMAT_TEXT. Derived from
    // the path at every call.
    std::string_view current_format() const;

    // Stores the cursor; stores `text` too and returns true only when it
    // differs from the stored text (exact comparison). The caller decides
    // from the result whether to recompile and mark the document dirty.
    bool set_source(std::string text, std::int64_t cursor_offset);
    // Takes an editor's change: its splices when the stored text is the
    // state `change.from` of `change.stream` that the last call left, else a
    // copy of `whole_text` (the editor's text after the change). Stores the
    // cursor; returns true only when the text changed (as set_source does).
    // Any other way the text is set (set_source, load, reset) makes the next
    // change take the whole text.
    bool apply_change(const SourceChange& change, std::string_view whole_text,
                      std::int64_t cursor_offset);
    // Takes an editor's change by holding the editor's own text (`edited`,
    // already changed) instead of a copy of it: from here the model reads
    // that one text, which the editor goes on changing and reporting, until
    // the text is set any other way; a later apply_change of splices takes
    // the whole text. Stores the cursor; returns true only when the text
    // changed: the editor changed its text since the model last took it (an
    // edit undone before the report counts, as splices that undo each other
    // do), or another text differs from the one stored. A null `edited`
    // changes nothing but the cursor.
    bool hold_edited_text(std::shared_ptr<const core::EditableText> edited,
                          std::int64_t cursor_offset);
    void set_cursor(std::int64_t cursor_offset) noexcept { cursor_offset_ = cursor_offset; }
    void set_created_at(std::optional<DateTime> created_at) noexcept { created_at_ = created_at; }

    // Adopts an opened or restored document wholesale.
    void load(DocumentLoad document);

    // Re-targets the model to the file just written: binds `path`, takes
    // `parser_name` and makes saving in place lossless. Text, cursor,
    // editability and creation time stay.
    void record_save(std::filesystem::path path, std::string parser_name);

    // Detaches the model from its file: every field back to its initial
    // value except the parser choice, which the next open sets.
    void reset();

  private:
    // Replaced whole whenever the name changes; settled on open, restore and
    // save, never re-derived from the path during editing.
    struct ParserChoice {
        std::string name;
    };

    // Never null: the text read. Either `own_` (the model's own, changed
    // by set_source, apply_change and the rest) or an editor's text the
    // model follows, which only that editor changes.
    std::shared_ptr<const core::EditableText> text_;
    std::shared_ptr<core::EditableText> own_;
    // The version of the followed editor's text when the model last took a
    // change of it.
    std::uint64_t followed_version_ = 0;
    // The model's own text, ready to be changed: a text of its own first
    // when it follows an editor's (shared with the editor until changed).
    core::EditableText& own_source();
    // The model's own text becomes `text` as given (shared, not copied).
    void own_source_from(SharedText text);
    // The editor's state the stored text is (stream, state), when a change
    // left it so.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> change_state_;
    std::int64_t cursor_offset_ = 0;
    std::optional<std::filesystem::path> current_path_;
    bool source_editable_ = true;
    bool save_in_place_ = true;
    ParserChoice parser_{"plain"};
    std::optional<DateTime> created_at_;
};

}  // namespace kelvara_ide::domain
