#pragma once
// The window's document tabs: the ordered list of open sessions, the tab
// widget showing one page per session, and the active session, kept in step
// through every add, close, drag and switch.
//
// The widget's tab i shows sessions[i]'s widget. The active session is held
// by identity, so a drag never invalidates it; it is null while the active
// tab is being torn down and while no tab is open. Every change of the
// active session reaches the window as one call of `on_active_changed`
// (previous or null, new), made after the pointer moved, so a tab change
// started from inside the reaction sees the new session as active. After a
// close that leaves tabs the reaction runs once more for the current session
// with a null previous one (the removal may put another session at the same
// index without the widget noticing), so the reaction must make each
// connection at most once.
//
// The manager touches no pane, menu or toolbar and never destroys a session:
// a closed one is shut down and forgotten. `Session` offers widget(),
// shutdown(), is_dirty(), kind(), and what tab_title_for reads.
//
// Errors of a callback or of shutdown() reach the caller of the operation
// that ran them, also when they were raised inside the widget's
// currentChanged notification (they are carried past the toolkit, never
// through it). A reaction that fails on a switch the user made with the
// mouse has no caller: it is logged.
//
// GUI thread only; currentChanged is connected directly.
#include <QKeySequence>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/ui/main_window/tab_titles.hpp"

class QAction;
class QWidget;

namespace kelvara_ide::ui::main_window {

inline constexpr std::string_view BRAILLE_KIND = "braille";

// Object name of the window's tab widget.
inline constexpr const char* DOCUMENT_TABS_OBJECT_NAME = "DocumentTabs";

// Makes `tabs` the window's document tab widget: its object name, closable
// and movable tabs, document mode, and an accessible name and description
// in the active interface language.
void configure_document_tabs(QTabWidget* tabs);

// The bar of the window's document tabs. The toolkit's bar lays every tab
// out again, and measures each one, at every tab added to it and at every
// close button it places, so adding n tabs one by one costs n * n
// measurements. Between defer_layout and resume_layout (a batch of new
// tabs) it answers a fixed size for every tab and places no close buttons;
// resume_layout gives the new tabs their buttons and then measures and lays
// the tabs out once.
class DocumentTabBar : public QTabBar {
  public:
    explicit DocumentTabBar(QWidget* parent = nullptr);

    void defer_layout();
    void resume_layout();
    bool layout_deferred() const noexcept { return deferred_; }
    // How many times a tab has been measured (the work the deferral saves).
    std::size_t tabs_measured() const noexcept { return tabs_measured_; }
    // True while the bar handles a press or release of the mouse: a tab made
    // current then was picked with the pointer.
    bool handling_mouse() const noexcept { return mouse_events_ > 0; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void initStyleOption(QStyleOptionTab* option, int tab_index) const override;

  private:
    bool deferred_ = false;
    bool closable_when_resumed_ = false;
    mutable std::size_t tabs_measured_ = 0;
    int mouse_events_ = 0;
};

// A new tab widget whose bar is a DocumentTabBar, configured as above.
QTabWidget* make_document_tabs(QWidget* parent);

// What the user chose for a tab with unsaved changes.
enum class UnsavedChoice { save, discard, cancel };

// Asks, through the prompt service, whether to save `name`'s changes before
// its tab closes (an empty name: the untitled wording). Escape cancels.
UnsavedChoice ask_save_before_close(QWidget* parent, const QString& name);

namespace detail {
// Reports a reaction's failure that no caller can receive.
void log_unreachable_failure(std::exception_ptr failure);
}  // namespace detail

template <class Session>
class TabManager {
  public:
    using ActiveChangedCallback = std::function<void(Session* previous, Session* current)>;
    using DeactivateCallback = std::function<void(Session& closing)>;

    struct Options {
        Session* active = nullptr;
        ActiveChangedCallback on_active_changed;
    };
    struct AddOptions {
        bool activate = true;
    };
    struct BatchOptions {
        // False for a batch that spans turns of the event loop: the shown
        // tab goes on painting while the others are added.
        bool pause_updates = true;
    };

