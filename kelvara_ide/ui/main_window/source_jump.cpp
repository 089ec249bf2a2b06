#include "kelvara_ide/ui/main_window/source_jump.hpp"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <utility>

#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

Q_LOGGING_CATEGORY(source_jump_log, "kelvara_ide.ui.main_window.source_jump")
constexpr widgets::SlotGuard guarded{source_jump_log};

// Whether a display-text span still lies inside what the pane shows:
// within its offset map when it has one, else within its text.
bool span_inside_source(const panes::builtin::SourcePane& pane, const kelvara::core::Span& span) {
    if (const auto& map = pane.cleaned_to_raw()) {
        return span.end() < static_cast<std::int64_t>(map->size());
    }
    return span.end() <= mapping::text_length(pane.plain_text());
}

}  // namespace

bool schedule_source_jump(panes::builtin::SourcePane* pane, const kelvara::core::Span& shown,
                          SourceJumpDone done) {
    if (pane == nullptr || pane->isReadOnly() || !pane->is_editable()) return false;
    QTimer::singleShot(0, pane, [pane = QPointer(pane), shown, done = std::move(done)] {
        guarded("jumping to the source", [&] {
            if (pane == nullptr) return;
            // The source may have changed since the span was computed.
            if (!span_inside_source(*pane, shown)) {
                if (done) done(SourceJumpOutcome::stale);
                return;
            }
            // The focus first, then the caret: a screen reader takes caret
            // moves it hears before the focus as the move into the pane and
            // says nothing of the line. The caret lands at the text's start
            // with nothing selected, the text painted: a selection found on
            // arrival is read as "selected" over the line.
            pane->setFocus(Qt::OtherFocusReason);
            pane->highlight_span(pane->to_raw_span(shown),
                                 panes::builtin::SourcePane::SpanCaret::start);
            if (done) done(SourceJumpOutcome::landed);
        });
    });
    return true;
}

}  // namespace kelvara_ide::ui::main_window
