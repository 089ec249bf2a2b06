#pragma once
// An input adapter for tests: an id, the suffixes it claims, and a load that
// names the adapter in the text it returns.
#include <string>
#include <utility>
#include <vector>

#include "kelvara_ide/input/registry.hpp"

namespace kelvara_test {

class FakeAdapter : public kelvara_ide::input::InputAdapter {
  public:
    FakeAdapter(std::string id, std::vector<std::string> suffixes)
        : id_(std::move(id)), suffixes_(std::move(suffixes)) {}
    std::string adapter_id() const override { return id_; }
    std::vector<std::string> suffixes() const override { return suffixes_; }
    kelvara_ide::input::SourceDocument load(const std::filesystem::path& path) const override {
        return {.text = id_ + ":" + path.filename().string(), .parser_name = "plain"};
    }

  private:
    std::string id_;
    std::vector<std::string> suffixes_;
};

inline kelvara_ide::input::InputAdapterPtr adapter(std::string id,
                                                   std::vector<std::string> suffixes) {
    return std::make_shared<FakeAdapter>(std::move(id), std::move(suffixes));
}

}  // namespace kelvara_test
