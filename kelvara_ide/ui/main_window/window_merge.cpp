// Merging tabs.
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"

namespace kelvara_ide::ui::main_window {

void MainWindow::on_merge_tabs_triggered() {}

}  // namespace kelvara_ide::ui::main_window
