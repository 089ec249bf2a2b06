#include "kelvara_ide/domain/overrides.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "support/error_message.hpp"
#include "support/ir_builders.hpp"
#include "support/studio_moment.hpp"

namespace {

namespace ir = kelvara::ir;
using namespace kelvara_ide::domain;
using kelvara::core::Json;
using Path = std::vector<std::int64_t>;
using namespace kelvara_test::ir_build;

// ---- IR builders ------------------------------------------------------------

ir::InlinePtr latin(const std::string& surface) { return std::make_shared<ir::LatinWord>(surface); }

// The reading of the Word at (b, c) of a simple top-level block.
std::optional<std::string> reading_at(const ir::DocumentIR& d, std::size_t b, std::size_t c) {
    const auto& node = d.blocks.at(b)->inlines.at(c);
    if (node->kind() != ir::InlineKind::word) return "<not a word>";
    return static_cast<const ir::Word&>(*node).reading;
}
std::optional<std::string> reading_of(const ir::InlinePtr& node) {
    return static_cast<const ir::Word&>(*node).reading;
}

Override make(std::string kind, Json payload, Path path, std::string surface) {
    Override ov;
    ov.override_id = "ovr_" + kind + surface;
    ov.kind = std::move(kind);
    ov.payload = std::move(payload);
    ov.block_path = std::move(path);
    ov.surface = std::move(surface);
    return ov;
}
Override pinyin(const std::string& surface, Path path, const std::string& reading,
                const char* scope = nullptr) {
    Json payload = {{"pinyin", reading}};
    if (scope) payload["scope"] = scope;
    return make("pinyin", payload, std::move(path), surface);
}

const Identity ALICE{
    .user_id = "usr_a", .display_name = "Alice", .email = std::nullopt, .is_local = true};

using kelvara_test::at;

// ---- the record's JSON form -------------------------------------------------

TEST(OverrideJson, AFullRecordRoundTripsWithKeysInFileOrder) {
    Override full = make("merge", Json{{"count", 3}, {"merged_surface", "长江"}}, {2, 4, 9}, "长");
    full.source_span = SourceSpan{10, 12};
    full.anchor_state = AnchorState::stale;
    full.status = OverrideStatus::superseded;
    full.supersedes = "ovr_old";
    full.superseded_by = "ovr_new";
    full.author = ALICE;
    full.created_at = at(1, 104233);
    full.modified_at = at(2);
    full.reviewed_by = ALICE;
    full.reviewed_at = at(3);
    full.review_note = "";
    full.note = "river";
    const auto raw = full.to_dict();
    std::vector<std::string> keys;
    for (const auto& item : raw.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"override_id", "kind", "payload", "block_path", "surface",
                                        "anchor_state", "status", "source_span", "supersedes",
                                        "superseded_by", "author", "created_at", "modified_at",
                                        "reviewed_by", "reviewed_at", "review_note", "note"}));
    EXPECT_EQ(raw["created_at"], "2026-05-25T08:30:01.104233+00:00");
    EXPECT_EQ(raw["review_note"], "");
    EXPECT_EQ(Override::from_dict(raw), full);
    EXPECT_EQ(Override::from_dict(Json::parse(raw.dump())), full);
}

TEST(OverrideJson, ANewOverrideWritesOnlyTheRequiredKeys) {
    const auto fresh = new_override({.kind = "pinyin",
                                     .payload = Json{{"pinyin", "hang2"}},
                                     .block_path = {0, 2},
                                     .surface = "行",
                                     .note = ""});
    const auto raw = fresh.to_dict();
    EXPECT_FALSE(raw.contains("note"));
    EXPECT_FALSE(raw.contains("review_note"));
    EXPECT_FALSE(raw.contains("source_span"));
    EXPECT_EQ(raw["anchor_state"], "active");
    EXPECT_EQ(raw["status"], "active");
    EXPECT_EQ(Override::from_dict(raw), fresh);
}

TEST(OverrideJson, TolerantReadingOfStatesSpansPathsAndPayloads) {
    const Json base = {
        {"override_id", "ovr_1"}, {"kind", "pinyin"}, {"block_path", {0, 1}}, {"surface", "行"}};
    struct Case {
        const char* key;
        const char* value;
        std::function<void(const Override&)> check;
    };
    const Case cases[] = {
        {"status", R"("bogus")",
         [](const Override& o) { EXPECT_EQ(o.status, OverrideStatus::active); }},
        {"status", R"("draft")",
         [](const Override& o) { EXPECT_EQ(o.status, OverrideStatus::draft); }},
        {"anchor_state", "7",
         [](const Override& o) { EXPECT_EQ(o.anchor_state, AnchorState::active); }},
        {"anchor_state", R"("lost")",
         [](const Override& o) { EXPECT_EQ(o.anchor_state, AnchorState::lost); }},
        {"source_span", "[3, 5, 7]",
         [](const Override& o) { EXPECT_EQ(o.source_span, std::nullopt); }},
        {"source_span", "[3]", [](const Override& o) { EXPECT_EQ(o.source_span, std::nullopt); }},
        {"source_span", R"("3-5")",
         [](const Override& o) { EXPECT_EQ(o.source_span, std::nullopt); }},
        {"source_span", "null", [](const Override& o) { EXPECT_EQ(o.source_span, std::nullopt); }},
        {"source_span", R"(["3", 5.9])",
         [](const Override& o) { EXPECT_EQ(o.source_span, SourceSpan(3, 5)); }},
        {"block_path", "[]", [](const Override& o) { EXPECT_EQ(o.block_path, Path{}); }},
        {"block_path", R"([0, "2", -1.5])",
         [](const Override& o) {
             EXPECT_EQ(o.block_path, (Path{0, 2, -1}));
         }},
        {"payload", R"([["pinyin", "xing2"]])",
         [](const Override& o) {
             EXPECT_EQ(o.payload, (Json{{"pinyin", "xing2"}}));
         }},
        {"payload", "[]", [](const Override& o) { EXPECT_EQ(o.payload, Json::object()); }},
        {"payload", R"("")", [](const Override& o) { EXPECT_EQ(o.payload, Json::object()); }},
        {"colour", R"("red")",
         [](const Override& o) {
             EXPECT_EQ(o.to_dict().items().begin().key(), "override_id");
             EXPECT_EQ(o.to_dict().back(), "red");  // kept, after the known members
         }},
        {"note", "null", [](const Override& o) { EXPECT_EQ(o.note, ""); }},
    };
    for (const auto& c : cases) {
        Json raw = base;
        raw[c.key] = Json::parse(c.value);
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        c.check(Override::from_dict(raw));
    }
    EXPECT_EQ(Override::from_dict(base).payload, Json::object());
}

