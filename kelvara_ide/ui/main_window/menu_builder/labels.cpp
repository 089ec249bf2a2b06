#include "kelvara_ide/ui/main_window/menu_builder/labels.hpp"

#include <span>
#include <stdexcept>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara_ide::ui::main_window::labels {

const ActionKeys& keys_of(ActionMember member) {
    for (const std::span<const ActionKeys> table :
         {std::span<const ActionKeys>(FILE_ACTIONS), std::span<const ActionKeys>(EDIT_ACTIONS),
          std::span<const ActionKeys>(REGION_ACTIONS),
          std::span<const ActionKeys>(NAVIGATE_ACTIONS),
          std::span<const ActionKeys>(TOOLS_ACTIONS)}) {
        for (const ActionKeys& keys : table) {
            if (keys.member == member) return keys;
        }
    }
    throw kelvara::core::AssertionFailure("an action member without label keys");
}

const char* title_of(MenuMember member) {
    for (const std::span<const MenuKeys> table :
         {std::span<const MenuKeys>(TOP_MENUS), std::span<const MenuKeys>(LAYOUT_SUBMENUS)}) {
        for (const MenuKeys& keys : table) {
            if (keys.member == member) return keys.title_key;
        }
    }
    throw kelvara::core::AssertionFailure("a menu member without a title key");
}

}  // namespace kelvara_ide::ui::main_window::labels
