// The update channel's documents as the signed check reads them once their
// signatures have verified: the bytes are read as a manifest and as a
// channel against a few running versions. Every refusal must be the reader's
// own error; an accepted newer release may carry only files with 64
// lower-case hex digests, sizes of at least 0 and http or https URLs. The
// version reader and the URL helpers take any text without failing, and a
// request URL's path and query come out as ASCII.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara_ide/updates/downloader.hpp"
#include "kelvara_ide/updates/remote.hpp"

namespace {

namespace up = kelvara_ide::updates;

void check(bool ok) {
    if (!ok) std::abort();
}

bool is_web_url(const std::string& url) {
    const up::UrlParts parts = up::split_url(url);
    std::string scheme = parts.scheme;
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme == "http" || scheme == "https";
}

bool ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    for (const char* running : {"0", "0.1.35", "99999.0"}) {
        kelvara::fuzz::expect_engine_errors_only([&] {
            const kelvara::core::Json manifest = up::parse_json(bytes, "manifest");
            const up::UpdateManifest answer = up::build_update_manifest(manifest, running);
            check(answer.signature_verified && !answer.check_failed && answer.latest_version);
            check(answer.available == (up::compare_versions(*answer.latest_version, running) > 0));
            for (const up::UpdateFile& file : answer.files) {
                check(up::is_lower_hex_sha256(file.sha256));
                check(file.size >= 0);
                check(is_web_url(file.url));
            }
        });
    }
    kelvara::fuzz::expect_engine_errors_only([&] {
        const kelvara::core::Json channel = up::parse_json(bytes, "channel");
        up::require_str(channel, "manifest_url");
        up::require_str(channel, "manifest_sha256");
    });
    const std::string text(bytes);
    up::parse_version(text);
    check(up::compare_versions(text, text) == 0);
    const up::UrlParts parts = up::split_url(up::ascii_safe_url(text));
    check(ascii(parts.path) && ascii(parts.query));
    up::append_sig_suffix(text);
    return 0;
}
