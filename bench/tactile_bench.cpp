// Rasterizes an A4 tactile figure (a grid of lines, circles, textured
// rectangles and curves, and Chinese braille labels) at the shipped generic
// profile's resolution, and prints the median milliseconds per page and the
// process's peak memory. The labels are translated as a graphic compile
// translates them: by the pipeline's label translator on the cn_current
// profile. Two timings: the rasterizer alone on the normalized tree, and the
// whole compile from SVG text (reading, normalizing, rasterizing).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/backend/tactile/rasterizer.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/graphics/normalizer.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/pipeline/pipeline.hpp"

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
            // Appended piece by piece: GCC 12 misreads "M" + a temporary as
            // an overlapping copy (-Wrestrict).
            std::string wave = "M";
            wave += num(cx - 15);
            wave += ' ';
            wave += num(cy);
            wave += " q 7 -14 15 0 t 15 0";
            root->append(make_element("path", {{"d", wave}, {"fill", "none"}}));
            auto label = make_element("text", {{"x", num(cx - 18)}, {"y", num(cy - 14)}});
            // "12组" (group 12): digits and a hanzi word, as a chart labels.
            label->text = std::to_string(row * 4 + col + 1);
            label->text->append("组");
            root->append(label);
        }
    }
    return root;
}

// The body of a square figure, 100 mm wide unless `side` says otherwise,
// repeated `copies` times.
struct HostileFigure {
    const char* name;
    const char* body;
    const char* side = "100mm";
    int copies = 1;
};

