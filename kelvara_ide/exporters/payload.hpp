#pragma once
// ExportPayload: what every exporter hands back, braille or tactile: the
// whole content of one file, a proposed file stem and a one-line summary for
// the user. Exporters never write; the export dialog and the export flow
// write the payload (write.hpp).
#include <string>
#include <utility>
#include <variant>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara_ide::exporters {

// Bytes (BRF, images, PDF) are written unchanged; text (Unicode braille,
// JSON, the dot preview) is UTF-8 and written in the platform's text mode.
using PayloadData = std::variant<kelvara::core::RenderedBytes, kelvara::core::RenderedText>;

inline constexpr const char* DEFAULT_SUGGESTED_STEM = "untitled";

// Immutable once built; nothing is checked when it is made.
class ExportPayload {
  public:
    explicit ExportPayload(PayloadData data, std::string suggested_stem = DEFAULT_SUGGESTED_STEM,
                           std::string summary = {})
        : data_(std::move(data)),
          suggested_stem_(std::move(suggested_stem)),
          summary_(std::move(summary)) {}

    const PayloadData& data() const noexcept { return data_; }
    const std::string& suggested_stem() const noexcept { return suggested_stem_; }
    const std::string& summary() const noexcept { return summary_; }

    bool holds_bytes() const noexcept {
        return std::holds_alternative<kelvara::core::RenderedBytes>(data_);
    }
    // The content, bytes or UTF-8 text alike.
    const std::string& content() const noexcept {
        return holds_bytes() ? std::get<kelvara::core::RenderedBytes>(data_).bytes
                             : std::get<kelvara::core::RenderedText>(data_).text;
    }

  private:
    PayloadData data_;
    std::string suggested_stem_;
    std::string summary_;
};

}  // namespace kelvara_ide::exporters