    // Stores the list, the widget, the active session and the reaction, and
    // listens to the widget's current-tab notification. Adds no tab and
    // calls nothing.
    TabManager(std::vector<Session*> sessions, QTabWidget* tab_widget, Options options)
        : sessions_(std::move(sessions)),
          tab_widget_(tab_widget),
          active_(options.active),
          on_active_changed_(std::move(options.on_active_changed)) {
        connection_ = QObject::connect(
            tab_widget_, &QTabWidget::currentChanged, tab_widget_,
            [this](int index) { current_changed_slot(index); }, Qt::DirectConnection);
    }
    ~TabManager() { QObject::disconnect(connection_); }
    TabManager(const TabManager&) = delete;
    TabManager& operator=(const TabManager&) = delete;

    // The live list of every tab's session in tab order; copy it before
    // closing tabs while iterating.
    const std::vector<Session*>& all_sessions() const noexcept { return sessions_; }

    // The braille sessions in tab order (a new list).
    std::vector<Session*> braille_sessions() const {
        std::vector<Session*> out;
        for (Session* session : sessions_) {
            if (std::string_view(session->kind()) == BRAILLE_KIND) out.push_back(session);
        }
        return out;
    }

    int count() const noexcept { return static_cast<int>(sessions_.size()); }

    // The tab index of an open session; a missing-key error otherwise.
    int index_of(const Session& session) const {
        const auto found = std::find(sessions_.begin(), sessions_.end(), &session);
        if (found == sessions_.end()) {
            throw kelvara::core::KeyError("the session is not open in a tab");
        }
        return static_cast<int>(found - sessions_.begin());
    }

    bool contains(const Session& session) const {
        return std::find(sessions_.begin(), sessions_.end(), &session) != sessions_.end();
    }

    // Null outside 0 <= index < count (no counting from the end).
    Session* session_at(int index) const {
        return in_range(index) ? sessions_[static_cast<std::size_t>(index)] : nullptr;
    }

    int current_index() const { return tab_widget_->currentIndex(); }

    // Follows a drag of the tab bar, which has already moved the tab.
    void move(int from_index, int to_index) {
        if (from_index == to_index || !in_range(from_index)) return;
        Session* moved = sessions_[static_cast<std::size_t>(from_index)];
        sessions_.erase(sessions_.begin() + from_index);
        const auto to = std::clamp(to_index, 0, count());
        sessions_.insert(sessions_.begin() + to, moved);
    }

    // The next or previous tab, wrapping around; nothing with fewer than two.
    void next() { step(1); }
    void previous() { step(-1); }

    void activate(const Session& session) {
        const int index = index_of(session);
        guarded([&] { tab_widget_->setCurrentIndex(index); });
    }
    void activate_index(int index) {
        guarded([&] { tab_widget_->setCurrentIndex(index); });
    }

    // A text that stays the same is not set again: each new text makes a
    // shown tab bar lay out every tab.
    void set_tab_title(int index, const QString& text, const QString& tooltip) {
        if (tab_widget_->tabText(index) != text) {
            // The tab widget would measure every tab for each new text; the
            // hidden bar of a batch only notes that it must lay out again,
            // and the tab widget follows when the bar shows.
            if (batch_hid_bar_) {
                tab_widget_->tabBar()->setTabText(index, text);
            } else {
                tab_widget_->setTabText(index, text);
            }
            name_page(tab_widget_->widget(index), text);
        }
        if (tab_widget_->tabToolTip(index) != tooltip) tab_widget_->setTabToolTip(index, tooltip);
    }