const HostileFigure kHostileFigures[] = {
    {"circle r=1e6 stroke 1e30",
     R"svg(<circle cx="50" cy="50" r="1e6" stroke-width="1e30" fill="none" stroke="black"/>)svg"},
    {"circle r=500 stroke 1200",
     R"svg(<circle cx="50" cy="50" r="500" stroke-width="1200" fill="none"/>)svg"},
    {"circle r=1e6 grazing stroke",
     R"svg(<circle cx="50" cy="1000050" r="1e6" stroke-width="2e4" fill="none"/>)svg"},
    {"ellipse 1e9 x 1e7 filled",
     R"svg(<ellipse cx="50" cy="50" rx="1e9" ry="1e7" stroke-width="300" fill="red"/>)svg"},
    {"line 2e12 stroke 1e5",
     R"svg(<line x1="-1e12" y1="50" x2="1e12" y2="51" stroke-width="1e5"/>)svg"},
    {"path 1e30 filled",
     R"svg(<path d="M-1e30 -1e30 L1e30 -1e30 L1e30 1e30 L-1e30 1e30 Z" stroke-width="1e3" fill="red"/>)svg"},
    {"path huge arcs",
     R"svg(<path d="M0 0 A1e6 1e6 0 1 1 100 100 A1e6 1e6 0 1 0 0 0" stroke-width="5e5" fill="red"/>)svg"},
    {"scale(1e30) circle",
     R"svg(<g transform="scale(1e30)"><circle cx="0" cy="0" r="1" stroke-width="1" fill="stipple"/></g>)svg"},
    {"line grazing column 0",
     R"svg(<line x1="-99999" y1="-1e12" x2="-99999" y2="1e12" stroke-width="2e5"/>)svg"},
    {"wide circles, no cover",
     R"svg(<circle cx="50" cy="50" r="40" stroke-width="60"/><circle cx="20" cy="50" r="40" stroke-width="60"/><circle cx="80" cy="50" r="40" stroke-width="60"/><circle cx="50" cy="20" r="40" stroke-width="60"/><circle cx="50" cy="80" r="40" stroke-width="60"/>)svg"},
    {"textured rings",
     R"svg(<path d="M0 0H100V100H0Z M10 10H90V90H10Z M20 20H80V80H20Z M30 30H70V70H30Z" fill="cross" stroke-width="0.1"/>)svg"},
    {"page-sized fills, 1 m page",
     R"svg(<g fill="cross" stroke-width="0.1"><rect width="1e9" height="1e9"/><rect width="1e9" height="1e9"/><rect width="1e9" height="1e9"/><rect width="1e9" height="1e9"/><rect width="1e9" height="1e9"/><rect width="1e9" height="1e9"/><rect width="1e9" height="1e9"/><rect width="1e9" height="1e9"/><rect width="1e9" height="1e9"/><rect width="1e9" height="1e9"/></g>)svg",
     "1000mm"},
    {"wide circles, 1 m page",
     R"svg(<circle cx="500" cy="500" r="400" stroke-width="600"/><circle cx="200" cy="500" r="400" stroke-width="600"/><circle cx="800" cy="500" r="400" stroke-width="600"/><circle cx="500" cy="200" r="400" stroke-width="600"/>)svg",
     "1000mm"},
    // Figures that spend the whole budget: the time a budget costs.
    {"100 page fills, 1 m page", R"svg(<rect width="1e9" height="1e9" fill="cross"/>)svg", "1000mm",
     100},
    {"40 grazing lines",
     R"svg(<line x1="-99999" y1="-1e12" x2="-99999" y2="1e12" stroke-width="2e5"/>)svg", "100mm",
     40},
    {"40 wide circles", R"svg(<circle cx="50" cy="50" r="40" stroke-width="60"/>)svg", "100mm", 40},
    {"20 arc-edged fills, 1 m",
     R"svg(<path d="M0 0 A1 1 0 1 1 1000 0 A1 1 0 1 1 1000 1000 A1 1 0 1 1 0 1000 A1 1 0 1 1 0 0 A9 9 0 1 1 500 500 A9 9 0 1 1 0 999 Z" fill="dots"/>)svg",
     "1000mm", 20},
    {"20 far-edged fills, 1 m",
     R"svg(<path d="M-1e7 -1e7 A1e7 1e7 0 1 1 1e7 1e7 A1e7 1e7 0 1 1 -1e7 1e7 A1e7 1e7 0 1 1 -1e7 -1e7 A1e7 1e7 0 1 1 1e7 -1e7 A2e7 1e7 0 1 1 0 2e7 A1e7 3e7 0 1 1 0 -3e7 Z" fill="dots"/>)svg",
     "1000mm", 20},
    {"40 huge ellipse fills, 1 m",
     R"svg(<ellipse cx="500" cy="500" rx="1e9" ry="1e9" fill="hatch"/>)svg", "1000mm", 40},
    {"polygon huge filled",
     R"svg(<polygon points="-1e9,-1e9 1e9,-1e9 1e9,1e9 -1e9,1e9" stroke-width="800" fill="red"/>)svg"},
    // Uses: seven levels of ten uses each would draw ten million dots (the
    // element limit stops them), a group that uses itself, and a scatter of
    // 10,000 markers drawn as matplotlib draws them.
    {"uses of uses, 10^7",
     R"svg(<defs><circle id="l0" cx="50" cy="50" r="1"/><g id="l1"><use href="#l0"/><use href="#l0"/><use href="#l0"/><use href="#l0"/><use href="#l0"/><use href="#l0"/><use href="#l0"/><use href="#l0"/><use href="#l0"/><use href="#l0"/></g><g id="l2"><use href="#l1"/><use href="#l1"/><use href="#l1"/><use href="#l1"/><use href="#l1"/><use href="#l1"/><use href="#l1"/><use href="#l1"/><use href="#l1"/><use href="#l1"/></g><g id="l3"><use href="#l2"/><use href="#l2"/><use href="#l2"/><use href="#l2"/><use href="#l2"/><use href="#l2"/><use href="#l2"/><use href="#l2"/><use href="#l2"/><use href="#l2"/></g><g id="l4"><use href="#l3"/><use href="#l3"/><use href="#l3"/><use href="#l3"/><use href="#l3"/><use href="#l3"/><use href="#l3"/><use href="#l3"/><use href="#l3"/><use href="#l3"/></g><g id="l5"><use href="#l4"/><use href="#l4"/><use href="#l4"/><use href="#l4"/><use href="#l4"/><use href="#l4"/><use href="#l4"/><use href="#l4"/><use href="#l4"/><use href="#l4"/></g><g id="l6"><use href="#l5"/><use href="#l5"/><use href="#l5"/><use href="#l5"/><use href="#l5"/><use href="#l5"/><use href="#l5"/><use href="#l5"/><use href="#l5"/><use href="#l5"/></g><g id="l7"><use href="#l6"/><use href="#l6"/><use href="#l6"/><use href="#l6"/><use href="#l6"/><use href="#l6"/><use href="#l6"/><use href="#l6"/><use href="#l6"/><use href="#l6"/></g></defs><use href="#l7"/>)svg"},
    {"a group using itself",
     R"svg(<g id="g"><circle cx="50" cy="50" r="5"/><use href="#g" x="1"/></g>)svg", "100mm", 100},
    {"10000 markers as uses",
     R"svg(<path id="m" d="M-1 -1 H1 V1 H-1 Z" fill="red"/><use href="#m" x="30" y="40"/>)svg",
     "100mm", 10000},
    // Clip shapes: markers under one circle of arcs share its runs; each
    // wide circle under a turned square crosses every row of the page.
    {"10000 markers, unclipped", R"svg(<path d="M29 39 H31 V41 H29 Z" fill="red"/>)svg", "100mm",
     10000},
    {"10000 markers, circle clip",
     R"svg(<defs><clipPath id="c"><path d="M10 50 A40 40 0 0 1 90 50 A40 40 0 0 1 10 50 Z"/></clipPath></defs><path d="M29 39 H31 V41 H29 Z" fill="red" clip-path="url(#c)"/>)svg",
     "100mm", 10000},
    {"40 wide circles, turned clip",
     R"svg(<defs><clipPath id="r"><rect x="-30" y="-30" width="60" height="60" transform="translate(50 50) rotate(30)"/></clipPath></defs><circle cx="50" cy="50" r="40" stroke-width="60" clip-path="url(#r)"/>)svg",
     "100mm", 40},
};

// Small hostile figures (a few hundred bytes each): every one must end
// within a second, drawn or refused at the drawing budget.
void time_hostile(const kelvara::backend::tactile::TactileProfile& profile,
                  const std::string& only) {
    namespace tactile = kelvara::backend::tactile;
    for (const auto& [name, body, side, copies] : kHostileFigures) {
        if (std::string(name).find(only) == std::string::npos) continue;
        std::string text = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width=")") +
                           side + R"(" height=")" + side + R"(">)";
        for (int i = 0; i < copies; ++i) text += body;
        text += "</svg>";
        const auto tree = kelvara::frontend::graphics::normalize(text);
        kelvara::core::WarningCollector sink(kelvara::core::RunMode::lenient);
        const auto begin = kelvara_bench::Clock::now();
        const auto raster = tactile::rasterize(*tree, profile, &sink);
        const double took = kelvara_bench::ms_since(begin);
        bool refused = false;
        for (const auto& w : sink.warnings()) refused |= w.code == "GRAPHICS_SOFT_FAIL";
        std::printf("%-28s %10.3f ms  %s, %lld raised\n", name, took, refused ? "refused" : "drawn",
                    static_cast<long long>(raster.raised_count()));
        std::fflush(stdout);
    }
}

double median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    namespace tactile = kelvara::backend::tactile;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;
    // A second argument times only the hostile figures whose name holds it.
    const std::string only = argc > 2 ? argv[2] : "";
    try {
        if (!only.empty()) {
            time_hostile(tactile::load_tactile_profile("generic"), only);
            return 0;
        }
        const tactile::TactileProfile profile = tactile::load_tactile_profile("generic");
        const auto figure = a4_figure();
        const kelvara::pipeline::Pipeline pipeline({.profile = "cn_current"});
        auto label_warnings = std::make_shared<kelvara::core::WarningCollector>();
        const tactile::RasterizeOptions options{
            .label_translator = pipeline.graphic_label_translator("cn_current", label_warnings)};
        std::printf("label '12组' in braille: %zu cells\n",
                    options.label_translator("12组").size());
        for (int i = 0; i < kWarmup; ++i) tactile::rasterize(*figure, profile, nullptr, options);
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            kelvara::core::WarningCollector sink;
            const auto start = kelvara_bench::Clock::now();
            const auto raster = tactile::rasterize(*figure, profile, &sink, options);
            ms.push_back(kelvara_bench::ms_since(start));
            if (i == 0) {
                std::printf("A4 figure at %.0f dpi: %lldx%lld pixels, %lld raised, %zu warnings\n",
                            profile.dpi(), static_cast<long long>(raster.width()),
                            static_cast<long long>(raster.height()),
                            static_cast<long long>(raster.raised_count()), sink.size());
                for (const auto& w : sink.warnings()) std::printf("  %s\n", w.code.c_str());
            }
        }
        std::sort(ms.begin(), ms.end());
        std::printf("rasterize: median %.3f ms per A4 page   min %.3f ms   max %.3f ms (%d runs)\n",
                    ms[ms.size() / 2], ms.front(), ms.back(), runs);
        for (const auto& w : label_warnings->warnings()) {
            std::printf("  label warning %s\n", w.code.c_str());
        }

        // The whole compile of the same figure from its SVG text, labels on
        // this pipeline's own profile.
        const std::string svg = kelvara::core::tostring(*figure);
        std::vector<double> compile_ms;
        for (int i = 0; i < kWarmup + runs; ++i) {
            const auto start = kelvara_bench::Clock::now();
            const auto result = pipeline.translate_graphic(
                svg, {.tactile_profile = profile, .braille_profile = std::string("cn_current")});
            if (i >= kWarmup) compile_ms.push_back(kelvara_bench::ms_since(start));
            if (i == 0 && result.raster.raised_count() == 0) {
                std::fprintf(stderr, "tactile bench: the compiled figure is blank\n");
                return 1;
            }
        }
        std::printf("translate_graphic from SVG text: median %.3f ms per A4 page (%d runs)\n",
                    median(compile_ms), runs);

        // The hostile case: a hundred thousand page-sized filled rectangles
        // with huge strokes end at the drawing budget, not after minutes.
        auto hostile = kelvara::core::make_element(
            "svg", {{"width", "210mm"}, {"height", "297mm"}, {"viewBox", "0 0 210 297"}});
        for (int i = 0; i < 100000; ++i) {
            std::string fill = "c";
            fill += std::to_string(i);
            hostile->append(kelvara::core::make_element(
                "rect",
                {{"width", "1e9"}, {"height", "1e9"}, {"fill", fill}, {"stroke-width", "50"}}));
        }
        const auto start = kelvara_bench::Clock::now();
        kelvara::core::WarningCollector sink;
        tactile::rasterize(*hostile, profile, &sink);
        std::printf("100000 page-sized rectangles: %.3f ms, %zu warnings\n",
                    kelvara_bench::ms_since(start), sink.size());

        time_hostile(profile, "");
        std::printf("peak memory: %ld KiB\n", kelvara_bench::peak_rss_kib());
    } catch (const kelvara::core::Error& error) {
        std::fprintf(stderr, "tactile bench failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
