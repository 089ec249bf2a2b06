// Rasterizes an A4 tactile figure (a grid of lines, circles, textured
// rectangles and curves, and braille labels) at the shipped generic
// profile's resolution, and prints the median time per page and the
// process's peak memory. The labels use a stand-in translator (one cell per
// letter, its dots from the letter's code) so that the bench needs no
// braille table; stamping costs the same for any dots.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/backend/tactile/rasterizer.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/braille.hpp"

namespace {

constexpr int kWarmup = 2;
constexpr int kRuns = 20;

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

kelvara::core::ElementPtr a4_figure() {
    using kelvara::core::make_element;
    auto root =
        make_element("svg", {{"width", "210mm"}, {"height", "297mm"}, {"viewBox", "0 0 210 297"}});
    auto grid = root->append(make_element("g", {{"stroke-width", "0.8"}}));
    for (int i = 0; i <= 10; ++i) {
        const double x = 15.0 + i * 18.0;
        const double y = 20.0 + i * 25.0;
        grid->append(
            make_element("line", {{"x1", num(x)}, {"y1", "20"}, {"x2", num(x)}, {"y2", "270"}}));
        grid->append(
            make_element("line", {{"x1", "15"}, {"y1", num(y)}, {"x2", "195"}, {"y2", num(y)}}));
    }
    const char* fills[] = {"#e41a1c", "#377eb8", "#4daf4a", "#984ea3", "stipple", "cross"};
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 4; ++col) {
            const double cx = 35.0 + col * 45.0;
            const double cy = 40.0 + row * 50.0;
            root->append(make_element("circle", {{"cx", num(cx)}, {"cy", num(cy)}, {"r", "9"}}));
            root->append(make_element("rect", {{"x", num(cx - 12)},
                                               {"y", num(cy + 12)},
                                               {"width", "24"},
                                               {"height", "14"},
                                               {"fill", fills[(row * 4 + col) % 6]}}));
            root->append(make_element(
                "path", {{"d", "M" + num(cx - 15) + " " + num(cy) + " q 7 -14 15 0 t 15 0"},
                         {"fill", "none"}}));
            auto label = make_element("text", {{"x", num(cx - 10)}, {"y", num(cy - 14)}});
            label->text = "p" + std::to_string(row * 4 + col);
            root->append(label);
        }
    }
    return root;
}

std::vector<kelvara::ir::BrailleCell> stand_in_cells(const std::string& text) {
    std::vector<kelvara::ir::BrailleCell> cells;
    for (const char ch : text) {
        cells.push_back(kelvara::ir::BrailleCell::from_mask(static_cast<std::uint8_t>(ch) & 0x3F));
    }
    return cells;
}

}  // namespace

int main(int argc, char** argv) {
    namespace tactile = kelvara::backend::tactile;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;
    try {
        const tactile::TactileProfile profile = tactile::load_tactile_profile("generic");
        const auto figure = a4_figure();
        const tactile::RasterizeOptions options{.label_translator = &stand_in_cells};
        std::size_t warnings = 0;
        std::int64_t raised = 0;
        for (int i = 0; i < kWarmup; ++i) tactile::rasterize(*figure, profile, nullptr, options);
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            kelvara::core::WarningCollector sink;
            const auto start = kelvara_bench::Clock::now();
            const auto raster = tactile::rasterize(*figure, profile, &sink, options);
            ms.push_back(kelvara_bench::ms_since(start));
            warnings = sink.size();
            raised = raster.raised_count();
            if (i == 0) {
                std::printf("A4 figure at %.0f dpi: %lldx%lld pixels, %lld raised, %zu warnings\n",
                            profile.dpi(), static_cast<long long>(raster.width()),
                            static_cast<long long>(raster.height()), static_cast<long long>(raised),
                            warnings);
                for (const auto& w : sink.warnings()) std::printf("  %s\n", w.code.c_str());
            }
        }
        std::sort(ms.begin(), ms.end());
        std::printf("rasterize: median %.3f ms per page   min %.3f ms   max %.3f ms (%d runs)\n",
                    ms[ms.size() / 2], ms.front(), ms.back(), runs);
        // The hostile case: a hundred thousand page-sized filled rectangles
        // with huge strokes end at the drawing budget, not after minutes.
        auto hostile = kelvara::core::make_element(
            "svg", {{"width", "210mm"}, {"height", "297mm"}, {"viewBox", "0 0 210 297"}});
        for (int i = 0; i < 100000; ++i) {
            hostile->append(kelvara::core::make_element("rect", {{"width", "1e9"},
                                                                 {"height", "1e9"},
                                                                 {"fill", "c" + std::to_string(i)},
                                                                 {"stroke-width", "50"}}));
        }
        const auto start = kelvara_bench::Clock::now();
        kelvara::core::WarningCollector sink;
        tactile::rasterize(*hostile, profile, &sink);
        std::printf("100000 page-sized rectangles: %.3f ms, %zu warnings\n",
                    kelvara_bench::ms_since(start), sink.size());
        std::printf("peak memory: %ld KiB\n", kelvara_bench::peak_rss_kib());
    } catch (const kelvara::core::Error& error) {
        std::fprintf(stderr, "tactile bench failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
