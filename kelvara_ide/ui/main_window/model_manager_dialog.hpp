#pragma once
// The manager of downloadable analysis models. This build's registry offers
// none, so the dialog says so and offers Close.
//
// GUI thread only.
#include <QDialog>

namespace kelvara_ide::ui::main_window {

class ModelManagerDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ModelManagerDialog(QWidget* parent = nullptr);
};

}  // namespace kelvara_ide::ui::main_window
