#pragma once
// Records the accessibility events the studio's helpers raise (announcements,
// table resets), also where no screen reader listens, as on the offscreen
// platform. One capture at a time; it stops when it goes out of scope.
#include <QAccessible>
#include <QObject>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <vector>

#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_test {

struct SeenEvent {
    QAccessible::Event type;
    QObject* object;
    // For an announcement, what the screen reader speaks; null otherwise.
    QString text;
    bool assertive = false;
    // For a table-model change, its kind; -1 otherwise.
    int model_change = -1;

    bool is_announcement() const { return !text.isNull(); }
    // The window the event was raised for.
    QWidget* window() const {
        for (QObject* item = object; item != nullptr; item = item->parent()) {
            if (auto* widget = qobject_cast<QWidget*>(item)) return widget->window();
        }
        return nullptr;
    }
};

class AccessibilityCapture {
  public:
    AccessibilityCapture() {
        current() = this;
        previous_ = kelvara_ide::ui::widgets::set_accessibility_observer(&record);
    }
    ~AccessibilityCapture() {
        kelvara_ide::ui::widgets::set_accessibility_observer(previous_);
        current() = nullptr;
    }
    AccessibilityCapture(const AccessibilityCapture&) = delete;
    AccessibilityCapture& operator=(const AccessibilityCapture&) = delete;

    const std::vector<SeenEvent>& events() const { return events_; }
    std::vector<SeenEvent> announcements() const {
        std::vector<SeenEvent> out;
        for (const SeenEvent& event : events_) {
            if (event.is_announcement()) out.push_back(event);
        }
        return out;
    }
    void clear() { events_.clear(); }

  private:
    static AccessibilityCapture*& current() {
        static AccessibilityCapture* capture = nullptr;
        return capture;
    }

    // On Qt 6.8 and later an announcement is the announcement event itself;
    // before, the window's live region (a notification whose name is the
    // message) reported as shown, its politeness in a property.
    static void record(QAccessibleEvent* event) {
        if (current() == nullptr) return;
        SeenEvent entry{event->type(), event->object(), QString()};
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        if (event->type() == QAccessible::Announcement) {
            auto* announcement = static_cast<QAccessibleAnnouncementEvent*>(event);
            entry.text = announcement->message();
            entry.assertive =
                announcement->politeness() == QAccessible::AnnouncementPoliteness::Assertive;
        }
#else
        if (event->object() != nullptr &&
            event->object()->objectName() ==
                QLatin1String(kelvara_ide::ui::widgets::ANNOUNCER_OBJECT_NAME) &&
            event->type() == QAccessible::ObjectShow) {
            entry.text = event->accessibleInterface()->text(QAccessible::Name);
            if (entry.text.isNull()) entry.text = QString("");
            entry.assertive = event->object()->property("kelvara_assertive").toBool();
        }
#endif
        if (event->type() == QAccessible::TableModelChanged) {
            entry.model_change =
                static_cast<QAccessibleTableModelChangeEvent*>(event)->modelChangeType();
        }
        current()->events_.push_back(entry);
    }

    std::vector<SeenEvent> events_;
    kelvara_ide::ui::widgets::AccessibilityObserver previous_ = nullptr;
};

}  // namespace kelvara_test