TEST(OverrideJson, BrokenRecordsFailOnlyWithTheThreeKinds) {
    const Json base = {
        {"override_id", "ovr_1"}, {"kind", "pinyin"}, {"block_path", {0, 1}}, {"surface", "行"}};
    struct Case {
        const char* key;
        const char* value;  // null removes the key
        const char* kind;
    };
    const Case cases[] = {
        {"override_id", nullptr, "key"},
        {"kind", nullptr, "key"},
        {"surface", nullptr, "key"},
        {"block_path", nullptr, "key"},
        {"block_path", R"("0,2")", "type"},
        {"block_path", R"([0, "x"])", "value"},
        {"block_path", "[0, null]", "type"},
        {"block_path", "[0, true]", "type"},
        {"block_path", "[0, 1e300]", "value"},
        {"block_path", "[0, 18446744073709551615]", "value"},
        {"source_span", "[1, 1e300]", "value"},
        {"source_span", R"([1, "x"])", "value"},
        {"payload", "null", "type"},
        {"payload", "3", "type"},
        {"payload", "true", "type"},
        {"payload", R"("abc")", "type"},
        {"payload", "[[1, 2]]", "type"},
        {"payload", "[[1, 2, 3]]", "value"},
        {"author", "null", "type"},
        {"author", "{}", "key"},
        {"reviewed_by", R"({"user_id": "u"})", "key"},
        {"created_at", "null", "type"},
        {"modified_at", R"("yesterday")", "value"},
        {"reviewed_at", "5", "type"},
    };
    for (const auto& c : cases) {
        Json raw = base;
        if (c.value) {
            raw[c.key] = Json::parse(c.value);
        } else {
            raw.erase(c.key);
        }
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "<missing>"));
        const std::string kind = c.kind;
        if (kind == "key") {
            EXPECT_THROW(Override::from_dict(raw), kelvara::core::KeyError);
        }
        if (kind == "type") {
            EXPECT_THROW(Override::from_dict(raw), kelvara::core::TypeError);
        }
        if (kind == "value") {
            EXPECT_THROW(Override::from_dict(raw), kelvara::core::ValueError);
        }
    }
    EXPECT_EQ(kelvara_test::message_of<kelvara::core::TypeError>([&] {
                  Json raw = base;
                  raw["block_path"] = "0,2";
                  Override::from_dict(raw);
              }),
              "block_path must be a list of indices");
    // Without block_path and override_id the path is named first.
    EXPECT_EQ(kelvara_test::message_of<kelvara::core::KeyError>([] {
                  Override::from_dict(Json{{"kind", "pinyin"}, {"surface", ""}});
              }),
              "'block_path'");
}

// The kind and message of the error from_dict raises, "none" when it reads.
std::pair<std::string, std::string> decode_failure(const Json& raw) {
    try {
        Override::from_dict(raw);
    } catch (const kelvara::core::KeyError& error) {
        return {"key", error.what()};
    } catch (const kelvara::core::TypeError& error) {
        return {"type", error.what()};
    } catch (const kelvara::core::ValueError& error) {
        return {"value", error.what()};
    }
    return {"none", ""};
}

TEST(OverrideJson, TheFirstFailureInDecodingOrderIsReported) {
    const Json base = {
        {"override_id", "ovr_1"}, {"kind", "pinyin"}, {"block_path", {0, 1}}, {"surface", "行"}};
    struct Case {
        const char* changes;  // members set on the base; null removes one
        const char* kind;
        const char* names;  // the message mentions this
    };
    const Case cases[] = {
        {R"({"block_path": "0,2", "override_id": null})", "type", "block_path"},
        {R"({"block_path": [0, "x"], "override_id": null})", "key", "override_id"},
        {R"({"override_id": null, "kind": null})", "key", "override_id"},
        {R"({"kind": null, "payload": 3})", "key", "kind"},
        {R"({"payload": 3, "block_path": [0, "x"]})", "type", "payload"},
        {R"({"block_path": [0, "x"], "surface": null})", "value", "block_path"},
        {R"({"surface": null, "source_span": [1, "x"]})", "key", "surface"},
        {R"({"source_span": [1, "x"], "supersedes": 4})", "value", "source_span"},
        {R"({"supersedes": 4, "author": 5})", "type", "supersedes"},
        {R"({"superseded_by": 4, "author": 5})", "type", "superseded_by"},
        {R"({"author": {}, "created_at": 5})", "key", "user_id"},
        {R"({"created_at": "yesterday", "modified_at": 5})", "value", "created_at"},
        {R"({"modified_at": 5, "reviewed_by": {}})", "type", "modified_at"},
        {R"({"reviewed_by": {}, "reviewed_at": 5})", "key", "user_id"},
        {R"({"reviewed_at": 5, "review_note": 6})", "type", "reviewed_at"},
        {R"({"review_note": 6, "note": 7})", "type", "review_note"},
        {R"({"note": 7})", "type", "note"},
    };
    for (const auto& c : cases) {
        Json raw = base;
        const Json changes = Json::parse(c.changes);
        for (const auto& [key, value] : changes.items()) {
            if (value.is_null()) {
                raw.erase(key);
            } else {
                raw[key] = value;
            }
        }
        SCOPED_TRACE(c.changes);
        const auto [kind, message] = decode_failure(raw);
        EXPECT_EQ(kind, c.kind);
        EXPECT_NE(message.find(c.names), std::string::npos) << message;
    }
}

TEST(OverrideJson, DateTimesReadInEveryIsoFormAndWriteBackTheirOwn) {
    const Json base = {
        {"override_id", "ovr_1"}, {"kind", "pinyin"}, {"block_path", {0, 1}}, {"surface", "行"}};
    struct Case {
        const char* read;
        const char* written;
    };
    const Case cases[] = {
        {"2026-05-25T08:30:12.104233+00:00", "2026-05-25T08:30:12.104233+00:00"},
        {"2026-05-25T08:30:12+00:00", "2026-05-25T08:30:12+00:00"},
        {"2026-05-25T08:30:12.000000+00:00", "2026-05-25T08:30:12+00:00"},
        {"2026-05-25T08:30:12Z", "2026-05-25T08:30:12+00:00"},
        {"2026-05-25T08:30:12.5+08:00", "2026-05-25T08:30:12.500000+08:00"},
        {"2026-05-25T08:30:12", "2026-05-25T08:30:12"},
        {"2026-05-25", "2026-05-25T00:00:00"},
    };
    for (const char* key : {"created_at", "modified_at", "reviewed_at"}) {
        for (const auto& c : cases) {
            Json raw = base;
            raw[key] = c.read;
            SCOPED_TRACE(std::string(key) + " = " + c.read);
            const auto written = Override::from_dict(raw).to_dict();
            EXPECT_EQ(written.at(key), c.written);
            EXPECT_EQ(Override::from_dict(written), Override::from_dict(raw));
        }
    }
    const auto bare = Override::from_dict(base);
    EXPECT_EQ(bare.created_at, std::nullopt);
    EXPECT_EQ(bare.modified_at, std::nullopt);
    EXPECT_EQ(bare.reviewed_at, std::nullopt);
    const auto written = bare.to_dict();
    for (const char* key : {"created_at", "modified_at", "reviewed_at", "author", "reviewed_by",
                            "supersedes", "superseded_by", "review_note", "note", "source_span"}) {
        EXPECT_FALSE(written.contains(key)) << key;
    }
}

// A payload of `levels` nested objects, the payload itself the first.
Json nested_payload(std::size_t levels) {
    Json inner = Json::object();
    for (std::size_t i = 1; i < levels; ++i) inner = Json{{"a", inner}};
    return inner;
}

