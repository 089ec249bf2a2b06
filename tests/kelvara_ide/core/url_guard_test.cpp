#include "kelvara_ide/core/url_guard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kelvara_ide::core::InvalidUrlError;
using kelvara_ide::core::offending_scheme;

struct SchemeCase {
    std::string url;
    std::optional<std::string> expected;
};

class OffendingScheme : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(OffendingScheme, NamesTheSchemeToRejectOrNone) {
    EXPECT_EQ(offending_scheme(GetParam().url), GetParam().expected) << "url: " << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, OffendingScheme,
    ::testing::Values(SchemeCase{"https://example.org/a", std::nullopt},
                      SchemeCase{"http://example.org", std::nullopt},
                      SchemeCase{"HTTPS://EXAMPLE.ORG", std::nullopt},
                      SchemeCase{"hTtP://x", std::nullopt},
                      // blanks and C0 controls before the scheme are ignored
                      SchemeCase{"   https://x", std::nullopt},
                      SchemeCase{std::string("\x01\x1f https://x"), std::nullopt},
                      // tab, CR and LF are dropped wherever they stand
                      SchemeCase{"ht\ttps://x", std::nullopt},
                      SchemeCase{"h\r\nttp://x", std::nullopt},
                      // only the scheme counts: internal hosts and odd ports pass
                      SchemeCase{"http://127.0.0.1:9/admin", std::nullopt},
                      SchemeCase{"http://[::1]:8080/v1", std::nullopt},
                      SchemeCase{"https://[v1.fe]/", std::nullopt},
                      SchemeCase{"http://[fe80::1%25eth0]/", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Rejected, OffendingScheme,
    ::testing::Values(
        SchemeCase{"ftp://a", "ftp"}, SchemeCase{"FTP://a", "ftp"},
        SchemeCase{"file:///etc/passwd", "file"}, SchemeCase{"data:text/plain,hi", "data"},
        SchemeCase{"javascript:alert(1)", "javascript"}, SchemeCase{"svn+ssh://h/r", "svn+ssh"},
        SchemeCase{"", "(no scheme)"}, SchemeCase{"   ", "(no scheme)"},
        SchemeCase{"example.org/path", "(no scheme)"}, SchemeCase{"//h/p", "(no scheme)"},
        SchemeCase{"/etc/passwd", "(no scheme)"},
        // a scheme starts with a letter and holds no blank
        SchemeCase{"1http://x", "(no scheme)"}, SchemeCase{"ht tp://x", "(no scheme)"},
        SchemeCase{":http://x", "(no scheme)"},
        // a blank inside an allowed scheme is not dropped like a tab
        SchemeCase{"http s://x", "(no scheme)"},
        // a Windows drive letter reads as a one-letter scheme
        SchemeCase{"C:\\x", "c"}, SchemeCase{"d:/models", "d"}));

TEST(OffendingSchemeAuthority, MalformedBracketsRaiseAnInvalidValueError) {
    for (const char* url : {"http://[::1/x", "http://::1]/x", "https://[1.2.3.4]/",
                            "https://[vG.x]/", "https://[v1.]/", "https://[not-an-address]/",
                            "https://a[::1]/", "https://[::1]x/", "ftp://[::1/"}) {
        EXPECT_THROW(offending_scheme(url), InvalidUrlError) << url;
        EXPECT_THROW(offending_scheme(url), kelvara::core::ValueError) << url;
    }
}

TEST(OffendingSchemeAuthority, BracketsOutsideTheAuthorityAreNotJudged) {
    EXPECT_EQ(offending_scheme("https://h/a[b"), std::nullopt);
    EXPECT_EQ(offending_scheme("https://h?q=]"), std::nullopt);
    EXPECT_EQ(offending_scheme("mailto:[x"), "mailto");
}

TEST(AllowedUrlSchemes, AreExactlyHttpAndHttps) {
    EXPECT_EQ(kelvara_ide::core::ALLOWED_URL_SCHEMES.size(), 2U);
    EXPECT_EQ(kelvara_ide::core::ALLOWED_URL_SCHEMES[0], "http");
    EXPECT_EQ(kelvara_ide::core::ALLOWED_URL_SCHEMES[1], "https");
}

}  // namespace
