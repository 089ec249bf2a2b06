// The signed update check: the channel and manifest readers (tables of
// documents and the message each rule gives), versions, signature URLs, and
// whole checks against a release server on 127.0.0.1 signed with a key pair
// made here: a genuine release, a tampered manifest, bad signatures, a
// replayed old channel, the body cap and the time budget; then how the
// providers enter the registry.
#include "kelvara_ide/updates/remote.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/digest.hpp"
#include "kelvara_ide/updates/ed25519.hpp"
#include "kelvara_ide/updates/providers.hpp"
#include "support/local_http_server.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace up = kelvara_ide::updates;
using kelvara::core::Json;

std::string fetch_error(const std::function<void()>& body) {
    try {
        body();
    } catch (const up::UpdateFetchError& error) {
        return error.what();
    }
    return "(no UpdateFetchError)";
}

Json doc(std::string_view text) { return up::parse_json(text, "manifest"); }

const std::string SHA(64, 'a');

Json with(Json base, const Json& change) {
    base.update(change);
    return base;
}

std::string entry(const std::string& fields) {
    return R"({"path": "kelvara/a.json", "sha256": ")" + SHA +
           R"(", "size": 5, "url": "https://x.example/a", "category": "data",)"
           R"( "restart_required": false)" +
           fields + "}";
}

// ---- documents --------------------------------------------------------------------------------

TEST(UpdateDocuments, JsonRootAndDecoding) {
    EXPECT_EQ(fetch_error([] { up::parse_json("[1]", "channel"); }),
              "channel root must be an object, got list");
    EXPECT_EQ(fetch_error([] { up::parse_json("7", "manifest"); }),
              "manifest root must be an object, got int");
    const std::string empty = fetch_error([] { up::parse_json("", "manifest"); });
    EXPECT_EQ(empty.rfind("manifest JSON decode failed: ", 0), 0u) << empty;
    EXPECT_NE(empty.find("line 1"), std::string::npos) << empty;
    EXPECT_NE(empty.find("(char "), std::string::npos) << empty;
    // A byte-order mark is skipped; a repeated key counts with its last value.
    EXPECT_EQ(up::parse_json("\xEF\xBB\xBF{\"a\": 1, \"a\": 2}", "channel")["a"], 2);
    // UTF-16 (with and without a byte-order mark) and UTF-32 texts.
    const std::string u16le("{\0\"\0a\0\"\0:\0\x31\0}\0", 14);
    EXPECT_EQ(up::parse_json(u16le, "channel")["a"], 1);
    EXPECT_EQ(up::parse_json(std::string("\xFF\xFE", 2) + u16le, "channel")["a"], 1);
    const std::string u32be("\0\0\0{\0\0\0}", 8);
    EXPECT_TRUE(up::parse_json(u32be, "channel").empty());
    // Bytes that are not text are no decode failure of the document.
    EXPECT_THROW(up::parse_json("{\"a\": \"\xff\"}", "channel"), kelvara::core::ValueError);
    EXPECT_EQ(fetch_error([] {
                  try {
                      up::parse_json("{\"a\": \"\xff\"}", "channel");
                  } catch (const up::UpdateFetchError&) {
                      throw;
                  } catch (...) {
                  }
              }),
              "(no UpdateFetchError)");
}

TEST(UpdateDocuments, FieldReaders) {
    const Json d = doc(R"({"s": "x", "i": 5, "f": 5.0, "b": true, "n": null, "l": [1]})");
    EXPECT_EQ(up::require_str(d, "s"), "x");
    EXPECT_EQ(up::require_int(d, "i"), 5);
    EXPECT_TRUE(up::require_bool(d, "b"));
    struct Case {
        std::function<void()> read;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[&] { up::require_str(d, "i"); }, "missing or non-string field 'i'"},
        {[&] { up::require_str(d, "absent"); }, "missing or non-string field 'absent'"},
        {[&] { up::require_str(d, "n"); }, "missing or non-string field 'n'"},
        {[&] { up::require_int(d, "f"); }, "missing or non-integer field 'f'"},
        {[&] { up::require_int(d, "b"); }, "missing or non-integer field 'b'"},
        {[&] { up::require_int(d, "s"); }, "missing or non-integer field 's'"},
        {[&] { up::require_bool(d, "i"); }, "missing or non-bool field 'i'"},
        {[&] { up::list_of_dicts(d, "n"); }, "field 'n' must be a list"},
        {[&] { up::list_of_dicts(d, "l"); }, "field 'l'[0] must be an object"},
    };
    for (const Case& c : cases) EXPECT_EQ(fetch_error(c.read), c.message);
    EXPECT_TRUE(up::list_of_dicts(d, "absent").empty());
}