TEST(OverrideJson, OverLongListsAndDeepPayloadsAreRefusedByName) {
    const Json base = {
        {"override_id", "ovr_1"}, {"kind", "split"}, {"block_path", {0, 1}}, {"surface", "行"}};
    const auto ints = [](std::size_t n) { return Json(std::vector<int>(n, 1)); };
    const std::string path_limit = std::to_string(MAX_BLOCK_PATH_LENGTH);
    const std::string list_limit = std::to_string(MAX_PAYLOAD_ARRAY_LENGTH);
    std::string deep_where = "payload";
    for (std::size_t i = 1; i < MAX_PAYLOAD_DEPTH + 1; ++i) deep_where += "['a']";
    Json pairs = Json::array();
    for (std::size_t i = 0; i <= MAX_PAYLOAD_ARRAY_LENGTH; ++i)
        pairs.push_back({'k' + std::to_string(i), i});
    struct Case {
        const char* name;
        const char* key;
        Json value;
        std::string message;  // empty: reads
    };
    const Case cases[] = {
        {"longest path", "block_path", ints(MAX_BLOCK_PATH_LENGTH), ""},
        {"path over the limit", "block_path", ints(MAX_BLOCK_PATH_LENGTH + 1),
         "block_path has " + std::to_string(MAX_BLOCK_PATH_LENGTH + 1) +
             " indices, over the limit of " + path_limit},
        {"longest payload list", "payload", Json{{"split_offsets", ints(MAX_PAYLOAD_ARRAY_LENGTH)}},
         ""},
        {"payload list over the limit", "payload",
         Json{{"pinyins", Json::array()}, {"split_offsets", ints(MAX_PAYLOAD_ARRAY_LENGTH + 1)}},
         "payload['split_offsets'] has " + std::to_string(MAX_PAYLOAD_ARRAY_LENGTH + 1) +
             " elements, over the limit of " + list_limit},
        {"nested list over the limit", "payload",
         Json{{"changes",
               Json::array({Json::object(), Json{{"dots", ints(MAX_PAYLOAD_ARRAY_LENGTH + 1)}}})}},
         "payload['changes'][1]['dots'] has " + std::to_string(MAX_PAYLOAD_ARRAY_LENGTH + 1) +
             " elements, over the limit of " + list_limit},
        {"pairs over the limit", "payload", pairs,
         "payload has " + std::to_string(MAX_PAYLOAD_ARRAY_LENGTH + 1) +
             " entries, over the limit of " + list_limit},
        {"deepest payload", "payload", nested_payload(MAX_PAYLOAD_DEPTH), ""},
        {"payload too deep", "payload", nested_payload(MAX_PAYLOAD_DEPTH + 1),
         deep_where + " nests deeper than the limit of " + std::to_string(MAX_PAYLOAD_DEPTH) +
             " levels"},
    };
    for (const auto& c : cases) {
        Json raw = base;
        raw[c.key] = c.value;
        const auto [kind, message] = decode_failure(raw);
        if (c.message.empty()) {
            EXPECT_EQ(kind, "none") << c.name << ": " << message;
        } else {
            EXPECT_EQ(kind, "value") << c.name;
            EXPECT_EQ(message, c.message) << c.name;
        }
    }
    // The path bound comes with the path's own check, before the id is read.
    Json no_id = base;
    no_id.erase("override_id");
    no_id["block_path"] = ints(MAX_BLOCK_PATH_LENGTH + 1);
    EXPECT_EQ(decode_failure(no_id).first, "value");
}

TEST(NewOverride, GivesFreshIdsAndOneTimeForCreationAndModification) {
    const auto a = new_override({.kind = "pinyin",
                                 .payload = Json{{"pinyin", "a"}},
                                 .block_path = {0, 0},
                                 .surface = "x",
                                 .source_span = SourceSpan{1, 2},
                                 .author = ALICE,
                                 .note = "n"});
    const auto b = new_override({.kind = "pinyin", .block_path = {}, .surface = "x", .note = ""});
    EXPECT_NE(a.override_id, b.override_id);
    EXPECT_EQ(a.override_id.size(), 36u);
    EXPECT_EQ(a.override_id.rfind("ovr_", 0), 0u);
    ASSERT_TRUE(a.created_at.has_value());
    EXPECT_EQ(a.created_at, a.modified_at);
    EXPECT_EQ(a.created_at->offset_minutes, 0);
    EXPECT_EQ(a.anchor_state, AnchorState::active);
    EXPECT_EQ(a.status, OverrideStatus::active);
    EXPECT_EQ(a.author, ALICE);
    EXPECT_EQ(a.note, "n");
    EXPECT_EQ(a.source_span, SourceSpan(1, 2));
    EXPECT_EQ(b.payload, Json::object());
}

