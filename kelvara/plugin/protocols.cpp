#include "kelvara/plugin/protocols.hpp"

#include <iterator>

#include "kelvara/ir/braille.hpp"

namespace kelvara::core {

void LanguageBackend::append_word(std::vector<ir::BrailleCell>& out, const ir::Word& node,
                                  const BackendContext& ctx,
                                  const config::BrailleProfile& profile) const {
    std::vector<ir::BrailleCell> cells = translate_word(node, ctx, profile);
    out.insert(out.end(), std::make_move_iterator(cells.begin()),
               std::make_move_iterator(cells.end()));
}

bool LanguageBackend::append_word_spanned(std::vector<ir::BrailleCell>& out, const ir::Word& node,
                                          const BackendContext& ctx,
                                          const config::BrailleProfile& profile) const {
    append_word(out, node, ctx, profile);
    return false;
}

}  // namespace kelvara::core