TEST(UpdateDocuments, FileEntries) {
    const up::UpdateFile file = up::file_from_dict(doc(entry("")));
    EXPECT_EQ(file, (up::UpdateFile{"kelvara/a.json", SHA, 5, "https://x.example/a",
                                    up::UpdateCategory::data, false}));
    const std::string upper(64, 'A');
    const Json upper_entry = with(doc(entry("")), Json{{"sha256", upper}});
    EXPECT_EQ(up::file_from_dict(upper_entry).sha256, SHA);
    // A path that climbs out is this reader's business no more than any path.
    EXPECT_EQ(up::file_from_dict(with(doc(entry("")), Json{{"path", "../../etc/x"}})).path,
              "../../etc/x");
    EXPECT_EQ(up::file_from_dict(with(doc(entry("")), Json{{"size", 0}})).size, 0);
    struct Case {
        Json change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"category", "Data"}}, "unknown file category 'Data'"},
        {{{"category", 1}}, "missing or non-string field 'category'"},
        {{{"sha256", std::string(63, 'B')}},
         "invalid sha256 '" + std::string(63, 'b') + "' (need 64 hex chars)"},
        {{{"sha256", std::string(64, 'g')}},
         "invalid sha256 '" + std::string(64, 'g') + "' (need 64 hex chars)"},
        {{{"size", true}}, "missing or non-integer field 'size'"},
        {{{"size", 5.0}}, "missing or non-integer field 'size'"},
        {{{"size", "5"}}, "missing or non-integer field 'size'"},
        {{{"size", -1}}, "negative file size -1"},
        {{{"url", "ftp://x/a"}}, "URL must use http or https (got ftp): 'ftp://x/a'"},
        {{{"url", "a/b"}}, "URL must use http or https (got (no scheme)): 'a/b'"},
        {{{"url", " https://x/a"}},
         "malformed URL (white space or control characters): ' https://x/a'"},
        {{{"url", "https://x/\ta"}},
         "malformed URL (white space or control characters): 'https://x/\\ta'"},
        {{{"path", nullptr}}, "missing or non-string field 'path'"},
        {{{"restart_required", 1}}, "missing or non-bool field 'restart_required'"},
    };
    for (const Case& c : cases) {
        const Json changed = with(doc(entry("")), c.change);
        EXPECT_EQ(fetch_error([&] { up::file_from_dict(changed); }), c.message) << c.change.dump();
    }
    // The category is judged before the digest.
    EXPECT_EQ(
        fetch_error([] {
            up::file_from_dict(with(doc(entry("")), Json{{"category", "x"}, {"sha256", "no"}}));
        }),
        "unknown file category 'x'");
}

TEST(UpdateDocuments, Versions) {
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> parsed = {
        {"0.1.5", {0, 1, 5}}, {"1.2.3-beta", {1, 2, 3}},
        {"1..2", {1, 0, 2}},  {"", {0}},
        {"2rc1.1a2", {2, 1}}, {"beta2", {0}},
        {" 01.2\t", {1, 2}},  {"\u0663.\u0661", {3, 1}},
    };
    for (const auto& [text, numbers] : parsed) EXPECT_EQ(up::parse_version(text), numbers) << text;
    struct Order {
        const char* a;
        const char* b;
        int sign;
    };
    for (const Order& o : std::vector<Order>{{"0.1.20", "0.1.5", 1},
                                             {"1.2", "1.2.0", 0},
                                             {"01.2", "1.2", 0},
                                             {"1.2.3-beta", "1.2.3", 0},
                                             {"abc", "0.0.1", -1},
                                             {"0.2", "0.10", -1}}) {
        const int got = up::compare_versions(o.a, o.b);
        EXPECT_EQ((got > 0) - (got < 0), o.sign) << o.a << " vs " << o.b;
    }
}

