#include "kelvara_ide/ui/widgets/widgets.hpp"

#include <QLayout>
#include <QVBoxLayout>

namespace kelvara_ide::ui::widgets {

LabeledPane::LabeledPane(const QString& label_text, QWidget* content, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label_text, this)), content_(content) {
    label_->setBuddy(content_);
    setFocusProxy(content_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(label_);
    layout->addWidget(content_);
}

void LabeledPane::setFocus() { content_->setFocus(); }

void LabeledPane::setFocus(Qt::FocusReason reason) { content_->setFocus(reason); }

void LabeledPane::set_label_text(const QString& text) { label_->setText(text); }

void discard_layout(QWidget& owner) {
    QLayout* old = owner.layout();
    if (old == nullptr) return;
    while (QLayoutItem* item = old->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // A widget accepts a new top-level layout only once the old one is gone;
    // a throw-away widget takes it and disposes of it.
    QWidget().setLayout(old);
}

}  // namespace kelvara_ide::ui::widgets
