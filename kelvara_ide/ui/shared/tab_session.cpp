#include "kelvara_ide/ui/shared/tab_session.hpp"

namespace kelvara_ide::ui::main_window {

DocumentSignals::DocumentSignals(QObject* parent) : QObject(parent) {}

DocumentSignals::~DocumentSignals() = default;

TabSession::~TabSession() = default;

}  // namespace kelvara_ide::ui::main_window
