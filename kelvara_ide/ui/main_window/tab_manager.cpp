#include "kelvara_ide/ui/main_window/tab_manager.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QSize>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>
#include <exception>
#include <utility>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

Q_LOGGING_CATEGORY(tab_manager_log, "kelvara_ide.ui.main_window.tab_manager")

using i18n::qtr;

}  // namespace

namespace detail {

void log_unreachable_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        qCCritical(tab_manager_log) << "tab change failed:" << error.what();
    } catch (...) {
        qCCritical(tab_manager_log) << "tab change failed with an unknown error";
    }
}

}  // namespace detail

void configure_document_tabs(QTabWidget* tabs) {
    tabs->setObjectName(QString::fromLatin1(DOCUMENT_TABS_OBJECT_NAME));
    tabs->setTabsClosable(true);
    tabs->setMovable(true);
    tabs->setDocumentMode(true);
    // The interface tables carry no text of their own for the tab strip;
    // "Documents" names it, and the tab commands' key hints describe it.
    const QString name = qtr("dialog.open.filter.documents");
    const QString keys = qtr("shortcut.next_tab.tip") + QStringLiteral("; ") +
                         qtr("shortcut.prev_tab.tip") + QStringLiteral("; ") +
                         qtr("shortcut.close.tip");
    tabs->setAccessibleName(name);
    tabs->setAccessibleDescription(keys);
    // The bar is what takes keyboard focus.
    tabs->tabBar()->setAccessibleName(name);
    tabs->tabBar()->setAccessibleDescription(keys);
}

namespace {

// What a deferred bar answers for every tab: any size will do, since
// nothing is painted or hit-tested until the real layout.
constexpr QSize DEFERRED_TAB_SIZE{100, 24};

// Its widget is protected: the subclass sets it.
class DocumentTabWidget : public QTabWidget {
  public:
    explicit DocumentTabWidget(QWidget* parent) : QTabWidget(parent) {
        setTabBar(new DocumentTabBar(this));
    }
};

}  // namespace

DocumentTabBar::DocumentTabBar(QWidget* parent) : QTabBar(parent) {}

void DocumentTabBar::defer_layout() {
    if (deferred_) return;
    deferred_ = true;
    // A close button on every tab would be placed again at each new tab.
    closable_when_resumed_ = tabsClosable();
    if (closable_when_resumed_) setTabsClosable(false);
}

void DocumentTabBar::resume_layout() {
    if (!deferred_) return;
    // Each button placed lays the tabs out again: still at the fixed size.
    if (closable_when_resumed_) setTabsClosable(true);
    deferred_ = false;
    // The same mode again: the bar lays out now when shown, else once it
    // shows, with every tab measured once.
    setElideMode(elideMode());
}

void DocumentTabBar::mousePressEvent(QMouseEvent* event) {
    ++mouse_events_;
    const auto done = qScopeGuard([this] { --mouse_events_; });
    QTabBar::mousePressEvent(event);
}

void DocumentTabBar::mouseReleaseEvent(QMouseEvent* event) {
    ++mouse_events_;
    const auto done = qScopeGuard([this] { --mouse_events_; });
    QTabBar::mouseReleaseEvent(event);
}

QSize DocumentTabBar::tabSizeHint(int index) const {
    if (deferred_) return DEFERRED_TAB_SIZE;
    ++tabs_measured_;
    return QTabBar::tabSizeHint(index);
}

QSize DocumentTabBar::minimumTabSizeHint(int index) const {
    if (deferred_) return DEFERRED_TAB_SIZE;
    return QTabBar::minimumTabSizeHint(index);
}

void DocumentTabBar::initStyleOption(QStyleOptionTab* option, int tab_index) const {
    if (!deferred_) {
        QTabBar::initStyleOption(option, tab_index);
        return;
    }
    // Only what placing a button reads; the text is left out, since eliding
    // it to its tab is most of the cost.
    option->initFrom(this);
    option->rect = tabRect(tab_index);
    option->shape = shape();
    option->documentMode = documentMode();
}

QTabWidget* make_document_tabs(QWidget* parent) {
    auto* tabs = new DocumentTabWidget(parent);
    configure_document_tabs(tabs);
    return tabs;
}

UnsavedChoice ask_save_before_close(QWidget* parent, const QString& name) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(qtr("dialog.unsaved.title"));
    box->setText(name.isEmpty() ? qtr("dialog.unsaved.body_untitled")
                                : qtr("dialog.unsaved.body", {{"name", name.toStdString()}}));
    box->setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box->button(QMessageBox::Save)->setText(qtr("dialog.unsaved.save_btn"));
    box->button(QMessageBox::Discard)->setText(qtr("dialog.unsaved.discard_btn"));
    box->button(QMessageBox::Cancel)->setText(qtr("dialog.unsaved.cancel_btn"));
    box->setDefaultButton(QMessageBox::Save);
    box->setEscapeButton(QMessageBox::Cancel);
    switch (dialogs::run_modal(box)) {
        case QMessageBox::Save:
            return UnsavedChoice::save;
        case QMessageBox::Discard:
            return UnsavedChoice::discard;
        default:
            return UnsavedChoice::cancel;
    }
}

}  // namespace kelvara_ide::ui::main_window