TEST(UpdateDocuments, ManifestAnswers) {
    // Only a version: newer, nothing else.
    EXPECT_EQ(up::build_update_manifest(doc(R"({"version": "0.2"})"), "0.1.5"),
              (up::UpdateManifest{
                  .available = true, .latest_version = "0.2", .signature_verified = true}));
    // Not newer: the rest is neither read nor judged.
    EXPECT_EQ(
        up::build_update_manifest(
            doc(R"({"version": "0.1.5", "files": 3, "delete": {}, "notes_url": 1})"), "0.1.5.0"),
        (up::UpdateManifest{.latest_version = "0.1.5", .signature_verified = true}));
    const up::UpdateManifest full = up::build_update_manifest(
        doc(R"({"version": " 0.3 ", "files": [)" + entry("") +
            R"(], "delete": ["a", 3, null, "b"], "managed_dirs": ["kelvara"],)"
            R"( "notes_url": "HTTPS://x.example/n", "download_url": "ignored"})"),
        "0.1");
    EXPECT_TRUE(full.available);
    EXPECT_EQ(full.latest_version, " 0.3 ");
    EXPECT_EQ(full.files.size(), 1u);
    EXPECT_EQ(full.delete_paths, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(full.managed_dirs, (std::vector<std::string>{"kelvara"}));
    EXPECT_EQ(full.notes_url, "HTTPS://x.example/n");
    EXPECT_FALSE(full.download_url);
    EXPECT_EQ(
        up::build_update_manifest(doc(R"({"version": "1", "notes_url": null})"), "0").notes_url,
        std::nullopt);

    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({})", "missing or non-string field 'version'"},
        {R"({"version": null})", "missing or non-string field 'version'"},
        {R"({"version": 2})", "missing or non-string field 'version'"},
        {R"({"version": "2", "files": null})", "field 'files' must be a list"},
        {R"({"version": "2", "files": [)" + entry("").replace(entry("").find("data"), 4, "nope") +
             R"(, {}, 7]})",
         "field 'files'[2] must be an object"},
        {R"({"version": "2", "delete": null})", "manifest 'delete' must be a list, got NoneType"},
        {R"({"version": "2", "delete": {}})", "manifest 'delete' must be a list, got dict"},
        {R"({"version": "2", "managed_dirs": "x"})",
         "manifest 'managed_dirs' must be a list, got str"},
        {R"({"version": "2", "notes_url": 5})", "manifest 'notes_url' must be a string"},
        {R"({"version": "2", "notes_url": ""})",
         "manifest 'notes_url' must be an https URL (got '')"},
        {R"({"version": "2", "notes_url": "http://x/n"})",
         "manifest 'notes_url' must be an https URL (got 'http://x/n')"},
        {R"({"version": "2", "notes_url": "https:///n"})",
         "manifest 'notes_url' must be an https URL (got 'https:///n')"},
    };
    for (const auto& [text, message] : refused) {
        EXPECT_EQ(fetch_error([&] { up::build_update_manifest(doc(text), "1"); }), message) << text;
    }
}

TEST(UpdateDocuments, SignatureUrls) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h/channels/stable.json", "https://h/channels/stable.json.sig"},
        {"https://h/m/0.1.20.json?cb=1", "https://h/m/0.1.20.json.sig?cb=1"},
        {"https://h/a.json#frag", "https://h/a.json.sig#frag"},
        {"HTTPS://h/a.json?", "https://h/a.json.sig"},
        {"https://h", "https://h/.sig"},
    };
    for (const auto& [url, sig] : cases) EXPECT_EQ(up::append_sig_suffix(url), sig) << url;
    EXPECT_NO_THROW(up::require_web_url("HTTPS://h/x"));
    EXPECT_EQ(fetch_error([] { up::require_web_url("file:///etc/passwd"); }),
              "URL must use http or https (got file): 'file:///etc/passwd'");
}

