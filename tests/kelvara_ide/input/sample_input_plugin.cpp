// A tiny input-adapter plug-in for the discovery test. Its hooks register
// into the studio library's process-wide input registry, which the test
// program shares through the same libkelvara_ide.
#include <memory>
#include <stdexcept>

#include "kelvara_ide/input/registry.hpp"

namespace {

using kelvara_ide::input::SourceDocument;

class VendorAdapter final : public kelvara_ide::input::InputAdapter {
  public:
    VendorAdapter(std::string id, std::vector<std::string> suffixes)
        : id_(std::move(id)), suffixes_(std::move(suffixes)) {}
    std::string adapter_id() const override { return id_; }
    std::vector<std::string> suffixes() const override { return suffixes_; }
    SourceDocument load(const std::filesystem::path&) const override {
        return {.text = id_, .parser_name = "plain"};
    }

  private:
    std::string id_;
    std::vector<std::string> suffixes_;
};

}  // namespace

extern "C" {

// Takes ".md" over from the built-in Markdown adapter and adds ".bml".
__attribute__((visibility("default"))) void kelvara_sample_input_register() {
    kelvara_ide::input::input_registry().register_adapter(std::make_shared<VendorAdapter>(
        "vendor.markdown", std::vector<std::string>{".MD", ".bml"}));
}

// Replaces the fallback for every unclaimed suffix.
__attribute__((visibility("default"))) void kelvara_sample_input_default() {
    kelvara_ide::input::input_registry().register_adapter(
        std::make_shared<VendorAdapter>("vendor.text", std::vector<std::string>{}),
        {.as_default = true});
}

__attribute__((visibility("default"))) void kelvara_sample_input_throw() {
    throw std::runtime_error("format library offline");
}
}
