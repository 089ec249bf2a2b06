// Pictures from figures we did not draw: the PNG, JPEG and BMP decoders and
// the data: URI reader on hostile bytes. Only the picture errors may come
// out; a sampler always has the size it claims, and never more pixels than
// the ceiling allows.
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "kelvara/backend/tactile/image.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;

// Small ceilings keep each run fast; the checks are the same at any size.
const tactile::GraphicAssetLimits kLimits(1 << 20, 1 << 20, false);

void check(const tactile::ImageSampler& s, std::int64_t target_w, std::int64_t target_h) {
    if (s.width < 1 || s.height < 1) std::abort();
    if (s.levels.size() != static_cast<std::size_t>(s.width * s.height)) std::abort();
    if (s.width * s.height > kLimits.max_asset_pixels()) std::abort();
    if ((target_w > 0 && s.width > target_w) || (target_h > 0 && s.height > target_h)) std::abort();
    (void)s.sample(0.5, 0.5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    // SVG pictures go to an outside renderer; only the reference scan is ours.
    if (tactile::looks_like_svg(bytes)) {
        (void)tactile::has_external_image_ref(bytes);
        return 0;
    }
    kelvara::fuzz::expect_engine_errors_only([&] {
        const auto gray = tactile::decode_gray(bytes, kLimits);
        if (gray.pixels.size() != static_cast<std::size_t>(gray.width * gray.height)) std::abort();
    });
    // The same bytes as an inline URI, percent-encoded text, through the
    // whole road with a mode and a box chosen by the input.
    const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
    const std::int64_t target_w = pick % 7;
    const std::int64_t target_h = (pick / 7) % 5;
    const char* modes[] = {"threshold", "grayscale", "edge", "Edge"};
    std::string uri = "data:image/x;,";
    for (const char c : bytes) {
        static const char* hex = "0123456789ABCDEF";
        const auto b = static_cast<unsigned char>(c);
        uri += '%';
        uri += hex[b >> 4];
        uri += hex[b & 15];
    }
    kelvara::fuzz::expect_engine_errors_only([&] {
        check(tactile::load_tactile_image(uri, {.mode = modes[pick % 4],
                                                .threshold = pick,
                                                .invert = (pick & 1) != 0,
                                                .target_w = target_w,
                                                .target_h = target_h,
                                                .limits = kLimits}),
              target_w, target_h);
    });
    // And the payload read as base64, whatever it holds.
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)tactile::resolve_image_href("data:;base64," + std::string(bytes), kLimits); });
    return 0;
}