// ---- whole checks -----------------------------------------------------------------------------

std::string secret_key() { return std::string(32, '\x07'); }
std::string public_key() { return up::derive_public_key(secret_key()); }

// Answers GETs from a table of paths; records nothing beyond the server.
struct ReleaseServer {
    std::mutex mutex;
    std::map<std::string, kelvara_test::PlannedHttpReply> files;
    std::unique_ptr<kelvara_test::LocalHttpServer> server;

    ReleaseServer() {
        server = std::make_unique<kelvara_test::LocalHttpServer>(
            [this](const kelvara_test::SeenHttpRequest& request) {
                const std::lock_guard<std::mutex> lock(mutex);
                const auto it = files.find(request.target);
                if (it == files.end()) return kelvara_test::PlannedHttpReply{404, "Not Found"};
                return it->second;
            },
            12, std::chrono::seconds(60));
    }
    std::string url(const std::string& path) const { return server->base_url() + path; }
    void put(const std::string& path, std::string body) {
        const std::lock_guard<std::mutex> lock(mutex);
        files[path] = kelvara_test::PlannedHttpReply{.body = std::move(body)};
    }
    // A channel and manifest for `version`, both signed with `key`.
    void publish(const std::string& version, const std::string& key = secret_key()) {
        const std::string manifest =
            Json{{"version", version},
                 {"files", Json::array({Json{{"path", "kelvara/a.json"},
                                             {"sha256", SHA},
                                             {"size", 5},
                                             {"url", url("/files/a")},
                                             {"category", "data"},
                                             {"restart_required", false}}})}}
                .dump();
        const std::string manifest_path = "/manifests/" + version + ".json";
        put(manifest_path, manifest);
        put(manifest_path + ".sig", up::sign(key, manifest));
        const std::string channel = Json{
            {"manifest_url", url(manifest_path)},
            {"manifest_sha256", kelvara::core::sha256_hex(manifest)},
            {"extra", 1}}.dump();
        put("/channels/stable.json", channel);
        put("/channels/stable.json.sig", up::sign(key, channel));
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server->requests()) out.push_back(r.target);
        return out;
    }
};

class MemorySeen final : public up::SeenReleaseStore {
  public:
    std::optional<std::string> value;
    std::optional<std::string> highest_seen() override { return value; }
    void remember(const std::string& version) override { value = version; }
};

up::RemoteManifestProvider provider_for(const ReleaseServer& server,
                                        std::shared_ptr<up::SeenReleaseStore> seen = nullptr,
                                        double total_timeout = 20.0) {
    return up::RemoteManifestProvider({.current_version = "0.1.35",
                                       .public_key = public_key(),
                                       .channel_url = server.url("/channels/stable.json"),
                                       .timeout = 5.0,
                                       .total_timeout = total_timeout,
                                       .seen = std::move(seen)});
}

// The check's answer and its warning line.
std::pair<up::UpdateManifest, std::string> checked(up::RemoteManifestProvider& provider) {
    kelvara_test::QtLogCapture log("kelvara_ide.updates.remote", true);
    up::UpdateManifest answer = provider.check();
    return {answer, log.lines().empty() ? std::string() : log.lines().back()};
}

const up::UpdateManifest FAILED{.available = false, .check_failed = true};

TEST(SignedCheck, AGenuineNewerRelease) {
    ReleaseServer server;
    server.publish("0.1.40");
    auto seen = std::make_shared<MemorySeen>();
    auto provider = provider_for(server, seen);
    const auto [answer, warning] = checked(provider);
    EXPECT_EQ(warning, "");
    EXPECT_TRUE(answer.available);
    EXPECT_TRUE(answer.signature_verified);
    EXPECT_FALSE(answer.check_failed);
    EXPECT_EQ(answer.latest_version, "0.1.40");
    ASSERT_EQ(answer.files.size(), 1u);
    EXPECT_EQ(answer.files[0].url, server.url("/files/a"));
    EXPECT_EQ(server.targets(),
              (std::vector<std::string>{"/channels/stable.json", "/channels/stable.json.sig",
                                        "/manifests/0.1.40.json", "/manifests/0.1.40.json.sig"}));
    for (const auto& request : server.server->requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("User-Agent"), "KelvaraStudio-updater/1.0");
    }
    EXPECT_EQ(seen->value, "0.1.40");
}

