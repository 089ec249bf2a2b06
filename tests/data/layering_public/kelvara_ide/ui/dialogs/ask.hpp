// A dialog that reaches back into the panes: a cycle between two ui folders.
#include "kelvara_ide/ui/panes/pane.hpp"
