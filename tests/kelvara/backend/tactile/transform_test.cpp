#include "kelvara/backend/tactile/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using kelvara::backend::tactile::Affine;
using kelvara::backend::tactile::IDENTITY;
using kelvara::backend::tactile::parse_transform;

TEST(ParseTransform, ReadsFunctionsAndSkipsWhatItCannot) {
    struct Case {
        const char* text;
        Affine want;
    };
    const std::vector<Case> cases{
        {"", IDENTITY},
        {"   ", IDENTITY},
        {"translate(5)", {1, 0, 0, 1, 5, 0}},
        {"scale(2)", {2, 0, 0, 2, 0, 0}},
        {"scale(2,3)", {2, 0, 0, 3, 0, 0}},
        {"matrix(1 0 0 1 5)", IDENTITY},
        {"matrix(1,0,0,1,5,6,7)", {1, 0, 0, 1, 5, 6}},
        {"Translate(5)", IDENTITY},
        {"skewx(5)", IDENTITY},
        {"xtranslate(5)", IDENTITY},
        {"translate()", IDENTITY},
        {"3translate(1)", {1, 0, 0, 1, 1, 0}},
        {"foo(1) translate(5)", {1, 0, 0, 1, 5, 0}},
        {"translate(5", IDENTITY},
        {"translate(5 scale(2)", {1, 0, 0, 1, 5, 2}},
        {"translate(scale(2))", {1, 0, 0, 1, 2, 0}},
        {"translate(1e1,-.5)", {1, 0, 0, 1, 10, -0.5}},
        {"translate(5.)", {1, 0, 0, 1, 5, 0}},
        {"translate(10px, 20px)", {1, 0, 0, 1, 10, 20}},
        {"translate(\xEF\xBC\x91\xEF\xBC\x90)", {1, 0, 0, 1, 10, 0}},
        {"translate\xE3\x80\x80(4)", {1, 0, 0, 1, 4, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_transform(c.text), c.want) << c.text;
    EXPECT_EQ(parse_transform(std::nullopt), IDENTITY);
}

TEST(ParseTransform, RightmostActsFirst) {
    const auto p = parse_transform("translate(10,20) rotate(90)").apply(1, 0);
    EXPECT_NEAR(p.first, 10, 1e-12);
    EXPECT_NEAR(p.second, 21, 1e-12);
    EXPECT_EQ(parse_transform("translate(3,4) scale(2)").apply(1, 1),
              (std::pair<double, double>{5, 6}));
    EXPECT_EQ(parse_transform("scale(2) translate(3,4)").apply(1, 1),
              (std::pair<double, double>{8, 10}));
}

TEST(ParseTransform, RotationAboutACentre) {
    const Affine r = parse_transform("rotate(90, 10, 10)");
    const auto centre = r.apply(10, 10);
    EXPECT_NEAR(centre.first, 10, 1e-12);
    EXPECT_NEAR(centre.second, 10, 1e-12);
    const auto moved = r.apply(20, 10);
    EXPECT_NEAR(moved.first, 10, 1e-12);
    EXPECT_NEAR(moved.second, 20, 1e-12);
    EXPECT_EQ(parse_transform("rotate(90, 5)"), parse_transform("rotate(90)"));
    EXPECT_EQ(parse_transform("rotate(90)").a, std::cos(90 * (std::numbers::pi / 180)));
}

TEST(ParseTransform, Skews) {
    const double c45 = parse_transform("skewX(45)").c;
    EXPECT_LT(c45, 1.0);
    EXPECT_GT(c45, 0.9999999);
    const double c90 = parse_transform("skewX(90)").c;
    EXPECT_TRUE(std::isfinite(c90));
    EXPECT_NEAR(c90, 1.633e16, 1e13);
    EXPECT_NE(parse_transform("skewY(30)").b, 0.0);
}

TEST(Affine, ScaleFactorAndInverse) {
    EXPECT_NEAR(parse_transform("rotate(33) translate(4 5)").scale_factor(), 1, 1e-12);
    EXPECT_EQ(parse_transform("scale(2,8)").scale_factor(), 4);
    EXPECT_EQ(parse_transform("scale(-2)").scale_factor(), 2);
    for (const char* singular : {"scale(0)", "matrix(1 2 2 4 0 0)", "scale(0.0000001)"}) {
        EXPECT_FALSE(parse_transform(singular).inverse()) << singular;
    }
    EXPECT_TRUE(parse_transform("scale(0.00001)").inverse());
    for (const char* t : {"translate(3 -7) rotate(33, 2, 9) skewX(12) scale(2 0.5)",
                          "matrix(2 1 -1 3 4 5)", "scale(0.00001)"}) {
        const Affine m = parse_transform(t);
        const auto p = m.apply(3.5, -2.25);
        const auto back = m.inverse()->apply(p.first, p.second);
        EXPECT_NEAR(back.first, 3.5, 1e-9) << t;
        EXPECT_NEAR(back.second, -2.25, 1e-9) << t;
    }
}

TEST(ParseTransform, LongUnclosedInputIsQuick) {
    std::string text(1000000, 'a');
    text += "(";
    text += std::string(1000000, '1');
    EXPECT_EQ(parse_transform(text), IDENTITY);
}

}  // namespace