TEST(SignedCheck, ANotNewerReleaseIsVerifiedAndNotFailed) {
    ReleaseServer server;
    server.publish("0.1.35");
    auto provider = provider_for(server);
    const auto [answer, warning] = checked(provider);
    EXPECT_EQ(answer, (up::UpdateManifest{.latest_version = "0.1.35", .signature_verified = true}));
}

TEST(SignedCheck, ForgedOrTamperedDocumentsAreRefused) {
    const std::string other_key(32, '\x09');
    struct Case {
        std::string name;
        std::function<void(ReleaseServer&)> damage;
        std::string warning;  // with the server's base URL for "@"
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"channel signed by another key", [&](ReleaseServer& s) { s.publish("0.1.40", other_key); },
         "update check failed: channel signature invalid: @/channels/stable.json", 2},
        {"empty channel signature",
         [](ReleaseServer& s) { s.put("/channels/stable.json.sig", ""); },
         "update check failed: channel signature invalid: @/channels/stable.json", 2},
        {"signature sent as hex text",
         [](ReleaseServer& s) {
             std::string hex;
             for (char c : up::sign(secret_key(), "x")) {
                 static const char* digits = "0123456789abcdef";
                 hex += digits[static_cast<unsigned char>(c) >> 4];
                 hex += digits[static_cast<unsigned char>(c) & 15];
             }
             s.put("/channels/stable.json.sig", hex);
         },
         "update check failed: channel signature invalid: @/channels/stable.json", 2},
        {"manifest changed after signing",
         [](ReleaseServer& s) {
             s.put("/manifests/0.1.40.json", R"({"version": "9.9.9"})");
             s.put("/manifests/0.1.40.json.sig", up::sign(secret_key(), R"({"version": "9.9.9"})"));
         },
         "update check failed: manifest sha256 mismatch: got " +
             kelvara::core::sha256_hex(R"({"version": "9.9.9"})") + ", expected ",
         4},
        {"manifest signature from another key",
         [&](ReleaseServer& s) {
             const std::string body = [&] {
                 const std::lock_guard<std::mutex> lock(s.mutex);
                 return s.files["/manifests/0.1.40.json"].body;
             }();
             s.put("/manifests/0.1.40.json.sig", up::sign(other_key, body));
         },
         "update check failed: manifest signature invalid: @/manifests/0.1.40.json", 4},
        {"missing manifest signature",
         [](ReleaseServer& s) {
             const std::lock_guard<std::mutex> lock(s.mutex);
             s.files.erase("/manifests/0.1.40.json.sig");
         },
         "update check failed: fetch failed for @/manifests/0.1.40.json.sig: HTTP Error 404", 4},
        {"channel without a digest",
         [](ReleaseServer& s) {
             const std::string channel = R"({"manifest_url": "x"})";
             s.put("/channels/stable.json", channel);
             s.put("/channels/stable.json.sig", up::sign(secret_key(), channel));
         },
         "update check failed: missing or non-string field 'manifest_sha256'", 2},
        {"manifest on a file URL",
         [](ReleaseServer& s) {
             const std::string channel =
                 R"({"manifest_url": "file:///etc/passwd", "manifest_sha256": "ab"})";
             s.put("/channels/stable.json", channel);
             s.put("/channels/stable.json.sig", up::sign(secret_key(), channel));
         },
         "update check failed: URL must use http or https (got file): 'file:///etc/passwd'", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseServer server;
        server.publish("0.1.40");
        c.damage(server);
        auto provider = provider_for(server);
        const auto [answer, warning] = checked(provider);
        EXPECT_EQ(answer, FAILED);
        std::string expected = c.warning;
        for (std::size_t at; (at = expected.find('@')) != std::string::npos;)
            expected.replace(at, 1, server.server->base_url());
        EXPECT_EQ(warning.substr(0, expected.size()), expected);
        EXPECT_EQ(server.server->request_count(), c.requests);
    }
}

