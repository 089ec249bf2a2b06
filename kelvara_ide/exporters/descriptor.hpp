#pragma once
// The five descriptive values of an export format, as a built-in exporter
// holds them: each built-in exporter is built from its own defaults, and a
// caller (a test, a plug-in reusing a built-in format under another id) may
// build one with other values.
#include <string>
#include <utility>

namespace kelvara_ide::exporters {

struct ExporterDescriptor {
    std::string exporter_id;
    std::string title_key;
    std::string extension;
    std::string filter_key;
    bool is_binary = false;
};

// The five descriptive members of an exporter contract, answered from its
// descriptor. `Contract` is the braille or the graphic exporter interface;
// each built-in format adds only its own export operation.
template <class Contract>
class DescribedExporter : public Contract {
  public:
    explicit DescribedExporter(ExporterDescriptor descriptor)
        : descriptor_(std::move(descriptor)) {}

    std::string exporter_id() const override { return descriptor_.exporter_id; }
    std::string title_key() const override { return descriptor_.title_key; }
    std::string extension() const override { return descriptor_.extension; }
    std::string filter_key() const override { return descriptor_.filter_key; }
    bool is_binary() const override { return descriptor_.is_binary; }

  private:
    ExporterDescriptor descriptor_;
};

}  // namespace kelvara_ide::exporters
