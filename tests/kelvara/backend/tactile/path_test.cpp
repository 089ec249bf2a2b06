#include "kelvara/backend/tactile/path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using kelvara::backend::tactile::parse_path_data;
using kelvara::backend::tactile::PointD;
using kelvara::backend::tactile::Subpath;
namespace detail = kelvara::backend::tactile::detail;

std::vector<double> numbers(const std::string& d) {
    std::vector<double> out;
    for (const auto& t : detail::tokenize_path(d)) {
        if (!t.is_command) out.push_back(t.value);
    }
    return out;
}

TEST(PathTokens, NumbersRunTogetherAndStrayCharactersVanish) {
    EXPECT_EQ(numbers("10-5"), (std::vector<double>{10, -5}));
    EXPECT_EQ(numbers("1.5.5"), (std::vector<double>{1.5, 0.5}));
    EXPECT_EQ(numbers(".5 5."), (std::vector<double>{0.5, 5}));
    EXPECT_EQ(numbers("1e"), (std::vector<double>{1}));
    EXPECT_EQ(numbers("1.e5"), (std::vector<double>{100000}));
    EXPECT_EQ(numbers("0110"), (std::vector<double>{110}));
    EXPECT_EQ(numbers("\xEF\xBC\x91\xEF\xBC\x92"), (std::vector<double>{12}));  // full-width 12
    EXPECT_EQ(numbers("x;-+3"), (std::vector<double>{3}));
    EXPECT_TRUE(std::isinf(numbers("1e999")[0]));
    EXPECT_EQ(numbers("1e-999")[0], 0.0);
    const auto tokens = detail::tokenize_path("M1,2zq");
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_TRUE(tokens[0].is_command);
    EXPECT_EQ(tokens[0].command, 'M');
    EXPECT_EQ(tokens[3].command, 'z');
    EXPECT_EQ(tokens[4].command, 'q');
}

TEST(PathSegCount, OneSegmentPerTwoPixels) {
    EXPECT_EQ(detail::seg_count(0), 4);
    EXPECT_EQ(detail::seg_count(7.9), 4);
    EXPECT_EQ(detail::seg_count(8), 5);
    EXPECT_EQ(detail::seg_count(14.14), 8);
    EXPECT_EQ(detail::seg_count(126), 64);
    EXPECT_EQ(detail::seg_count(1e300), 64);
    EXPECT_EQ(detail::seg_count(-1e300), 4);
    EXPECT_EQ(detail::seg_count(NAN), 4);
    EXPECT_EQ(detail::seg_count(INFINITY), 4);
}

