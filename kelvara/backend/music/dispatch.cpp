#include "kelvara/backend/music/dispatch.hpp"

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::backend::music {

namespace {

std::pair<HandlerTable, Handler> load() {
    return {handlers::build_handler_table(), handlers::emit_unsupported};
}

MusicDispatcher& dispatcher() {
    static MusicDispatcher instance(load);
    return instance;
}

}  // namespace

void emit_element(CellList& cells, MusicBrailleContext& mctx, const core::Element& elem) {
    dispatcher().resolve(elem.tag)(cells, mctx, elem);
}

void emit_children(CellList& cells, MusicBrailleContext& mctx, const core::Element& elem) {
    for (const auto& child : elem.children) {
        if (child && child->is_element()) emit_element(cells, mctx, *child);
    }
}

const HandlerTable& dispatch_table() {
    // The table is immutable once built; one copy for readers that list it.
    static const HandlerTable table = handlers::build_handler_table();
    return table;
}

}  // namespace kelvara::backend::music
