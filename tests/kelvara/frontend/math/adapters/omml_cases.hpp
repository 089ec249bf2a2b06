#pragma once
// Builders for the Office Math adapter's tests: OMML snippets written the
// way Word writes them (m: prefix) and the MathML documents expected back.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/math/adapters/omml.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters::omml_cases {

inline std::string m_ns() { return "xmlns:m=\"" + std::string(OMML_NS) + "\""; }

// The formula Word hands over for an inline equation holding `body`.
inline std::string omath(const std::string& body) {
    return "<m:oMath " + m_ns() + ">" + body + "</m:oMath>";
}

inline std::string run(const std::string& text) { return "<m:r><m:t>" + text + "</m:t></m:r>"; }

// <m:NAME>CONTENT</m:NAME>
inline std::string el(const std::string& name, const std::string& content) {
    return "<m:" + name + ">" + content + "</m:" + name + ">";
}

// A setting element: <m:NAME m:val="VALUE"/>.
inline std::string val(const std::string& name, const std::string& value) {
    return "<m:" + name + " m:val=\"" + value + "\"/>";
}

inline std::string document(const std::string& children) {
    const std::string open = "<math xmlns=\"" + std::string(MATHML_NS) + "\"";
    if (children.empty()) return open + " />";
    return open + ">" + children + "</math>";
}

// The document of a conversion that names what it could not read.
inline std::string degraded_document(const std::string& reason, const std::string& children) {
    const std::string open =
        "<math xmlns=\"" + std::string(MATHML_NS) + "\" data-bk-degraded=\"" + reason + "\"";
    if (children.empty()) return open + " />";
    return open + ">" + children + "</math>";
}

inline std::string convert(std::string_view formula) {
    return OmmlMathSourceAdapter().to_mathml(formula);
}

struct Case {
    const char* name;
    std::string body;      // children of one m:oMath
    std::string expected;  // children of the math root
};

inline void check_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(omath(c.body)), document(c.expected));
    }
}

}  // namespace kelvara::frontend::math::adapters::omml_cases
