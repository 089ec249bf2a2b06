#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "kelvara_ide/ui/widgets/widgets.hpp"

namespace {

using namespace kelvara_ide::ui::widgets;

// A receiver with a member slot that counts its calls.
class Counter : public QObject {
  public:
    void hit() { ++hits; }
    void other() { ++others; }
    int hits = 0;
    int others = 0;
};

TEST(ConnectUnique, SecondConnectionOfTheSamePairAddsNothing) {
    QPushButton button;
    Counter counter;
    connect_unique(&button, &QPushButton::clicked, &counter, &Counter::hit);
    connect_unique(&button, &QPushButton::clicked, &counter, &Counter::hit);
    connect_unique(&button, &QPushButton::clicked, &counter, &Counter::other);
    button.click();
    EXPECT_EQ(counter.hits, 1);
    EXPECT_EQ(counter.others, 1);
}

TEST(ConnectUnique, RewiringOnEveryActivationStillRunsOnce) {
    QPushButton button;
    Counter counter;
    for (int activation = 0; activation < 5; ++activation) {
        connect_unique(&button, &QPushButton::clicked, &counter, &Counter::hit);
    }
    button.click();
    button.click();
    EXPECT_EQ(counter.hits, 2);
}

// Records the reason of each focus-in.
class FocusProbe : public QPlainTextEdit {
  public:
    Qt::FocusReason last_reason = Qt::NoFocusReason;
    int focus_ins = 0;

  protected:
    void focusInEvent(QFocusEvent* event) override {
        last_reason = event->reason();
        ++focus_ins;
        QPlainTextEdit::focusInEvent(event);
    }
};

class LabeledPaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        content = new FocusProbe();
        pane = new LabeledPane("Source", content, &window);
        other = new QPushButton("other", &window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(pane);
        layout->addWidget(other);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    bool window_active() const { return QApplication::activeWindow() == &window; }

    QWidget window;
    FocusProbe* content = nullptr;
    LabeledPane* pane = nullptr;
    QPushButton* other = nullptr;
};

TEST_F(LabeledPaneTest, LabelAboveContentWithTheBuddyAndTheLayout) {
    EXPECT_EQ(pane->label()->text(), "Source");
    EXPECT_EQ(pane->label()->parentWidget(), pane);
    EXPECT_EQ(pane->label()->buddy(), content);
    EXPECT_EQ(pane->content(), content);
    EXPECT_EQ(content->parentWidget(), pane);
    auto* layout = qobject_cast<QVBoxLayout*>(pane->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(2, 2, 2, 2));
    EXPECT_EQ(layout->spacing(), 2);
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(0)->widget(), pane->label());
    EXPECT_EQ(layout->itemAt(1)->widget(), content);
    EXPECT_EQ(layout->stretch(0), 0);
    EXPECT_EQ(layout->stretch(1), 0);
    EXPECT_EQ(pane->focusPolicy(), Qt::NoFocus);
}

TEST_F(LabeledPaneTest, FocusRequestsLandOnTheContentWithTheirReason) {
    if (!window_active()) GTEST_SKIP() << "no window activation here";
    other->setFocus();
    pane->setFocus(Qt::ShortcutFocusReason);
    EXPECT_EQ(QApplication::focusWidget(), content);
    EXPECT_EQ(content->last_reason, Qt::ShortcutFocusReason);

    // Held only as a plain widget, the request still lands on the content.
    other->setFocus();
    static_cast<QWidget*>(pane)->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(QApplication::focusWidget(), content);
    EXPECT_EQ(content->last_reason, Qt::TabFocusReason);

    other->setFocus();
    pane->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), content);
    EXPECT_EQ(content->last_reason, Qt::OtherFocusReason);
}

TEST_F(LabeledPaneTest, NewCaptionKeepsTheBuddy) {
    pane->set_label_text("源文");
    EXPECT_EQ(pane->label()->text(), "源文");
    EXPECT_EQ(pane->label()->buddy(), content);
}

}  // namespace
