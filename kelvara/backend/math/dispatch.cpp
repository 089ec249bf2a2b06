#include "kelvara/backend/math/dispatch.hpp"

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"

namespace kelvara::backend::math {

namespace {

// The handler families are reached only through this loader, so they depend
// on the dispatcher and never the reverse.
std::pair<HandlerTable, Handler> load() {
    return {handlers::dispatch_table(), handlers::fallback_handler()};
}

TagDispatcher& dispatcher() {
    static TagDispatcher instance(load);
    return instance;
}

// Puts the span and chemistry mode back, and ends the letter run again when
// this element switched chemistry on, whether the handler returned or threw.
class OverrideGuard {
  public:
    OverrideGuard(MathBrailleContext& mctx, bool chem_switch)
        : mctx_(mctx), saved_span_(mctx.span), saved_chem_(mctx.chem), chem_switch_(chem_switch) {}
    OverrideGuard(const OverrideGuard&) = delete;
    OverrideGuard& operator=(const OverrideGuard&) = delete;
    ~OverrideGuard() {
        mctx_.span = saved_span_;
        mctx_.chem = saved_chem_;
        if (chem_switch_) mctx_.break_letter_run();
    }

  private:
    MathBrailleContext& mctx_;
    std::optional<core::Span> saved_span_;
    bool saved_chem_;
    bool chem_switch_;
};

}  // namespace

const Handler& resolve_handler(std::string_view tag) { return dispatcher().resolve(tag); }

void emit_element(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    const Handler& handler = resolve_handler(elem.tag);
    const std::optional<core::Span> span_override = parse_bk_span(elem.get("data-bk-span"));
    const bool chem_switch = elem.get("data-bk-chem") != nullptr;
    if (!span_override && !chem_switch) {
        handler(cells, mctx, elem);
        return;
    }
    OverrideGuard guard(mctx, chem_switch);
    // The override replaces the enclosing span for the whole subtree; it is
    // not intersected with it.
    if (span_override) mctx.span = span_override;
    if (chem_switch) {
        mctx.chem = true;
        mctx.break_letter_run();
    }
    handler(cells, mctx, elem);
}

}  // namespace kelvara::backend::math
