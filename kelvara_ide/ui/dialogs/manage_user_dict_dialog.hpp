#pragma once
// The personal-dictionary manager: the dictionary's words with their
// reading and division, Edit, Remove selected and Close. It is live: every
// removal or edit calls back at once and there is nothing to apply or
// cancel. An edit calls back only for the half that changed, and a half its
// callback refuses keeps its old value in the row. Keyboard: Enter on a row
// edits it, Delete removes it, and each outcome is announced.
//
// GUI thread only.
#include <QDialog>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara_ide/domain/user_dict.hpp"

class QLabel;
class QListWidget;
class QPushButton;

namespace kelvara_ide::ui::dialogs {

struct ManageUserDictOptions {
    std::vector<std::pair<std::string, domain::user_dict::DictEntry>> entries;
    // Each returns whether the dictionary took the change.
    std::function<bool(const std::string& surface)> on_remove;
    std::function<bool(const std::string& surface, const std::string& reading)> on_set_reading;
    std::function<bool(const std::string& surface, const std::vector<std::string>& pieces)>
        on_set_segments;
};

class ManageUserDictDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ManageUserDictDialog(ManageUserDictOptions options, QWidget* parent = nullptr);
    ~ManageUserDictDialog() override;
    ManageUserDictDialog(const ManageUserDictDialog&) = delete;
    ManageUserDictDialog& operator=(const ManageUserDictDialog&) = delete;

    // The rows as shown, in order.
    const std::vector<std::pair<std::string, domain::user_dict::DictEntry>>& rows() const {
        return options_.entries;
    }
    QListWidget* list() const { return list_; }

    // Removes the selected row through the callback.
    void remove_selected();
    // Applies an edit of row `row`: calls back for each half that differs.
    void edit_row(int row, const std::string& reading, const std::vector<std::string>& pieces);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refill();
    void edit_selected();

    ManageUserDictOptions options_;
    QLabel* caption_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
