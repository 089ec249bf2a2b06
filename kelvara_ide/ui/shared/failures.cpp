#include "kelvara_ide/ui/shared/failures.hpp"

#include <filesystem>
#include <ios>
#include <nlohmann/json.hpp>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/domain/project.hpp"

namespace kelvara_ide::ui {

namespace {

namespace kc = kelvara::core;

template <class Kind>
bool is(const std::exception& error) noexcept {
    return dynamic_cast<const Kind*>(&error) != nullptr;
}

}  // namespace

FailureKind classify_failure(const std::exception& error) noexcept {
    // Defects first: nothing below may pass one off as a fault of the file.
    if (kc::is_programming_error(error)) return FailureKind::internal;
    if (is<kc::MissingExtraError>(error)) return FailureKind::missing_component;

    // A newer schema is no damage: said before the value kinds it belongs to.
    if (is<domain::project::ProjectSchemaTooNewError>(error)) return FailureKind::newer_version;

    // The file was not reached, or was refused before its contents counted.
    // The size refusals come before the value kinds: a file too large to
    // take on is not a damaged one.
    if (is<kelvara::input::InputTooLargeError>(error) || is<kc::FileTooLargeError>(error) ||
        is<domain::project::ProjectFileTooLargeError>(error) || is<kc::OSError>(error) ||
        is<std::filesystem::filesystem_error>(error) || is<std::ios_base::failure>(error) ||
        is<core::LookupError>(error) || is<kc::UnknownAdapterError>(error) ||
        is<kc::NotImplementedError>(error) || is<kc::ImportError>(error)) {
        return FailureKind::open;
    }

    // The braille could not be made from what was read.
    if (is<kc::ConfigurationError>(error) || is<kc::StrictModeError>(error) ||
        is<kc::BackendContractError>(error) || is<kc::FrontendContractError>(error) ||
        is<kc::IncompatibleRendererError>(error) || is<kc::IncompatibleDependencyError>(error) ||
        is<kc::ModelNotInstalledError>(error)) {
        return FailureKind::translate;
    }

    // The contents are damaged or malformed. Invalid values, wrong types and
    // missing keys raised while a file is read are faults of its contents.
    if (is<kc::ParseError>(error) || is<kc::DataCorruptError>(error) ||
        is<kc::XmlParseError>(error) || is<domain::project::ProjectFormatError>(error) ||
        is<nlohmann::json::exception>(error) || is<kc::EndOfDataError>(error) ||
        is<kc::ValueError>(error) || is<kc::TypeError>(error) || is<kc::KeyError>(error) ||
        is<kc::IndexError>(error)) {
        return FailureKind::read;
    }

    // Any other kind of the engine or the studio is a failure it foresaw.
    if (is<kc::Error>(error)) return FailureKind::open;
    return FailureKind::internal;
}

FailureKind classify_failure(const std::exception_ptr& error) noexcept {
    if (!error) return FailureKind::internal;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return classify_failure(caught);
    } catch (...) {
        return FailureKind::internal;
    }
}

std::string failure_reason(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string missing_component_of(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const kc::MissingExtraError& caught) {
        return caught.extra();
    } catch (...) {
        return {};
    }
}

FailureKeys open_failure_keys(FailureKind kind) noexcept {
    switch (kind) {
        case FailureKind::open:
            return {"dialog.error.open_failed.title", "dialog.error.open_failed.body",
                    "status.open_failed"};
        case FailureKind::read:
            return {"dialog.error.read_failed.title", "dialog.error.read_failed.body",
                    "status.read_failed"};
        case FailureKind::newer_version:
            return {"dialog.error.newer_version.title", "dialog.error.newer_version.body",
                    "status.newer_version"};
        case FailureKind::translate:
            return {"dialog.error.translate_failed.title", "dialog.error.translate_failed.body",
                    "status.translate_failed"};
        case FailureKind::missing_component:
            return {"dialog.error.open_failed.title", "dialog.error.open_needs_extra.body",
                    "status.open_needs_extra"};
        case FailureKind::internal:
            break;
    }
    return {"dialog.error.internal.title", "dialog.error.internal.body", "status.internal_error"};
}

}  // namespace kelvara_ide::ui
