#pragma once
// A bench for the music element handlers: a MusicXML fragment is parsed,
// dispatched with a fresh per-score context over a shipped profile (with
// feature overrides), and the cells come back as dot text that reads like
// the Music Braille Code's own notation of cells ("345-34-123").
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/backend/music/context.hpp"
#include "kelvara/backend/music/dispatch.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace music_test {

namespace music = kelvara::backend::music;
namespace core = kelvara::core;
namespace cfg = kelvara::core::config;

// Each cell's dots ("0" for a blank cell), cells joined by "-".
// The reading stream: the sentinels only the music layout places are left
// out (see music_fixtures.hpp).
inline std::string dots_text(const music::CellList& cells) {
    std::string out;
    for (const auto& cell : cells) {
        if (cell.role() && kelvara::ir::SENTINEL_ROLES.contains(*cell.role())) continue;
        if (!out.empty()) out += '-';
        const std::vector<int> dots = cell.dots();
        if (dots.empty()) out += '0';
        for (int dot : dots) out += static_cast<char>('0' + dot);
    }
    return out;
}

// The distinct source texts of the cells, in order of first appearance.
inline std::vector<std::string> source_texts(const music::CellList& cells) {
    std::vector<std::string> out;
    for (const auto& cell : cells) {
        const std::string text = cell.source_text().value_or("<none>");
        if (out.empty() || out.back() != text) out.push_back(text);
    }
    return out;
}

class HandlerBench {
  public:
    explicit HandlerBench(const nlohmann::ordered_json& features = nlohmann::ordered_json::object(),
                          std::string_view profile_name = "cn_current")
        : backend_(std::string(profile_name)),
          // What the overrides bring in is reported where the handlers'
          // own warnings go.
          profile_(shipped(profile_name)->with_features(features, backend_.warnings.get())),
          mctx_(*profile_, backend_) {
        mctx_.span = core::Span(0, 10);
    }

    // The context refers to the bench's own profile and backend context.
    HandlerBench(const HandlerBench&) = delete;
    HandlerBench& operator=(const HandlerBench&) = delete;

    // A bench over the same profile without one music table entry (as a
    // profile built outside the validator might be).
    static HandlerBench without(std::string_view topic, std::string_view entity) {
        cfg::BrailleProfileFields fields = shipped("cn_current")->fields();
        cfg::CellTable kept;
        if (const cfg::CellTable* table = fields.music.find(topic)) {
            for (const auto& [name, cells] : *table) {
                if (name != entity) kept.insert_or_assign(name, cells);
            }
        }
        fields.music.insert_or_assign(std::string(topic), std::move(kept));
        return HandlerBench(std::make_shared<const cfg::BrailleProfile>(std::move(fields)));
    }

    music::MusicBrailleContext& context() { return mctx_; }
    core::BackendContext& backend() { return backend_; }

    // Dispatches the fragment's root element and returns the cells it added.
    music::CellList run(std::string_view xml) {
        const core::ElementPtr root = core::safe_fromstring(xml);
        music::CellList cells;
        music::emit_element(cells, mctx_, *root);
        return cells;
    }

    const std::vector<core::Warning>& warnings() const { return backend_.warnings->warnings(); }
    std::vector<std::string> warning_messages() const {
        std::vector<std::string> out;
        for (const auto& warning : warnings()) out.push_back(warning.message);
        return out;
    }

  private:
    explicit HandlerBench(cfg::ProfilePtr profile)
        : backend_(profile->name), profile_(std::move(profile)), mctx_(*profile_, backend_) {
        mctx_.span = core::Span(0, 10);
    }

    // Each shipped profile is loaded once per test program.
    static cfg::ProfilePtr shipped(std::string_view name) {
        static std::map<std::string, cfg::ProfilePtr, std::less<>> loaded;
        auto it = loaded.find(name);
        if (it == loaded.end())
            it = loaded.emplace(std::string(name), cfg::load_profile(name)).first;
        return it->second;
    }

    core::BackendContext backend_;
    cfg::ProfilePtr profile_;
    music::MusicBrailleContext mctx_;
};

}  // namespace music_test