TEST(DocumentScope, OnlyAScopeOfDocumentCounts) {
    struct Case {
        Json payload;
        bool expected;
    };
    const Case cases[] = {{Json::object(), false},
                          {Json{{"scope", "node"}}, false},
                          {Json{{"scope", "Document"}}, false},
                          {Json::array({"scope", "document"}), false},
                          {Json{{"scope", "document"}}, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(is_document_scoped(make("split", c.payload, {}, "")), c.expected)
            << c.payload.dump();
    }
}

// ---- surface lookup --------------------------------------------------------------

TEST(SurfaceLookup, PathsResolveOnlyInsideSimpleTopLevelBlocks) {
    const auto d = doc(
        {para({word("a"), space(), word("b")}), list_of({{word("a")}}), table_of({{{word("a")}}})});
    struct Case {
        Path path;
        const char* surface;  // null: nothing resolves
    };
    const Case cases[] = {{{}, nullptr},      {{0}, nullptr},    {{0, 2}, "b"},
                          {{0, 2, 7}, "b"},   {{0, 3}, nullptr}, {{0, -1}, nullptr},
                          {{-1, 0}, nullptr}, {{3, 0}, nullptr}, {{1, 0}, nullptr},
                          {{2, 0}, nullptr}};
    for (const auto& c : cases) {
        const auto node = resolve_node(d, c.path);
        if (c.surface) {
            ASSERT_TRUE(node) << ::testing::PrintToString(c.path);
            EXPECT_EQ(node->surface, c.surface);
        } else {
            EXPECT_FALSE(node) << ::testing::PrintToString(c.path);
        }
    }
}

TEST(SurfaceLookup, PathsSkipCompositeBlocksButTheWalkReachesThem) {
    const auto d =
        doc({para({word("行"), space()}), list_of({{word("x"), word("行")}}),
             table_of({{{word("行")}, {word("y")}}, {{word("行")}}}), para({word("行")})});
    EXPECT_EQ(paths_by_surface(d, "行"), (std::vector<NodePath>{{0, 0}, {3, 0}}));
    std::vector<const ir::InlineNode*> walked;
    for_each_surface_node(d, "行",
                          [&](const ir::InlinePtr& node) { walked.push_back(node.get()); });
    const std::vector<const ir::InlineNode*> expected = {
        d.blocks[0]->inlines[0].get(), d.blocks[1]->blocks[0]->inlines[1].get(),
        d.blocks[2]->blocks[0]->blocks[0]->inlines[0].get(),
        d.blocks[2]->blocks[1]->blocks[0]->inlines[0].get(), d.blocks[3]->inlines[0].get()};
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(count_surface_occurrences(d, "行"), 5u);
    EXPECT_EQ(count_surface_occurrences(d, ""), 0u);
    EXPECT_EQ(paths_by_surface(d, ""), (std::vector<NodePath>{{0, 1}}));
}

TEST(SurfaceLookup, LocateObjectFollowsIdentityNotValue) {
    auto twin_a = word("同");
    auto twin_b = word("同");
    auto d = doc({para({twin_a, space(), twin_b})});
    EXPECT_EQ(locate_object(d, twin_b.get()), NodePath(0, 2));
    auto block =
        std::make_shared<ir::Paragraph>(ir::BlockFields{.inlines = {word("新"), twin_a, space()}});
    d.blocks[0] = block;
    EXPECT_EQ(locate_object(d, twin_a.get()), NodePath(0, 1));
    EXPECT_EQ(locate_object(d, twin_b.get()), std::nullopt);
}

// ---- re-anchoring ------------------------------------------------------------------

TEST(ReanchorSingleNode, DecidesByRecordedPlaceThenUniqueMatch) {
    const auto d = doc({para({word("甲"), space(), word("行")}),
                        para({word("行"), word("乙"), word("乙")}), list_of({{word("丙")}})});
    struct Case {
        const char* name;
        Override ov;
        AnchorState state;
        Path path;
    };
    const Case cases[] = {
        {"unchanged though elsewhere too", pinyin("行", {0, 2}, "x"), AnchorState::active, {0, 2}},
        {"moved, unique", pinyin("甲", {0, 2}, "x"), AnchorState::stale, {0, 0}},
        {"moved, two matches", pinyin("乙", {0, 0}, "x"), AnchorState::lost, {0, 0}},
        {"moved, two matches, document scope",
         pinyin("乙", {0, 0}, "x", "document"),
         AnchorState::stale,
         {1, 1}},
        {"one-index path", pinyin("甲", {0}, "x"), AnchorState::lost, {0}},
        // An ignore edits nothing, so inside a list item (or a table cell) it
        // holds while the block shows the warned text.
        {"ignore at a one-index path, text there",
         make("ignore_warning", {{"code", "UNKNOWN_PUNCT"}}, {2}, "丙"),
         AnchorState::active,
         {2}},
        {"ignore at a one-index path, text gone",
         make("ignore_warning", {{"code", "UNKNOWN_PUNCT"}}, {2}, "丁"),
         AnchorState::lost,
         {2}},
        {"one-index path, document scope",
         pinyin("甲", {0}, "x", "document"),
         AnchorState::stale,
         {0, 0}},
        {"empty path, unique", pinyin("甲", {}, "x"), AnchorState::stale, {0, 0}},
        {"only inside a list", pinyin("丙", {0, 0}, "x", "document"), AnchorState::lost, {0, 0}},
        {"gone", pinyin("丁", {0, 0}, "x"), AnchorState::lost, {0, 0}},
    };
    for (const auto& c : cases) {
        const auto out = reanchor(d, c.ov);
        EXPECT_EQ(out.anchor_state, c.state) << c.name;
        EXPECT_EQ(out.block_path, c.path) << c.name;
    }
    // A lost override whose word is back at its recorded path is active.
    auto back = pinyin("行", {0, 2}, "x");
    back.anchor_state = AnchorState::lost;
    EXPECT_EQ(reanchor(d, back).anchor_state, AnchorState::active);
    // A stale result re-anchored against the same document is active.
    const auto stale = reanchor(d, pinyin("甲", {0, 2}, "x"));
    EXPECT_EQ(reanchor(d, stale).anchor_state, AnchorState::active);
    // Any status is judged alike; the input and modified_at stay as they were.
    auto revoked = pinyin("甲", {0, 2}, "x");
    revoked.status = OverrideStatus::revoked;
    revoked.anchor_state = AnchorState::lost;
    revoked.modified_at = at(7);
    const auto out = reanchor(d, revoked);
    EXPECT_EQ(out.anchor_state, AnchorState::stale);
    EXPECT_EQ(out.modified_at, at(7));
    EXPECT_EQ(revoked.anchor_state, AnchorState::lost);
    EXPECT_EQ(revoked.block_path, (Path{0, 2}));
}

TEST(ReanchorMerge, FindsTheWindowWhoseWordsJoinToTheMergedSurface) {
    const auto merge = [](Json payload, Path path) {
        return make("merge", std::move(payload), std::move(path), "长");
    };
    const Json three = {{"count", 3}, {"merged_surface", "长江"}};
    const auto here = doc({para({word("长"), space(), word("江"), word("水")})});
    const auto moved = doc({para({word("水")}), para({word("长"), space(), word("江")})});
    const auto twice = doc({para({word("水")}), para({space(), word("长"), word("江"), space()})});
    struct Case {
        const char* name;
        const ir::DocumentIR* d;
        Override ov;
        AnchorState state;
        Path path;
    };
    const Case cases[] = {
        {"recorded", &here, merge(three, {0, 0}), AnchorState::active, {0, 0}},
        {"moved", &moved, merge(three, {0, 0}), AnchorState::stale, {1, 0}},
        {"recorded window past the end", &moved, merge(three, {1, 1}), AnchorState::stale, {1, 0}},
        {"overlapping windows", &twice, merge(three, {0, 0}), AnchorState::lost, {0, 0}},
        {"overlapping windows, document scope",
         &twice,
         merge({{"count", 3}, {"merged_surface", "长江"}, {"scope", "document"}}, {0, 0}),
         AnchorState::stale,
         {1, 0}},
        {"count 1",
         &here,
         merge({{"count", 1}, {"merged_surface", "长"}}, {0, 0}),
         AnchorState::lost,
         {0, 0}},
        {"count as text",
         &here,
         merge({{"count", "3"}, {"merged_surface", "长江"}}, {0, 0}),
         AnchorState::lost,
         {0, 0}},
        {"no merged surface", &here, merge({{"count", 3}}, {0, 0}), AnchorState::lost, {0, 0}},
        {"empty merged surface",
         &here,
         merge({{"count", 3}, {"merged_surface", ""}}, {0, 0}),
         AnchorState::lost,
         {0, 0}},
        {"default count of two",
         &here,
         merge({{"merged_surface", "江水"}}, {0, 2}),
         AnchorState::active,
         {0, 2}},
    };
    for (const auto& c : cases) {
        const auto out = reanchor(*c.d, c.ov);
        EXPECT_EQ(out.anchor_state, c.state) << c.name;
        EXPECT_EQ(out.block_path, c.path) << c.name;
    }
}

TEST(ReanchorDeleteSpace, FindsTheGapByItsImmediateNeighbours) {
    const auto gap = [](const char* left, const char* right, Path path) {
        return make("delete_space", Json{{"left", left}, {"right", right}}, std::move(path), "");
    };
    const auto here = doc({para({word("A"), space(), word("B"), space(), word("C")})});
    const auto closed = doc({para({word("A"), word("B"), space(), word("C")})});
    const auto moved = doc({para({word("X")}), para({word("A"), space(), word("B")})});
    const auto twice = doc(
        {para({word("A"), space(), word("B")}), para({word("A"), space(), word("B")}), para({})});
    const auto doubled = doc({para({word("A"), space(), space(), word("B")})});
    struct Case {
        const char* name;
        const ir::DocumentIR* d;
        Override ov;
        AnchorState state;
        Path path;
    };
    const Case cases[] = {
        {"recorded", &here, gap("A", "B", {0, 1}), AnchorState::active, {0, 1}},
        {"closed", &closed, gap("A", "B", {0, 1}), AnchorState::lost, {0, 1}},
        {"moved", &moved, gap("A", "B", {0, 1}), AnchorState::stale, {1, 1}},
        {"twice elsewhere", &twice, gap("A", "B", {2, 0}), AnchorState::lost, {2, 0}},
        {"first of two separators", &doubled, gap("A", "", {5, 5}), AnchorState::stale, {0, 1}},
        {"second of two separators", &doubled, gap("", "B", {5, 5}), AnchorState::stale, {0, 2}},
    };
    for (const auto& c : cases) {
        const auto out = reanchor(*c.d, c.ov);
        EXPECT_EQ(out.anchor_state, c.state) << c.name;
        EXPECT_EQ(out.block_path, c.path) << c.name;
    }
}

TEST(NeighborSurfaces, TakeTheImmediateChildrenAndTheEmptyTextPastEitherEnd) {
    const std::vector<ir::InlinePtr> children = {word("A"), space(), space(), word("B")};
    struct Case {
        std::size_t index;
        const char* left;
        const char* right;
    };
    const Case cases[] = {{0, "", ""}, {1, "A", ""}, {2, "", "B"}, {3, "", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(neighbor_surfaces(children, c.index),
                  std::make_pair(std::string(c.left), std::string(c.right)))
            << c.index;
    }
    const std::vector<ir::InlinePtr> alone = {word("A")};
    EXPECT_EQ(neighbor_surfaces(alone, 0), std::make_pair(std::string(), std::string()));
}

// ---- the apply pass -----------------------------------------------------------------

// Test kinds registered for one test and removed afterwards.
class ApplyPass : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const auto& kind : extra_kinds_) unregister_apply(kind);
        register_apply("pinyin", saved_pinyin_);
    }
    void add_kind(const std::string& kind, ApplyFn fn) {
        extra_kinds_.push_back(kind);
        register_apply(kind, std::move(fn));
    }
    std::vector<std::string> extra_kinds_;
    ApplyFn saved_pinyin_ = find_apply("pinyin");
};

