#pragma once
// Turns a configured name (a profile, tactile profile or model name) into a
// file path safely: the name must be one plain file-name component on every
// platform (Windows rules apply everywhere, so a name that is safe here is
// safe on every machine a profile is shared with).
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvara::core {

// `name` unchanged when it is one safe file-name component; otherwise throws
// ConfigurationError "<kind> name must ...: <name in quotes>".
std::string validate_resource_component(std::string_view name, std::string_view kind);

// `directory` / (`name` + `suffix`) after validating `name`. Does not touch
// the file system.
std::filesystem::path resolve_named_resource(const std::filesystem::path& directory,
                                             std::string_view name, std::string_view kind,
                                             std::string_view suffix = ".json");

}  // namespace kelvara::core
