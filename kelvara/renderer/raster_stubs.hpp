#pragma once
// Stand-ins for the tactile raster encoders not built yet (tactile_preview) until the tactile
// subsystems provide them. Each loads, names itself and declares `consumes` "tactile_raster", so
// the renderer listings leave them out and a braille result refuses them with the domain-mismatch
// error; rendering with one reports MissingExtraError for the "tactile" component.
#include <memory>
#include <string>

#include "kelvara/core/protocols.hpp"

namespace kelvara::renderer {

class TactileRasterPlaceholder final : public core::Renderer {
  public:
    explicit TactileRasterPlaceholder(std::string name) : name_(std::move(name)) {}

    std::string name() const override { return name_; }
    std::string consumes() const override { return "tactile_raster"; }
    // Always MissingExtraError.
    core::RenderOutput render(const Input& ir) const override;

  private:
    std::string name_;
};

std::shared_ptr<core::Renderer> load_tactile_preview();

}  // namespace kelvara::renderer
