// A tiny storage plug-in for the storage discovery test. Its hooks register
// into the studio library's process-wide registry, which the test program
// shares through the same libkelvara_ide.
#include <memory>
#include <stdexcept>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/storage/storage.hpp"

namespace {

using kelvara_ide::domain::project::Project;
using kelvara_ide::storage::ProjectMeta;

// Holds nothing: enough to show that a plug-in's own class registers.
class EmptyStorage : public kelvara_ide::storage::StorageProvider {
  public:
    std::string name() const override { return "plugin-empty"; }
    std::vector<ProjectMeta> list_projects() override { return {}; }
    Project load_project(const std::string& project_id) override {
        throw kelvara_ide::core::NotFoundError(project_id);
    }
    std::string save_project(const Project&, const std::optional<std::string>&) override {
        throw kelvara::core::OSError("the empty store is read-only");
    }
    void delete_project(const std::string&) override {}
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void kelvara_sample_storage_null() {
    kelvara_ide::storage::storage_provider_registry().register_item(nullptr);
}

__attribute__((visibility("default"))) void kelvara_sample_storage_throw() {
    throw std::runtime_error("storage backend offline");
}

__attribute__((visibility("default"))) void kelvara_sample_storage_register() {
    kelvara_ide::storage::storage_provider_registry().register_item(
        std::make_shared<EmptyStorage>());
}
}
