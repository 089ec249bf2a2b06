#pragma once
// The engine's exception family, rooted at KelvaraError, and the named
// groups of error kinds that callers catch together.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/warning.hpp"

namespace kelvara::core {

class KELVARA_API KelvaraError : public virtual Error {
  public:
    explicit KelvaraError(std::string message) : Error(std::move(message)) {}

  protected:
    KelvaraError() : Error(std::string()) {}
};

#define KELVARA_ENGINE_ERROR(Name)                                        \
    class KELVARA_API Name : public KelvaraError {                        \
      public:                                                             \
        explicit Name(std::string message) : Error(std::move(message)) {} \
    }

KELVARA_ENGINE_ERROR(ParseError);
KELVARA_ENGINE_ERROR(BackendContractError);
KELVARA_ENGINE_ERROR(FrontendContractError);
#undef KELVARA_ENGINE_ERROR

// A malformed profile or table; also an invalid-value error.
class KELVARA_API ConfigurationError : public KelvaraError, public ValueError {
  public:
    explicit ConfigurationError(std::string message) : Error(std::move(message)) {}
};

// An unknown adapter name; also a missing-key error.
class KELVARA_API UnknownAdapterError : public KelvaraError, public KeyError {
  public:
    explicit UnknownAdapterError(std::string message) : Error(std::move(message)) {}
};

// A warning promoted by strict mode: "[CODE] message".
class KELVARA_API StrictModeError : public KelvaraError {
  public:
    explicit StrictModeError(Warning warning);
    const Warning& warning() const noexcept { return warning_; }

  private:
    Warning warning_;
};

// The name messages give the optional components of the engine as a group.
inline constexpr std::string_view INSTALLER = "kelvara-components";

// An optional component by its extra name: what a build without it lacks,
// and the Debian package that supplies it (empty when none does: then only
// another build of the engine has it).
struct KELVARA_API OptionalComponent {
    std::string_view extra;
    std::string_view lacks;
    std::string_view debian_package;
};
// The known components; nullptr for another name.
KELVARA_API const OptionalComponent* optional_component(std::string_view extra) noexcept;

// How to get an extra: "apt install PACKAGE" when a Debian package supplies
// it, else "a Kelvara build that includes {what it lacks}".
KELVARA_API std::string install_extra_command(const std::string& extra);
KELVARA_API std::string install_requirement_command(const std::string& requirement);

class KELVARA_API MissingExtraError : public KelvaraError {
  public:
    MissingExtraError(std::string adapter, std::string extra, std::string hint = {},
                      std::optional<std::string> missing_module = std::nullopt);
    const std::string& adapter() const noexcept { return adapter_; }
    const std::string& extra() const noexcept { return extra_; }
    const std::optional<std::string>& missing_module() const noexcept { return missing_module_; }

  private:
    std::string adapter_;
    std::string extra_;
    std::optional<std::string> missing_module_;
};

struct KELVARA_API IncompatibleDependencyDetails {
    std::string dependency;
    std::string installed;
    std::string requirement;
    std::string reason;
};

class KELVARA_API IncompatibleDependencyError : public KelvaraError {
  public:
    IncompatibleDependencyError(std::string adapter, IncompatibleDependencyDetails details);
    const std::string& adapter() const noexcept { return adapter_; }
    const std::string& dependency() const noexcept { return dependency_; }
    const std::string& installed() const noexcept { return installed_; }
    const std::string& requirement() const noexcept { return requirement_; }

  private:
    std::string adapter_;
    std::string dependency_;
    std::string installed_;
    std::string requirement_;
};

class KELVARA_API IncompatibleRendererError : public KelvaraError {
  public:
    IncompatibleRendererError(std::string renderer_name, std::string consumes,
                              std::string expected);
    const std::string& renderer_name() const noexcept { return renderer_name_; }
    const std::string& consumes() const noexcept { return consumes_; }
    const std::string& expected() const noexcept { return expected_; }

  private:
    std::string renderer_name_;
    std::string consumes_;
    std::string expected_;
};

class KELVARA_API ModelNotInstalledError : public KelvaraError {
  public:
    ModelNotInstalledError(std::string model_id, std::filesystem::path install_dir);
    const std::string& model_id() const noexcept { return model_id_; }
    const std::filesystem::path& install_dir() const noexcept { return install_dir_; }

  private:
    std::string model_id_;
    std::filesystem::path install_dir_;
};

// The three groups of error kinds (PROGRAMMING_ERRORS,
// CANDIDATE_UNAVAILABLE_ERRORS, UNREADABLE_ZIP_MEMBER_ERRORS), as tests.
KELVARA_API bool is_candidate_unavailable(const std::exception& error) noexcept;
KELVARA_API bool is_unreadable_zip_member_error(const std::exception& error) noexcept;
// is_programming_error and is_program_defect are declared in builtin_errors.hpp.

}  // namespace kelvara::core
