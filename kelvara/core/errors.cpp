#include "kelvara/core/errors.hpp"

#include <stdexcept>

namespace kelvara::core {

bool is_programming_error(const std::exception& error) noexcept {
    return dynamic_cast<const ProgrammingError*>(&error) != nullptr ||
           dynamic_cast<const std::logic_error*>(&error) != nullptr;
}

bool is_program_defect(const std::exception& error) noexcept {
    return is_programming_error(error) || dynamic_cast<const Error*>(&error) == nullptr;
}

StrictModeError::StrictModeError(Warning warning)
    : Error("[" + warning.code + "] " + warning.message), warning_(std::move(warning)) {}

namespace {

// Data files and engines the engine reads from Debian packages, and the
// engines this build does not carry.
constexpr OptionalComponent COMPONENTS[] = {
    {"jieba", "the jieba dictionary data", "python3-jieba"},
    {"pypinyin", "the pinyin dictionary (built from the Unihan readings)", "unicode-data"},
    {"fugashi", "the UniDic dictionary of MeCab", "unidic-mecab"},
    {"janome", "the IPA dictionary of MeCab", "mecab-ipadic-utf8"},
    {"sudachi", "the Sudachi analyzer", ""},
    {"g2pm", "the g2pM pinyin model", ""},
    {"g2pw", "the g2pW pinyin model", ""},
    {"hanlp", "the HanLP analyzer", ""},
    {"thulac", "the THULAC analyzer", ""},
    {"docx", "the Word document reader", ""},
    {"music", "the music braille translator", ""},
    {"midi", "the MIDI reader", ""},
    {"abc", "the ABC notation reader", ""},
    {"tactile", "the tactile graphics renderers", ""},
};

std::string lacks_of(const std::string& extra) {
    if (const auto* component = optional_component(extra)) return std::string(component->lacks);
    return "the optional component '" + extra + "'";
}

}  // namespace

const OptionalComponent* optional_component(std::string_view extra) noexcept {
    for (const auto& component : COMPONENTS) {
        if (component.extra == extra) return &component;
    }
    return nullptr;
}

std::string install_extra_command(const std::string& extra) {
    const auto* component = optional_component(extra);
    if (component && !component->debian_package.empty()) {
        return "apt install " + std::string(component->debian_package);
    }
    return "a Kelvara build that includes " + lacks_of(extra);
}

std::string install_requirement_command(const std::string& requirement) {
    return std::string(INSTALLER) + " install \"" + requirement + "\"";
}

namespace {
std::string missing_extra_message(const std::string& adapter, const std::string& extra,
                                  const std::string& hint,
                                  const std::optional<std::string>& missing_module) {
    std::string msg =
        "adapter '" + adapter + "' requires optional dependency group '" + extra + "'. ";
    const auto* component = optional_component(extra);
    if (component && !component->debian_package.empty()) {
        msg += "This build lacks " + lacks_of(extra) +
               "; install it with: " + install_extra_command(extra);
    } else {
        msg += "This build lacks " + lacks_of(extra) + ", and no Debian package provides it.";
    }
    if (missing_module && !missing_module->empty()) {
        msg += "\n(the missing import was: " + *missing_module + ")";
    }
    if (!hint.empty()) msg += "\n" + hint;
    return msg;
}
}  // namespace

MissingExtraError::MissingExtraError(std::string adapter, std::string extra, std::string hint,
                                     std::optional<std::string> missing_module)
    : Error(missing_extra_message(adapter, extra, hint, missing_module)),
      adapter_(std::move(adapter)),
      extra_(std::move(extra)),
      missing_module_(std::move(missing_module)) {}

IncompatibleDependencyError::IncompatibleDependencyError(std::string adapter,
                                                         IncompatibleDependencyDetails d)
    : Error("adapter '" + adapter + "' is installed but its dependency '" + d.dependency + "' " +
            d.installed + " is known to be incompatible: " + d.reason +
            ". Install a compatible version: " +
            install_requirement_command(d.dependency + d.requirement)),
      adapter_(std::move(adapter)),
      dependency_(std::move(d.dependency)),
      installed_(std::move(d.installed)),
      requirement_(std::move(d.requirement)) {}

IncompatibleRendererError::IncompatibleRendererError(std::string renderer_name,
                                                     std::string consumes, std::string expected)
    : Error("renderer '" + renderer_name + "' consumes '" + consumes +
            "' IR, but this result provides '" + expected +
            "' IR. Pick a renderer that consumes '" + expected + "'."),
      renderer_name_(std::move(renderer_name)),
      consumes_(std::move(consumes)),
      expected_(std::move(expected)) {}

ModelNotInstalledError::ModelNotInstalledError(std::string model_id,
                                               std::filesystem::path install_dir)
    : Error("model '" + model_id + "' is not installed at " + install_dir.string() +
            ". Install the model files there to enable this adapter."),
      model_id_(std::move(model_id)),
      install_dir_(std::move(install_dir)) {}

bool is_candidate_unavailable(const std::exception& error) noexcept {
    return dynamic_cast<const KeyError*>(&error) != nullptr ||
           dynamic_cast<const MissingExtraError*>(&error) != nullptr ||
           dynamic_cast<const ModelNotInstalledError*>(&error) != nullptr ||
           dynamic_cast<const IncompatibleDependencyError*>(&error) != nullptr;
}

bool is_unreadable_zip_member_error(const std::exception& error) noexcept {
    // The general kinds a ZIP or inflate failure comes as. An engine error that
    // also has one of these kinds (ConfigurationError is a ValueError) reports
    // a fault of our own data, not an unreadable member, so it is not one.
    if (dynamic_cast<const KelvaraError*>(&error) != nullptr) return false;
    return dynamic_cast<const DataCorruptError*>(&error) != nullptr ||
           dynamic_cast<const RuntimeError*>(&error) != nullptr ||
           dynamic_cast<const NotImplementedError*>(&error) != nullptr ||
           dynamic_cast<const EndOfDataError*>(&error) != nullptr ||
           dynamic_cast<const ValueError*>(&error) != nullptr;
}

}  // namespace kelvara::core