    // Many tabs added or retitled in one go (a project file of many
    // documents): until the matching end_batch the widget does not paint and
    // a shown tab bar is hidden, so neither it nor the tab widget measures
    // every tab at each added tab and each new title; the bar lays its tabs
    // out once when it shows again. A bar holding the keyboard focus stays
    // shown, so the focus does not move. Tabs added meanwhile have no text
    // until the owner sets their titles, before end_batch. Batches nest;
    // only the outermost counts.
    void begin_batch(BatchOptions options = {}) {
        if (batch_depth_++ > 0) return;
        QTabBar* bar = tab_widget_->tabBar();
        batch_hid_bar_ = bar->isVisible() && !bar->hasFocus();
        batch_paused_updates_ = options.pause_updates && tab_widget_->updatesEnabled();
        if (batch_paused_updates_) tab_widget_->setUpdatesEnabled(false);
        if (batch_hid_bar_) bar->hide();
        if (auto* deferring = dynamic_cast<DocumentTabBar*>(bar)) deferring->defer_layout();
    }
    void end_batch() {
        if (batch_depth_ == 0 || --batch_depth_ > 0) return;
        if (auto* deferring = dynamic_cast<DocumentTabBar*>(tab_widget_->tabBar())) {
            deferring->resume_layout();
        }
        if (std::exchange(batch_hid_bar_, false)) tab_widget_->tabBar()->show();
        if (std::exchange(batch_paused_updates_, false)) tab_widget_->setUpdatesEnabled(true);
    }
    bool in_batch() const noexcept { return batch_depth_ > 0; }
    QString tab_text(int index) const { return tab_widget_->tabText(index); }

    Session* active() const noexcept { return active_; }

    void clear_active() noexcept { active_ = nullptr; }

    // Runs the reaction for the session at `index` even when it is already
    // the active one (with a null previous session).
    void force_reactivate(int index) {
        active_ = nullptr;
        handle_current_changed(index);
    }

    // Appends a tab for a fully built session, titled among its siblings.
    // Inside a batch the tab starts without a text: each tab added to a
    // closable bar lays out every tab, and a text must be measured each
    // time. The batch's owner titles the tabs before it ends.
    void add(Session& session, AddOptions options = {}) {
        sessions_.push_back(&session);
        const QString title =
            in_batch() ? QString() : QString::fromStdString(tab_title_for(session, sessions_));
        int index = -1;
        guarded([&] { index = tab_widget_->addTab(session.widget(), title); });
        name_page(session.widget(), title);
        if (options.activate) guarded([&] { tab_widget_->setCurrentIndex(index); });
    }

    // Removes tab `index` and shuts its session down; the caller has dealt
    // with unsaved changes. `on_deactivate` runs only when the closing tab is
    // the active one, before its tab leaves the widget.
    void close_at(int index, const DeactivateCallback& on_deactivate) {
        if (!in_range(index)) return;
        Session* session = sessions_[static_cast<std::size_t>(index)];
        // The list shrinks first, so a notification fired by the removal
        // sees a list that matches the remaining tabs.
        sessions_.erase(sessions_.begin() + index);
        if (session == active_) {
            if (on_deactivate) {
                try {
                    on_deactivate(*session);
                } catch (...) {
                    // Nothing was closed: the tab stays listed, so list and
                    // widget keep matching.
                    sessions_.insert(sessions_.begin() + index, session);
                    throw;
                }
            }
            active_ = nullptr;
        }
        // Once its tab is gone the session is shut down even when the
        // reaction to the new current tab failed: no one could reach it to
        // stop its threads afterwards.
        std::exception_ptr reaction_failure;
        try {
            guarded([&] { tab_widget_->removeTab(index); });
        } catch (...) {
            reaction_failure = std::current_exception();
        }
        session->shutdown();
        if (reaction_failure) std::rethrow_exception(reaction_failure);
        if (!sessions_.empty()) {
            const int current = tab_widget_->currentIndex();
            if (in_range(current)) force_reactivate(current);
        }
    }

    // A tab's page carries its document's name, which a screen reader
    // speaks when the keyboard focus enters the page from another tab.
    static void name_page(QWidget* page, const QString& title) {
        if (page != nullptr) page->setAccessibleName(title);
    }

