#pragma once
// The five descriptive values of an export format, as a built-in exporter
// holds them: each built-in exporter is built from its own defaults, and a
// caller (a test, a plug-in reusing a built-in format under another id) may
// build one with other values.
#include <string>

namespace kelvara_ide::exporters {

struct ExporterDescriptor {
    std::string exporter_id;
    std::string title_key;
    std::string extension;
    std::string filter_key;
    bool is_binary = false;
};

}  // namespace kelvara_ide::exporters