// Replaces the word at the path by its halves with a Space between, as a
// split would: the block is copied, nodes after it move two places on.
void split_in_halves(ir::DocumentIR& d, const Override& ov) {
    const auto b = static_cast<std::size_t>(ov.block_path[0]);
    const auto c = static_cast<std::size_t>(ov.block_path[1]);
    auto inlines = d.blocks[b]->inlines.to_vector();
    const auto surface = inlines[c]->surface;
    const auto half = surface.size() / 2;
    inlines.erase(inlines.begin() + static_cast<std::ptrdiff_t>(c));
    inlines.insert(inlines.begin() + static_cast<std::ptrdiff_t>(c),
                   {word(surface.substr(0, half)), space(), word(surface.substr(half))});
    d.blocks[b] = para(std::move(inlines));
}

// Folds the node at the path and the two after it into one new word.
void fold_three(ir::DocumentIR& d, const Override& ov) {
    const auto b = static_cast<std::size_t>(ov.block_path[0]);
    const auto c = static_cast<std::ptrdiff_t>(ov.block_path[1]);
    auto inlines = d.blocks[b]->inlines.to_vector();
    std::string joined;
    for (auto i = c; i < c + 3; ++i) joined += inlines[static_cast<std::size_t>(i)]->surface;
    inlines.erase(inlines.begin() + c, inlines.begin() + c + 3);
    inlines.insert(inlines.begin() + c, word(joined));
    d.blocks[b] = para(std::move(inlines));
}

TEST_F(ApplyPass, AnEmptyListChangesNothing) {
    auto d = doc({para({word("a")})});
    const auto before = d.blocks[0];
    const auto result = apply_overrides(d, {});
    EXPECT_EQ(result.document, &d);
    EXPECT_TRUE(result.overrides.empty());
    EXPECT_EQ(d.blocks[0], before);
}

TEST_F(ApplyPass, EveryOverrideComesBackInOrderButOnlyActiveAnchoredOnesApply) {
    auto d = doc({para({word("甲"), space(), word("乙")})});
    std::vector<Override> list;
    for (auto status : {OverrideStatus::revoked, OverrideStatus::superseded, OverrideStatus::draft,
                        OverrideStatus::submitted, OverrideStatus::rejected}) {
        auto ov = pinyin("甲", {0, 0}, "no");
        ov.status = status;
        list.push_back(ov);
    }
    list.push_back(pinyin("丁", {0, 2}, "no"));                          // lost
    list.push_back(make("unknown_kind", Json::object(), {0, 9}, "乙"));  // no apply function
    list.push_back(pinyin("乙", {0, 0}, "yi3"));                         // stale: moved to (0, 2)
    const auto input = list;
    const auto result = apply_overrides(d, list);
    EXPECT_EQ(list, input);
    ASSERT_EQ(result.overrides.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(result.overrides[i].override_id, list[i].override_id);
        EXPECT_EQ(result.overrides[i].status, list[i].status);
    }
    EXPECT_EQ(result.overrides[5].anchor_state, AnchorState::lost);
    EXPECT_EQ(result.overrides[6].anchor_state, AnchorState::stale);
    EXPECT_EQ(result.overrides[6].block_path, (Path{0, 2}));
    EXPECT_EQ(result.overrides[7].anchor_state, AnchorState::stale);
    EXPECT_EQ(reading_at(d, 0, 0), std::nullopt);
    EXPECT_EQ(reading_at(d, 0, 2), "yi3");
}

TEST_F(ApplyPass, TheSharedInputBlockIsNeverChangedInPlace) {
    auto shared_word = word("行");
    const auto shared_block = para({shared_word});
    auto d = doc({shared_block});
    apply_overrides(d, {pinyin("行", {0, 0}, "xing2")});
    EXPECT_EQ(reading_at(d, 0, 0), "xing2");
    EXPECT_NE(d.blocks[0], shared_block);
    EXPECT_EQ(reading_of(shared_word), std::nullopt);
    EXPECT_EQ(shared_block->inlines[0], shared_word);
}

TEST_F(ApplyPass, AnAnchorMovedByAnEarlierSplitIsFollowedAsAnObject) {
    add_kind("test_split", split_in_halves);
    // The second half of the first word has the third word's surface.
    auto d = doc({para({word("甲乙"), space(), word("丙"), space(), word("乙")})});
    const auto third = d.blocks[0]->inlines[4];
    const auto result = apply_overrides(
        d, {make("test_split", Json::object(), {0, 0}, "甲乙"), pinyin("乙", {0, 4}, "yi3")});
    EXPECT_EQ(result.overrides[1].anchor_state, AnchorState::stale);
    EXPECT_EQ(result.overrides[1].block_path, (Path{0, 6}));
    ASSERT_EQ(d.blocks[0]->inlines.size(), 7u);
    EXPECT_EQ(reading_at(d, 0, 2), std::nullopt);
    EXPECT_EQ(reading_at(d, 0, 6), "yi3");
    EXPECT_EQ(reading_of(third), std::nullopt);
}

