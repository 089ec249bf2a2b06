#pragma once
// Wiring a tab's panes to a window flow once, when the tab is built.
//
// The flows act on the tab in front through the window context, so a pane
// gesture is handed on only while its own tab is the active one: a tab
// behind it never acts on the document in front. PanesWiredOnce remembers
// the panes already wired (until they are destroyed), so wiring the same tab
// again adds nothing and one gesture runs one handler.
//
// GUI thread only.
#include <QObject>
#include <set>

#include "kelvara_ide/ui/main_window/context.hpp"

namespace kelvara_ide::ui::main_window {

// Connects `signal` of `pane` to `slot` of `receiver`, called only while
// `session` is the context's active tab.
template <class Pane, class Sender, class... SignalArgs, class Receiver, class... SlotArgs>
QMetaObject::Connection connect_for_tab(Pane* pane, void (Sender::*signal)(SignalArgs...),
                                        Receiver* receiver, void (Receiver::*slot)(SlotArgs...),
                                        const WindowContext& ctx, const DocumentSession* session) {
    return QObject::connect(pane, signal, receiver,
                            [receiver, slot, &ctx, session](SignalArgs... args) {
                                if (ctx.active_session() != session) return;
                                (receiver->*slot)(args...);
                            });
}

class PanesWiredOnce {
  public:
    // True the first time `pane` is seen (null never is); `owner` outlives
    // the bookkeeping of a destroyed pane.
    bool first_time(QObject* owner, QObject* pane) {
        if (pane == nullptr || !panes_.insert(pane).second) return false;
        QObject::connect(pane, &QObject::destroyed, owner, [this, pane] { panes_.erase(pane); });
        return true;
    }

  private:
    std::set<const QObject*> panes_;
};

}  // namespace kelvara_ide::ui::main_window
