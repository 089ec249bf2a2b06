// A pane that opens a dialog.
#include "kelvara_ide/ui/dialogs/ask.hpp"
