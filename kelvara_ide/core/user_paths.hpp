#pragma once
// Small path helpers shared by the studio's domain and storage code: the
// user's home folder, "~" expansion, and the final component of a path as a
// person reads it (trailing separators and "." components do not count).
#include <optional>
#include <string>
#include <string_view>

namespace kelvara_ide::core {

// $HOME when set and not empty, else the password database's entry of the
// current user; absent when neither is known.
std::optional<std::string> home_folder();

// `path` with a leading "~" (alone, or followed by a separator) replaced by
// the home folder. Any other text, and any text when the home folder is
// unknown, comes back unchanged. "~user" forms are not expanded.
std::string expand_user(std::string_view path);

// The last component of `path`: what follows its last separator once
// trailing separators and "." components are dropped. Empty for "", ".",
// "/" and the like; ".." stays "..". Under _WIN32 the backslash separates
// as well, and a drive prefix ("C:") is not part of the component.
std::string_view final_component(std::string_view path);

// The suffix of a final component: from its last "." on, unless that dot is
// the component's first or last character (then empty). "a.b.c" -> ".c",
// ".kvr" -> "", "notes." -> "".
std::string_view suffix_of(std::string_view component);

// The component without suffix_of(component).
std::string_view stem_of(std::string_view component);

}  // namespace kelvara_ide::core