TEST_F(ApplyPass, AWordFoldedAwayByAnEarlierOverrideStaysLost) {
    add_kind("test_fold", fold_three);
    auto d = doc({para({word("长"), space(), word("江"), word("水")})});
    const auto result = apply_overrides(
        d, {make("test_fold", Json::object(), {0, 0}, "长"), pinyin("江", {0, 2}, "jiang1")});
    EXPECT_EQ(result.overrides[1].anchor_state, AnchorState::lost);
    EXPECT_EQ(d.blocks[0]->inlines.size(), 2u);
    EXPECT_EQ(reading_at(d, 0, 0), std::nullopt);
}

TEST_F(ApplyPass, AnOverrideNoOverrideGivesAnAnchorStaysLostAndUnapplied) {
    auto d = doc({para({word("甲乙"), space(), word("丙")})});
    const Override deletion =
        make("delete_space", Json{{"left", "丁"}, {"right", "丙"}}, {0, 1}, "");
    const auto result = apply_overrides(d, {deletion});
    EXPECT_EQ(result.overrides[0].anchor_state, AnchorState::lost);
    EXPECT_EQ(d.blocks[0]->inlines.size(), 3u);
}

TEST_F(ApplyPass, NoRescueWhenTheRecordedPlaceHeldAnotherSurfaceFromTheStart) {
    // The real anchor went away in an earlier compile; 丙 merely slid into its
    // place and 乙 stands twice elsewhere.
    auto d = doc({para({word("丙"), space(), word("乙"), space(), word("乙")})});
    const auto before = d.blocks[0];
    const auto result = apply_overrides(d, {pinyin("乙", {0, 0}, "yi3")});
    EXPECT_EQ(result.overrides[0].anchor_state, AnchorState::lost);
    EXPECT_EQ(result.overrides[0].block_path, (Path{0, 0}));
    EXPECT_EQ(d.blocks[0], before);
}

TEST_F(ApplyPass, DocumentScopedPinyinIsNeverRescued) {
    add_kind("test_fold", fold_three);
    auto d = doc({para({word("长"), space(), word("江")})});
    const auto result = apply_overrides(d, {make("test_fold", Json::object(), {0, 0}, "长"),
                                            pinyin("江", {0, 2}, "jiang1", "document")});
    EXPECT_EQ(result.overrides[1].anchor_state, AnchorState::lost);
}

TEST_F(ApplyPass, DocumentScopedPinyinReachesListsAndTablesButOnlyWords) {
    auto d = doc({para({word("行"), latin("行")}), list_of({{word("x"), word("行")}}),
                  table_of({{{word("y")}, {word("行")}}})});
    apply_overrides(d, {pinyin("行", {7, 7}, "hang2", "document")});
    EXPECT_EQ(reading_at(d, 0, 0), "hang2");
    EXPECT_EQ(d.blocks[0]->inlines[1]->kind(), ir::InlineKind::latin_word);
    EXPECT_EQ(reading_of(d.blocks[1]->blocks[0]->inlines[1]), "hang2");
    EXPECT_EQ(reading_of(d.blocks[1]->blocks[0]->inlines[0]), std::nullopt);
    EXPECT_EQ(reading_of(d.blocks[2]->blocks[0]->blocks[1]->inlines[0]), "hang2");
}

TEST_F(ApplyPass, LaterPinyinOverridesWriteOverEarlierOnes) {
    const auto fresh = [] { return doc({para({word("行"), space(), word("行")})}); };
    auto node_last = fresh();
    apply_overrides(node_last,
                    {pinyin("行", {0, 0}, "hang2", "document"), pinyin("行", {0, 2}, "xing2")});
    EXPECT_EQ(reading_at(node_last, 0, 0), "hang2");
    EXPECT_EQ(reading_at(node_last, 0, 2), "xing2");
    auto document_last = fresh();
    apply_overrides(document_last,
                    {pinyin("行", {0, 2}, "xing2"), pinyin("行", {0, 0}, "hang2", "document")});
    EXPECT_EQ(reading_at(document_last, 0, 0), "hang2");
    EXPECT_EQ(reading_at(document_last, 0, 2), "hang2");
    auto other_scope = fresh();
    apply_overrides(other_scope, {pinyin("行", {0, 2}, "xing2", "everything")});
    EXPECT_EQ(reading_at(other_scope, 0, 0), std::nullopt);
    EXPECT_EQ(reading_at(other_scope, 0, 2), "xing2");
}

TEST_F(ApplyPass, PinyinWithoutReadingOrOnANonWordChangesNothing) {
    auto d = doc({para({word("行"), latin("ab")})});
    const auto before = d.blocks[0];
    apply_overrides(
        d, {make("pinyin", Json::object(), {0, 0}, "行"),
            make("pinyin", Json{{"pinyin", nullptr}}, {0, 0}, "行"), pinyin("ab", {0, 1}, "x")});
    EXPECT_EQ(d.blocks[0], before);
}

TEST_F(ApplyPass, TheLastRegistrationOfAKindWins) {
    int calls = 0;
    register_apply("pinyin", [&](ir::DocumentIR&, const Override&) { ++calls; });
    auto d = doc({para({word("行")})});
    apply_overrides(d, {pinyin("行", {0, 0}, "xing2")});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reading_at(d, 0, 0), std::nullopt);
}

TEST_F(ApplyPass, OnlySingleNodeOverridesInNodeScopeAreRescued) {
    // An earlier override puts [A, _, B] in front of [X, A, _, B]: each
    // override below then finds its anchor twice and none at its path.
    add_kind("test_twin", [](ir::DocumentIR& d, const Override&) {
        auto inlines = d.blocks[0]->inlines.to_vector();
        inlines.insert(inlines.begin(), {word("A"), space(), word("B")});
        d.blocks[0] = para(std::move(inlines));
    });
    register_reanchor("test_with_strategy", reanchor_single_node);
    struct Case {
        const char* name;
        Override ov;
        AnchorState state;
        Path path;
    };
    const Case cases[] = {
        {"node-scope pinyin", pinyin("A", {0, 1}, "a1"), AnchorState::stale, {0, 4}},
        {"kind without a strategy",
         make("test_plain", Json::object(), {0, 1}, "A"),
         AnchorState::stale,
         {0, 4}},
        {"document-scope pinyin",
         pinyin("A", {0, 1}, "a1", "document"),
         AnchorState::stale,
         {0, 0}},
        {"kind with a strategy",
         make("test_with_strategy", Json::object(), {0, 1}, "A"),
         AnchorState::lost,
         {0, 1}},
        {"merge",
         make("merge", Json{{"count", 3}, {"merged_surface", "AB"}}, {0, 1}, "A"),
         AnchorState::lost,
         {0, 1}},
        {"delete_space",
         make("delete_space", Json{{"left", "A"}, {"right", "B"}}, {0, 2}, ""),
         AnchorState::lost,
         {0, 2}},
    };
    for (const auto& c : cases) {
        auto d = doc({para({word("X"), word("A"), space(), word("B")})});
        const auto result =
            apply_overrides(d, {make("test_twin", Json::object(), {0, 0}, "X"), c.ov});
        EXPECT_EQ(result.overrides[1].anchor_state, c.state) << c.name;
        EXPECT_EQ(result.overrides[1].block_path, c.path) << c.name;
    }
    unregister_reanchor("test_with_strategy");
}