TEST(PathArcAngle, SignedAndFinite) {
    EXPECT_DOUBLE_EQ(detail::arc_angle(1, 0, 0, 1), std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(detail::arc_angle(1, 0, 0, -1), -std::numbers::pi / 2);
    EXPECT_EQ(detail::arc_angle(0, 0, 1, 1), 0.0);
    EXPECT_EQ(detail::arc_angle(NAN, 1, 1, 1), 0.0);
}

Subpath open(std::vector<PointD> p) { return Subpath{std::move(p), false}; }
Subpath shut(std::vector<PointD> p) { return Subpath{std::move(p), true}; }

TEST(PathData, CommandMachine) {
    struct Case {
        const char* d;
        std::vector<Subpath> want;
    };
    const std::vector<Case> cases{
        {"", {}},
        {" ,, ;x ", {}},
        {"M0 0 L10 0 L10 10 Z M20 20 L30 30",
         {shut({{0, 0}, {10, 0}, {10, 10}}), open({{20, 20}, {30, 30}})}},
        {"M0 0 L10 Z", {open({{0, 0}})}},
        {"M0 0 L10 0 Z 5 5", {shut({{0, 0}, {10, 0}})}},
        {"10 20 M 1 2", {open({{1, 2}})}},
        {"L 5 5", {open({{0, 0}, {5, 5}})}},
        {"M0 0 M1 1 L2 2", {open({{0, 0}}), open({{1, 1}, {2, 2}})}},
        {"M0 0 z m 1 1", {shut({{0, 0}}), open({{1, 1}})}},
        {"M0 0 L10 0 Z L 5 5", {shut({{0, 0}, {10, 0}}), open({{0, 0}, {5, 5}})}},
        {"M 10 20 30 40 h 5 v 5", {open({{10, 20}, {30, 40}, {35, 40}, {35, 45}})}},
        {"m 10 10 5 5", {open({{10, 10}, {15, 15}})}},
        {"M0 0 a5 5 0 11 10 10", {open({{0, 0}})}},
        {"M0 0 A 0 5 0 0 1 7 8", {open({{0, 0}, {7, 8}})}},
        {"M3 3 A 5 5 0 0 1 3 3", {open({{3, 3}})}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_path_data(c.d), c.want) << c.d;
}

TEST(PathData, BezierSegmentCounts) {
    auto points = [](const char* d, double scale) {
        return parse_path_data(d, scale).at(0).points;
    };
    const auto cubic = points("M0 0 C 0 10 10 10 10 0", 1);
    ASSERT_EQ(cubic.size(), 9u);
    EXPECT_EQ(cubic.back(), (PointD{10, 0}));
    EXPECT_EQ(points("M0 0 C 0 10 10 10 10 0", 10).size(), 65u);
    EXPECT_EQ(points("M0 0 C 0 10 10 10 10 0", 0).size(), 5u);
    EXPECT_EQ(points("M0 0 Q 5 10 10 0", 1).size(), 9u);
    // The quadratic midpoint lies halfway between the chord and the control.
    EXPECT_EQ(points("M0 0 Q 5 10 10 0", 1)[4], (PointD{5, 5}));
}

TEST(PathData, SmoothCurvesReflectOnlyTheirOwnKind) {
    // S after L: first control point is the current point.
    const auto s_after_l = parse_path_data("M0 0 L 0 0 S 10 10 10 0").at(0).points;
    const auto c_same = parse_path_data("M0 0 L 0 0 C 0 0 10 10 10 0").at(0).points;
    EXPECT_EQ(s_after_l, c_same);
    // S after C reflects the second control point.
    const auto s_after_c = parse_path_data("M0 0 C 0 5 5 5 5 0 S 10 -5 10 0").at(0).points;
    const auto c_explicit = parse_path_data("M0 0 C 0 5 5 5 5 0 C 5 -5 10 -5 10 0").at(0).points;
    EXPECT_EQ(s_after_c, c_explicit);
    // T after C uses the current point; T after Q and T after T reflect.
    EXPECT_EQ(parse_path_data("M0 0 C 0 5 5 5 5 0 T 10 0").at(0).points,
              parse_path_data("M0 0 C 0 5 5 5 5 0 Q 5 0 10 0").at(0).points);
    EXPECT_EQ(parse_path_data("M0 0 Q 5 5 10 0 T 20 0 T 30 0").at(0).points,
              parse_path_data("M0 0 Q 5 5 10 0 Q 15 -5 20 0 Q 25 5 30 0").at(0).points);
}

TEST(PathData, ArcsThroughTheCentreForm) {
    const auto half = parse_path_data("M0 0 A 10 10 0 0 1 20 0").at(0).points;
    ASSERT_EQ(half.size(), 18u);
    EXPECT_NEAR(half[1].first, 0.17027, 1e-5);
    EXPECT_NEAR(half[1].second, -1.83750, 1e-5);
    EXPECT_NEAR(half.back().first, 20, 1e-9);
    EXPECT_NEAR(half.back().second, 0, 1e-9);
    const auto other = parse_path_data("M0 0 A 10 10 0 0 0 20 0").at(0).points;
    EXPECT_NEAR(other[1].second, 1.83750, 1e-5);
    EXPECT_EQ(parse_path_data("M0 0 A 5 5 0 0 1 20 0").at(0).points, half);
    EXPECT_EQ(parse_path_data("M0 0 A -10 -10 0 0 1 20 0").at(0).points, half);

    const auto large = parse_path_data("M0 0 A 10 10 0 1 1 10 10").at(0).points;
    EXPECT_EQ(large.size(), 26u);
    for (const auto& [x, y] : large) EXPECT_NEAR(std::hypot(x - 10, y), 10, 1e-9);
    const auto small = parse_path_data("M0 0 A 10 10 0 0 1 10 10").at(0).points;
    EXPECT_EQ(small.size(), 10u);
    for (const auto& [x, y] : small) EXPECT_NEAR(std::hypot(x, y - 10), 10, 1e-9);
    EXPECT_EQ(parse_path_data("M0 0 A 10 10 0 0 1 0.001 0").at(0).points.size(), 3u);
}

TEST(PathData, HugeInputStopsAtThePointBudget) {
    std::string d = "M0 0";
    for (int i = 0; i < 70000; ++i) d += " C0 0 1e9 1e9 1 1";
    const auto subpaths = parse_path_data(d, 1.0);
    std::size_t total = 0;
    for (const auto& s : subpaths) total += s.points.size();
    EXPECT_LE(total, kelvara::backend::tactile::MAX_PATH_POINTS + 64);
    EXPECT_GT(total, kelvara::backend::tactile::MAX_PATH_POINTS / 2);
}

}  // namespace
