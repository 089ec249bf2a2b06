#pragma once
// Where downloadable analysis models live: models/<name>/ beside the program
// (the working folder in a development run), or kelvara/models/<name>/ under
// the per-user data folder when that folder cannot be written. A folder is
// usable only when a file can really be created in it.
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "kelvara/api/export.hpp"

namespace kelvara::core::models {

// The usable models folder, created with its parents. Throws
// ConfigurationError when neither candidate can hold a file.
KELVARA_API std::filesystem::path get_models_root();

// The usable folder for model `name` (one safe file-name component), created
// with its parents. Throws ConfigurationError for a bad name (before touching
// any folder) or when neither candidate can hold a file.
KELVARA_API std::filesystem::path get_model_dir(std::string_view name);

// The candidate pair (portable, per-user), in order of preference; computed
// afresh from the environment on every call.
KELVARA_API std::pair<std::filesystem::path, std::filesystem::path> candidate_roots();

// Whether this is a packaged (standalone) build: the build carries the
// packaged marker, or the host process declared itself packaged.
KELVARA_API bool is_frozen();

// For hosts: a packaged application declares itself once at start.
KELVARA_API void set_packaged_application(bool packaged);

// The folder holding the running engine library. `override` replaces it
// (tests, and build trees where the library is not beside the program);
// absent restores the library's own location.
KELVARA_API std::filesystem::path program_folder();
KELVARA_API void set_program_folder_override(std::optional<std::filesystem::path> folder);

}  // namespace kelvara::core::models
