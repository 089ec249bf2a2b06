#include "kelvara_ide/ui/widgets/widgets.hpp"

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

}  // namespace kelvara_ide::ui::widgets
