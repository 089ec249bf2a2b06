#pragma once
// The labelled pane container and the at-most-once signal connection.
#include <QLabel>
#include <QObject>
#include <QWidget>
#include <type_traits>

namespace kelvara_ide::ui::widgets {

// Connects `signal` of `sender` to the member function `slot` of `receiver`
// unless that very connection exists already: pane signals are wired again
// on every tab activation, and one gesture must run its handler once.
// Uniqueness is the toolkit's, keyed by sender, signal, receiver and member;
// a refused connection is ignored without a word. Only a member function of
// a QObject receiver can be unique, so nothing else compiles.
template <class Sender, class Signal, class Receiver, class Slot>
void connect_unique(const Sender* sender, Signal signal, const Receiver* receiver, Slot slot) {
    static_assert(std::is_member_function_pointer_v<Slot>,
                  "connect_unique needs a member function of the receiver");
    static_assert(std::is_base_of_v<QObject, Receiver>, "the receiver must be a QObject");
    static_cast<void>(QObject::connect(sender, signal, receiver, slot, Qt::UniqueConnection));
}

// A caption above one pane. The caption's buddy is the pane for the pane's
// whole life, so the screen reader names the pane by it; a request to focus
// the container lands on the pane with the caller's reason (the pane is the
// container's focus proxy, and setFocus forwards as well). The container
// itself never takes focus.
class LabeledPane : public QWidget {
    Q_OBJECT

  public:
    LabeledPane(const QString& label_text, QWidget* content, QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    QWidget* content() const { return content_; }

    // Focus goes to the content, never to the container.
    void setFocus();
    void setFocus(Qt::FocusReason reason);

    // New caption text (the language changed); the buddy stays.
    void set_label_text(const QString& text);

  private:
    QLabel* label_;
    QWidget* content_;
};

// Takes `owner`'s layout and widgets away so a new layout can be set: each
// widget is hidden at once and deleted on the return to the event loop (a
// click handler of that very widget may still be on the stack).
void discard_layout(QWidget& owner);

}  // namespace kelvara_ide::ui::widgets