  private:
    bool in_range(int index) const noexcept { return index >= 0 && index < count(); }

    void handle_current_changed(int index) {
        if (!in_range(index)) return;
        Session* session = sessions_[static_cast<std::size_t>(index)];
        if (session == active_) return;
        Session* previous = active_;
        active_ = session;
        if (on_active_changed_) on_active_changed_(previous, session);
    }

    void step(int delta) {
        const int tabs = tab_widget_->count();
        if (tabs < 2) return;
        const int target = ((tab_widget_->currentIndex() + delta) % tabs + tabs) % tabs;
        guarded([&] { tab_widget_->setCurrentIndex(target); });
    }

    // The toolkit must never unwind through its own frames: a failure of
    // the reaction is caught in the slot and raised again here, once the
    // widget call has returned.
    void current_changed_slot(int index) noexcept {
        try {
            handle_current_changed(index);
        } catch (...) {
            if (widget_calls_ > 0) {
                if (!pending_failure_) pending_failure_ = std::current_exception();
            } else {
                detail::log_unreachable_failure(std::current_exception());
            }
        }
    }

    template <class Call>
    void guarded(Call&& call) {
        ++widget_calls_;
        call();
        --widget_calls_;
        if (widget_calls_ == 0 && pending_failure_) {
            std::exception_ptr failure = std::exchange(pending_failure_, nullptr);
            std::rethrow_exception(failure);
        }
    }

    std::vector<Session*> sessions_;
    QTabWidget* tab_widget_;
    Session* active_;
    ActiveChangedCallback on_active_changed_;
    QMetaObject::Connection connection_;
    int widget_calls_ = 0;
    std::exception_ptr pending_failure_;
    int batch_depth_ = 0;
    bool batch_hid_bar_ = false;
    bool batch_paused_updates_ = false;
};

// The window's hooks for closing a tab at the user's request.
template <class Session>
struct CloseRequestHooks {
    // Parent of the unsaved-changes question.
    QWidget* dialog_parent = nullptr;
    // Saves the session (Save, or Save As for an untitled one); false when
    // it was not saved (cancelled or failed and reported), which keeps the
    // tab open.
    std::function<bool(Session&)> save;
    // The window's unwiring of the closing active tab.
    typename TabManager<Session>::DeactivateCallback on_deactivate;
    // Opens a fresh untitled tab once the last one has closed.
    std::function<void()> open_untitled;
};

// Closes tab `index` as the user asked: a tab with unsaved changes is made
// current first, so the user sees which document is meant, and the user
// chooses to save, discard or keep it open. Afterwards the tab that was
// active before comes back when it is still open, and a fresh untitled tab
// replaces the last one. True when the tab closed.
template <class Session>
bool request_close(TabManager<Session>& tabs, int index, const CloseRequestHooks<Session>& hooks) {
    Session* session = tabs.session_at(index);
    if (session == nullptr) return false;
    Session* previous = tabs.active();
    const auto restore_previous = [&] {
        if (previous != nullptr && previous != session && tabs.contains(*previous)) {
            tabs.activate(*previous);
        }
    };
    if (session->is_dirty()) {
        tabs.activate_index(index);
        const QString name =
            session->current_path()
                ? QString::fromStdString(tab_title_for(*session, tabs.all_sessions()))
                : QString();
        switch (ask_save_before_close(hooks.dialog_parent, name)) {
            case UnsavedChoice::cancel:
                restore_previous();
                return false;
            case UnsavedChoice::save:
                if (!hooks.save || !hooks.save(*session)) {
                    restore_previous();
                    return false;
                }
                break;
            case UnsavedChoice::discard:
                break;
        }
    }
    tabs.close_at(tabs.index_of(*session), hooks.on_deactivate);
    if (tabs.count() == 0) {
        if (hooks.open_untitled) hooks.open_untitled();
    } else {
        restore_previous();
    }
    return true;
}

}  // namespace kelvara_ide::ui::main_window