TEST(SignedCheck, AReplayedOlderChannelDoesNotHideANewerRelease) {
    auto seen = std::make_shared<MemorySeen>();
    {
        ReleaseServer server;
        server.publish("0.1.41");
        auto provider = provider_for(server, seen);
        EXPECT_TRUE(provider.check().available);
    }
    ReleaseServer server;
    server.publish("0.1.38");  // genuinely signed, but older than what was offered
    auto provider = provider_for(server, seen);
    const auto [answer, warning] = checked(provider);
    EXPECT_EQ(answer, FAILED);
    EXPECT_EQ(warning,
              "update check failed: release channel offers version '0.1.38', older than version "
              "'0.1.41' it offered before; refusing a replayed channel");
    EXPECT_EQ(seen->value, "0.1.41");
    // Once the newer release runs, an older channel hides nothing.
    auto updated = up::RemoteManifestProvider({.current_version = "0.1.41",
                                               .public_key = public_key(),
                                               .channel_url = server.url("/channels/stable.json"),
                                               .seen = seen});
    EXPECT_EQ(updated.check(),
              (up::UpdateManifest{.latest_version = "0.1.38", .signature_verified = true}));
}

TEST(SignedCheck, TheSeenReleaseSurvivesInItsFile) {
    kelvara_test::ScratchDir dir("update_seen");
    const auto path = dir.path() / "update_seen.json";
    up::FileSeenReleaseStore store(path);
    EXPECT_EQ(store.highest_seen(), std::nullopt);
    store.remember("0.1.41");
    EXPECT_EQ(up::FileSeenReleaseStore(path).highest_seen(), "0.1.41");
    { std::ofstream(path) << "{not json"; }
    kelvara_test::QtLogCapture log("kelvara_ide.updates.remote", true);
    EXPECT_EQ(store.highest_seen(), std::nullopt);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(SignedCheck, BodyCapAndTimeBudget) {
    {
        ReleaseServer server;
        server.publish("0.1.40");
        {
            const std::lock_guard<std::mutex> lock(server.mutex);
            server.files["/channels/stable.json"] = {.filler_bytes = up::MAX_FETCH_BYTES + 1};
        }
        auto provider = provider_for(server);
        const auto [answer, warning] = checked(provider);
        EXPECT_EQ(answer, FAILED);
        EXPECT_EQ(warning, "update check failed: response from " +
                               server.url("/channels/stable.json") + " exceeds 4194304 bytes");
    }
    {
        // Exactly the cap is read (and then fails only its signature).
        ReleaseServer server;
        {
            const std::lock_guard<std::mutex> lock(server.mutex);
            server.files["/channels/stable.json"] = {.filler_bytes = up::MAX_FETCH_BYTES};
        }
        server.put("/channels/stable.json.sig", std::string(64, '\0'));
        auto provider = provider_for(server);
        const auto [answer, warning] = checked(provider);
        EXPECT_EQ(warning, "update check failed: channel signature invalid: " +
                               server.url("/channels/stable.json"));
    }
    {
        ReleaseServer server;
        server.publish("0.1.40");
        auto provider = provider_for(server, nullptr, 0.0);
        const auto [answer, warning] = checked(provider);
        EXPECT_EQ(answer, FAILED);
        EXPECT_EQ(warning, "update check failed: update check timed out before fetching " +
                               server.url("/channels/stable.json"));
        EXPECT_EQ(server.server->request_count(), 0u);
    }
    {
        ReleaseServer server;
        server.publish("0.1.40");
        {
            const std::lock_guard<std::mutex> lock(server.mutex);
            server.files["/channels/stable.json.sig"].stall_after_headers =
                std::chrono::milliseconds(3000);
        }
        auto provider = provider_for(server, nullptr, 1.0);
        const auto [answer, warning] = checked(provider);
        EXPECT_EQ(answer, FAILED);
        EXPECT_EQ(warning, "update check failed: update check timed out reading " +
                               server.url("/channels/stable.json.sig"));
    }
}

TEST(SignedCheck, ConstructorRefusesAKeyOfAnotherLength) {
    for (std::size_t length : {31u, 33u, 0u}) {
        try {
            up::RemoteManifestProvider(
                {.current_version = "1", .public_key = std::string(length, 'k')});
            ADD_FAILURE() << length;
        } catch (const kelvara::core::ValueError& error) {
            EXPECT_STREQ(error.what(), "public_key must be exactly 32 bytes");
        }
    }
}

// ---- registration -----------------------------------------------------------------------------

class Named final : public up::UpdateProvider {
  public:
    explicit Named(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    up::UpdateManifest check() override { return {.available = true}; }

  private:
    std::string name_;
};

TEST(UpdateProviderRegistration, WhichProviderAnswers) {
    auto& registry = up::update_provider_registry();
    const auto saved = registry.snapshot();
    kelvara_test::ScratchDir dir("update_register");
    std::string good_hex;
    for (char c : public_key()) {
        static const char* digits = "0123456789ABCDEF";
        good_hex += digits[static_cast<unsigned char>(c) >> 4];
        good_hex += digits[static_cast<unsigned char>(c) & 15];
    }
    struct Case {
        bool packaged;
        std::string key;
        std::string default_name;
        std::vector<std::string> names;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {false, "zz", "noop", {"noop"}, ""},
        {true, "", "noop", {"noop"}, ""},
        {true,
         "zz",
         "remote",
         {"noop", "remote"},
         "PRODUCTION_PUBLIC_KEY_HEX is not valid hex; ignoring"},
        {true,
         "abcd",
         "remote",
         {"noop", "remote"},
         "PRODUCTION_PUBLIC_KEY_HEX must be 32 bytes (64 hex); ignoring"},
        {true, good_hex, "remote", {"noop", "remote"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        registry.clear();
        kelvara_test::QtLogCapture log("kelvara_ide.updates.remote", true);
        up::update_provider_registry().register_item(std::make_shared<up::NoopUpdateProvider>(),
                                                     {.as_default = true});
        up::register_remote_update_provider(c.packaged, c.key, dir.path());
        EXPECT_EQ(registry.default_name(), c.default_name);
        EXPECT_EQ(registry.names(), c.names);
        EXPECT_EQ(log.lines().empty() ? "" : log.lines().front(), c.warning);
        if (!c.warning.empty()) {
            // A broken key never reads as "up to date".
            EXPECT_EQ(registry.default_item()->check(), FAILED);
        }
        if (c.key == good_hex) {
            EXPECT_NE(dynamic_cast<up::RemoteManifestProvider*>(registry.default_item().get()),
                      nullptr);
        }
    }
    registry.restore(saved);
}

TEST(UpdateProviderRegistration, PluginsNeverBecomeTheSigner) {
    auto& registry = up::update_provider_registry();
    const auto saved = registry.snapshot();
    registry.clear();
    auto noop = std::make_shared<up::NoopUpdateProvider>();
    registry.register_item(noop, {.as_default = true});
    kelvara_test::QtLogCapture log("kelvara_ide.updates", true);
    up::register_plugin_update_providers([&] {
        registry.register_item(std::make_shared<Named>("mirror"), {.as_default = true});
        registry.register_item(std::make_shared<Named>("noop"));
    });
    EXPECT_EQ(registry.default_name(), "noop");
    EXPECT_EQ(registry.get("noop"), noop);
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"mirror", "noop"}));
    EXPECT_EQ(log.lines().size(), 2u);
    // A hook that throws changes nothing and stops nothing.
    up::register_plugin_update_providers([] { throw kelvara::core::ValueError("broken"); });
    EXPECT_EQ(registry.default_name(), "noop");
    registry.restore(saved);
}

}  // namespace
