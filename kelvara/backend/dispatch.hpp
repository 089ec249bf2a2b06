#pragma once
// The inline dispatcher of the text braille backend: every inline node of a
// filled block goes to its translator by kind; prose words go to the language
// backend registered for the profile's language; embedded blocks go to the
// translator of their domain.
#include <optional>
#include <string_view>
#include <vector>

#include "kelvara/core/thread_memo.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara::core {
class BackendContext;
class LanguageBackend;
}  // namespace kelvara::core
namespace kelvara::core::config {
class BrailleProfile;
}
namespace kelvara::ir {
class EmbeddedBlock;
}  // namespace kelvara::ir

namespace kelvara::backend {

// The cells of one inline node. A node with a span must come back with a
// source span on every cell (BackendContractError names the translator).
std::vector<ir::BrailleCell> translate_node(const ir::InlineNode& node, core::BackendContext& ctx,
                                            const core::config::BrailleProfile& profile);

// The same cells appended to `out` (the block's list so far): a word and a
// blank are written there directly, other kinds come through translate_node.
void append_node(std::vector<ir::BrailleCell>& out, const ir::InlineNode& node,
                 core::BackendContext& ctx, const core::config::BrailleProfile& profile);

// append_node for the nodes of one run (a block's inlines): the language
// backend is looked up at the run's first word and held until the run ends,
// instead of once per word. A registry change meanwhile reaches the next run.
class NodeAppender {
  public:
    explicit NodeAppender(const core::config::BrailleProfile& profile) noexcept
        : profile_(profile) {}
    NodeAppender(const NodeAppender&) = delete;
    NodeAppender& operator=(const NodeAppender&) = delete;

    void append(std::vector<ir::BrailleCell>& out, const ir::InlineNode& node,
                core::BackendContext& ctx);
    // The same for a node whose kind the caller has read already.
    void append(std::vector<ir::BrailleCell>& out, const ir::InlineNode& node, ir::InlineKind kind,
                core::BackendContext& ctx);

  private:
    core::LanguageBackend* word_backend();
    void append_word(std::vector<ir::BrailleCell>& out, const ir::Word& node,
                     core::BackendContext& ctx);
    // append_space (punct.hpp) with the blank kept for the run.
    void append_blank(std::vector<ir::BrailleCell>& out, const ir::Space& node,
                      const core::BackendContext& ctx);
    // The nodes other than words and blanks, out of the path those take.
    void append_other(std::vector<ir::BrailleCell>& out, const ir::InlineNode& node,
                      ir::InlineKind kind, core::BackendContext& ctx);

    const core::config::BrailleProfile& profile_;
    std::optional<core::ThreadMemo<core::LanguageBackend>::Use> backend_;
    const ir::BrailleCell* blank_ = nullptr;
};

// The cells of an embedded block's domain tree (math, music; a graphic gives
// none: its dots go to a tactile raster).
std::vector<ir::BrailleCell> translate_embedded(const ir::EmbeddedBlock& block,
                                                core::BackendContext& ctx,
                                                const core::config::BrailleProfile& profile);

// How a node takes part in a running English passage: "letter" for a Latin
// word, "carry" for a space, punctuation or number, "break" otherwise.
std::string_view english_run_role(const ir::InlineNode& node);

// Whether the node is a bare digit run (a Number).
bool english_run_is_digit_run(const ir::InlineNode& node);

}  // namespace kelvara::backend