TEST(ApplyTable, BuiltInKindsAreThereBeforeAnyRegistration) {
    const auto kinds = registered_apply_kinds();
    ASSERT_GE(kinds.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 7),
              (std::vector<std::string>{"pinyin", "ignore_warning", "split", "merge", "math_source",
                                        "insert_space", "delete_space"}));
    EXPECT_TRUE(find_reanchor("merge"));
    EXPECT_TRUE(find_reanchor("delete_space"));
    EXPECT_FALSE(find_reanchor("pinyin"));
    auto d = doc({para({word("行")})});
    const auto before = d.blocks[0];
    const auto result =
        apply_overrides(d, {make("ignore_warning", Json{{"code", "X"}}, {0, 0}, "行")});
    EXPECT_EQ(d.blocks[0], before);
    EXPECT_EQ(result.overrides[0].anchor_state, AnchorState::active);
}

// ---- structural kinds --------------------------------------------------------------

TEST(CoerceSplitOffsets, KeepsTrueIntegersStrictlyInsideSortedOnce) {
    struct Case {
        const char* payload;
        std::optional<std::vector<std::int64_t>> expected;
    };
    const Case cases[] = {
        {R"({"split_offsets": [2, 1, 2]})", std::vector<std::int64_t>{1, 2}},
        {R"({"split_offsets": [0, 3]})", std::nullopt},
        {R"({"split_offsets": [true]})", std::nullopt},
        {R"({"split_offsets": [1.0]})", std::nullopt},
        {R"({"split_offsets": ["1"]})", std::nullopt},
        {R"({"split_offsets": "1,2"})", std::nullopt},
        {R"({"split_offsets": [null, 2, {}]})", std::vector<std::int64_t>{2}},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(coerce_split_offsets(Json::parse(c.payload), 3), c.expected) << c.payload;
}

TEST(SplitOverride, CutsAWordIntoPiecesWithSeparatorsAndSlicedSpans) {
    struct Case {
        const char* payload;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"split_offsets": [1, 2]})", "前 中@10-11 _@11-11 国@11-12 _@12-12 队@12-13 后"},
        {R"({"split_offsets": [2]})", "前 中国@10-12 _@12-12 队@12-13 后"},
        {R"({"split_offsets": [2, 1, 2], "pinyins": ["zhong1", "", 3]})",
         "前 中[zhong1]@10-11 _@11-11 国@11-12 _@12-12 队@12-13 后"},
        {R"({"split_offsets": [2], "pinyins": ["a", "b", "c", "d"]})",
         "前 中国[a]@10-12 _@12-12 队[b]@12-13 后"},
        {R"({"split_offsets": [2], "pinyins": "zhongguo dui"})",
         "前 中国@10-12 _@12-12 队@12-13 后"},
        {R"({"split_offsets": [0, 3]})", "前 中国队[zhong1guo2dui4]@10-13 后"},
        {R"({"split_offsets": "1,2"})", "前 中国队[zhong1guo2dui4]@10-13 后"},
    };
    for (const auto& c : cases) {
        auto d = doc({para({word("前"), spanned("中国队", 10, 13, "zhong1guo2dui4"), word("后")})});
        apply_overrides(d, {make("split", Json::parse(c.payload), {0, 1}, "中国队")});
        EXPECT_EQ(children_text(d, 0), c.expected) << c.payload;
    }
}

TEST(SplitOverride, RefusesNonWordsOneCharacterWordsAndUnaddressableNodes) {
    struct Case {
        const char* name;
        ir::DocumentIR d;
        Path path;
    };
    Case cases[] = {
        {"one code point", doc({para({word("中")})}), {0, 0}},
        {"a space", doc({para({word("中国"), space()})}), {0, 1}},
        {"a latin word", doc({para({latin("ab")})}), {0, 0}},
        {"one index", doc({para({word("中国")})}), {0}},
        {"past the children", doc({para({word("中国")})}), {0, 1}},
        {"inside a list", doc({list_of({{word("中国")}})}), {0, 0}},
    };
    for (auto& c : cases) {
        const auto before = c.d.blocks;
        const Override ov = make("split", Json{{"split_offsets", {1}}}, c.path, "");
        ApplyFn split = find_apply("split");
        split(c.d, ov);
        EXPECT_EQ(c.d.blocks, before) << c.name;
    }
    // Without spans the pieces and separators have none; later children move 2N on.
    auto d = doc({para({word("a"), word("中国队"), word("b"), word("c"), word("e")})});
    const auto old_next = d.blocks[0]->inlines[2];
    find_apply("split")(d, make("split", Json{{"split_offsets", {1, 2}}}, {0, 1}, "中国队"));
    EXPECT_EQ(children_text(d, 0), "a 中 _ 国 _ 队 b c e");
    EXPECT_EQ(d.blocks[0]->inlines[6], old_next);
}

TEST(MergeOverride, ReplacesTheWindowByOneWord) {
    struct Case {
        const char* payload;
        std::vector<ir::InlinePtr> children;
        const char* expected;
    };
    const auto yin = [] { return spanned("银", 4, 5); };
    const auto hang = [] { return spanned("行", 5, 6); };
    const auto sep = [] {
        return std::make_shared<ir::Space>(std::string(), kelvara::core::Span(5, 5));
    };
    const Case cases[] = {
        {R"({"count": 3, "merged_surface": "银行", "merged_pinyin": "yin2hang2"})",
         {yin(), sep(), hang(), word("x")},
         "银行[yin2hang2]@4-6 x"},
        {R"({"count": 2})", {yin(), sep(), hang()}, "银@4-5 _@5-5 行@5-6"},
        {R"({})", {word("银"), word("行")}, "银行"},
        {R"({"count": 1})", {yin(), hang()}, "银@4-5 行@5-6"},
        {R"({"count": "3"})", {yin(), sep(), hang()}, "银@4-5 _@5-5 行@5-6"},
        {R"({"count": true})", {yin(), hang()}, "银@4-5 行@5-6"},
        {R"({"count": 4})", {yin(), sep(), hang()}, "银@4-5 _@5-5 行@5-6"},
        {R"({"count": 3, "merged_surface": "中国"})",
         {yin(), sep(), hang()},
         "银@4-5 _@5-5 行@5-6"},
        {R"({"count": 3, "merged_surface": ""})", {yin(), sep(), hang()}, "银行@4-6"},
        {R"({"count": 3, "merged_surface": 7})", {yin(), sep(), hang()}, "银行@4-6"},
        {R"({"count": 3})", {word("一"), std::make_shared<ir::Number>("2"), word("三")}, "一2三"},
        {R"({"count": 3})", {word("一"), spanned("二", 7, 8), word("三")}, "一二三@7-8"},
    };
    for (const auto& c : cases) {
        auto d = doc({para(c.children)});
        find_apply("merge")(d, make("merge", Json::parse(c.payload), {0, 0}, ""));
        EXPECT_EQ(children_text(d, 0), c.expected) << c.payload;
    }
}

TEST(MergeOverride, FoldsASplitOfTheSamePassBack) {
    auto d = doc({para({spanned("中国队", 10, 13), word("后")})});
    const auto result = apply_overrides(
        d, {make("split", Json{{"split_offsets", {1, 2}}}, {0, 0}, "中国队"),
            make("merge", Json{{"count", 5}, {"merged_surface", "中国队"}}, {0, 0}, "中")});
    EXPECT_EQ(children_text(d, 0), "中国队@10-13 后");
    EXPECT_EQ(result.overrides[1].anchor_state, AnchorState::active);
}

TEST(SpaceOverrides, InsertRefusesBesideASeparatorAndDeleteOnlyTakesSeparators) {
    struct Case {
        const char* name;
        std::vector<ir::InlinePtr> children;
        Override ov;
        const char* expected;
    };
    const auto insert = [](const char* position, Path path, const char* surface) {
        return make("insert_space", Json{{"position", position}}, std::move(path), surface);
    };
    const Case cases[] = {
        {"before B", {word("A"), word("B")}, insert("before", {0, 1}, "B"), "A _ B"},
        {"after A", {word("A"), word("B")}, insert("after", {0, 0}, "A"), "A _ B"},
        {"after the last", {word("A"), word("B")}, insert("after", {0, 1}, "B"), "A B _"},
        {"before the first", {word("A"), word("B")}, insert("before", {0, 0}, "A"), "_ A B"},
        {"separator already after A",
         {word("A"), space(), word("B")},
         insert("after", {0, 0}, "A"),
         "A _ B"},
        {"separator already before B",
         {word("A"), space(), word("B")},
         insert("before", {0, 2}, "B"),
         "A _ B"},
        {"anchored on a space",
         {word("A"), space(), word("B")},
         insert("after", {0, 1}, ""),
         "A _ B"},
        {"other surface", {word("A"), word("B")}, insert("before", {0, 1}, "C"), "A B"},
        {"position Before", {word("A"), word("B")}, insert("Before", {0, 1}, "B"), "A B"},
        {"position left", {word("A"), word("B")}, insert("left", {0, 1}, "B"), "A B"},
        {"position missing",
         {word("A"), word("B")},
         make("insert_space", Json::object(), {0, 1}, "B"),
         "A B"},
        {"position 1",
         {word("A"), word("B")},
         make("insert_space", Json{{"position", 1}}, {0, 1}, "B"),
         "A B"},
        {"delete",
         {word("A"), space(), word("B")},
         make("delete_space", Json::object(), {0, 1}, ""),
         "A B"},
        {"delete a word",
         {word("A"), word("B")},
         make("delete_space", Json::object(), {0, 1}, ""),
         "A B"},
        {"delete one index",
         {word("A"), space()},
         make("delete_space", Json::object(), {0}, ""),
         "A _"},
        {"delete past the end",
         {word("A"), space()},
         make("delete_space", Json::object(), {0, 2}, ""),
         "A _"},
    };
    for (const auto& c : cases) {
        auto d = doc({para(c.children)});
        find_apply(c.ov.kind)(d, c.ov);
        EXPECT_EQ(children_text(d, 0), c.expected) << c.name;
    }
    auto d = doc({para({word("A"), word("B")})});
    const auto ov = insert("before", {0, 1}, "B");
    find_apply("insert_space")(d, ov);
    find_apply("insert_space")(d, ov);
    EXPECT_EQ(children_text(d, 0), "A _ B");
    const auto& inserted = d.blocks[0]->inlines[1];
    EXPECT_EQ(inserted->surface, "");
    EXPECT_EQ(inserted->span, std::nullopt);
}

TEST_F(ApplyPass, TheRealSplitMovesALaterAnchorThatIsFollowedAsAnObject) {
    auto d = doc({para({word("甲乙"), space(), word("丙"), space(), word("乙")})});
    const auto result = apply_overrides(
        d,
        {make("split", Json{{"split_offsets", {1}}}, {0, 0}, "甲乙"), pinyin("乙", {0, 4}, "yi3")});
    EXPECT_EQ(result.overrides[1].anchor_state, AnchorState::stale);
    EXPECT_EQ(result.overrides[1].block_path, (Path{0, 6}));
    EXPECT_EQ(children_text(d, 0), "甲 _ 乙 _ 丙 _ 乙[yi3]");
}

TEST_F(ApplyPass, AWordGivenAReadingEarlierInThePassIsStillFollowed) {
    // The first override puts a copy with the reading in the third word's
    // place; the split then leaves two words with its surface, and the last
    // override still finds its own word through the copy.
    auto d = doc({para({word("甲乙"), space(), word("丙"), space(), word("乙")})});
    const auto result =
        apply_overrides(d, {pinyin("乙", {0, 4}, "yi3"),
                            make("split", Json{{"split_offsets", {1}}}, {0, 0}, "甲乙"),
                            pinyin("乙", {0, 4}, "yi4")});
    EXPECT_EQ(result.overrides[0].anchor_state, AnchorState::active);
    EXPECT_EQ(result.overrides[2].anchor_state, AnchorState::stale);
    EXPECT_EQ(result.overrides[2].block_path, (Path{0, 6}));
    // The split's pieces are read afresh (the block carries tone-numbered
    // pinyin); only the last word carries the overridden reading.
    EXPECT_EQ(children_text(d, 0), "甲[jia3] _ 乙[yi3] _ 丙 _ 乙[yi4]");
}

TEST_F(ApplyPass, ACopyPutInANodesPlaceIsFollowedOnlyWithTheSameSurface) {
    // The first override replaces A by a copy and says so; the second puts
    // X, A, A in front, so the third finds another text at its path and its
    // surface more than once.
    const auto replacing = [](std::string surface) {
        return [surface](ir::DocumentIR& d, const Override&) {
            auto inlines = d.blocks[0]->inlines.to_vector();
            const auto original = inlines[0];
            inlines[0] = word(surface);
            note_replaced_node(original.get(), inlines[0]);
            d.blocks[0] = para(std::move(inlines));
        };
    };
    add_kind("test_same", replacing("A"));
    add_kind("test_renamed", replacing("Z"));
    add_kind("test_append", [](ir::DocumentIR& d, const Override&) {
        auto inlines = d.blocks[0]->inlines.to_vector();
        inlines.insert(inlines.begin(), {word("X"), word("A"), word("A")});
        d.blocks[0] = para(std::move(inlines));
    });
    struct Case {
        const char* kind;
        AnchorState state;
        Path path;
    };
    const Case cases[] = {{"test_same", AnchorState::stale, {0, 3}},
                          {"test_renamed", AnchorState::lost, {0, 0}}};
    for (const auto& c : cases) {
        auto d = doc({para({word("A"), space(), word("B")})});
        const auto result = apply_overrides(
            d, {make(c.kind, Json::object(), {0, 0}, "A"),
                make("test_append", Json::object(), {0, 2}, "B"), pinyin("A", {0, 0}, "a1")});
        EXPECT_EQ(result.overrides[2].anchor_state, c.state) << c.kind;
        EXPECT_EQ(result.overrides[2].block_path, c.path) << c.kind;
    }
    // Outside a pass the note is dropped.
    note_replaced_node(word("A").get(), word("A"));
}

}  // namespace
