#include "kelvara/pipeline/boundary_registry.hpp"

#include <algorithm>
#include <set>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/frontend/ja/boundary.hpp"
#include "kelvara/frontend/zh/boundary.hpp"

namespace kelvara::pipeline {

BoundaryHandler make_boundary_handler(BoundaryFunction function) {
    return std::make_shared<const BoundaryFunction>(std::move(function));
}

std::vector<BoundaryRegistry::Entry>::iterator BoundaryRegistry::find(const std::string& key) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const Entry& e) { return e.first == key; });
}

std::vector<BoundaryRegistry::Entry>::const_iterator BoundaryRegistry::find(
    const std::string& key) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const Entry& e) { return e.first == key; });
}

BoundaryHandler BoundaryRegistry::at(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = find(key);
    if (it == entries_.end()) throw core::KeyError(core::repr(key));
    return it->second;
}

BoundaryHandler BoundaryRegistry::get(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = find(key);
    return it == entries_.end() ? nullptr : it->second;
}

bool BoundaryRegistry::contains(const std::string& key) const {
    std::lock_guard guard(lock_);
    return find(key) != entries_.end();
}

std::size_t BoundaryRegistry::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

std::vector<std::string> BoundaryRegistry::keys() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

std::vector<BoundaryRegistry::Entry> BoundaryRegistry::items() const {
    std::lock_guard guard(lock_);
    return entries_;
}

void BoundaryRegistry::set(const std::string& key, BoundaryHandler handler) {
    std::lock_guard guard(lock_);
    auto it = find(key);
    if (it == entries_.end()) {
        entries_.emplace_back(key, std::move(handler));
        bump();
    } else if (it->second != handler) {
        it->second = std::move(handler);
        bump();
    }
}

void BoundaryRegistry::erase(const std::string& key) {
    std::lock_guard guard(lock_);
    auto it = find(key);
    if (it == entries_.end()) throw core::KeyError(core::repr(key));
    entries_.erase(it);
    bump();
}

BoundaryHandler BoundaryRegistry::pop(const std::string& key) {
    std::lock_guard guard(lock_);
    auto it = find(key);
    if (it == entries_.end()) throw core::KeyError(core::repr(key));
    auto handler = std::move(it->second);
    entries_.erase(it);
    bump();
    return handler;
}

BoundaryHandler BoundaryRegistry::pop(const std::string& key, BoundaryHandler fallback) {
    std::lock_guard guard(lock_);
    auto it = find(key);
    if (it == entries_.end()) return fallback;
    auto handler = std::move(it->second);
    entries_.erase(it);
    bump();
    return handler;
}

BoundaryRegistry::Entry BoundaryRegistry::popitem() {
    std::lock_guard guard(lock_);
    if (entries_.empty()) throw core::KeyError("'popitem(): dictionary is empty'");
    Entry last = std::move(entries_.back());
    entries_.pop_back();
    bump();
    return last;
}

void BoundaryRegistry::clear() {
    std::lock_guard guard(lock_);
    if (entries_.empty()) return;
    entries_.clear();
    bump();
}

void BoundaryRegistry::bump_if_changed(const std::vector<Entry>& before) {
    std::set<std::string> old_keys;
    std::set<std::string> new_keys;
    for (const auto& e : before) old_keys.insert(e.first);
    for (const auto& e : entries_) new_keys.insert(e.first);
    if (old_keys != new_keys) {
        bump();
        return;
    }
    for (const auto& e : entries_) {
        auto old = std::find_if(before.begin(), before.end(),
                                [&](const Entry& b) { return b.first == e.first; });
        if (old->second != e.second) {
            bump();
            return;
        }
    }
}

void BoundaryRegistry::update(const std::vector<Entry>& entries) {
    std::lock_guard guard(lock_);
    const auto before = entries_;
    for (const auto& [key, handler] : entries) {
        auto it = find(key);
        if (it == entries_.end()) {
            entries_.emplace_back(key, handler);
        } else {
            it->second = handler;
        }
    }
    bump_if_changed(before);
}

BoundaryHandler BoundaryRegistry::setdefault(const std::string& key, BoundaryHandler fallback) {
    std::lock_guard guard(lock_);
    auto it = find(key);
    if (it != entries_.end()) return it->second;
    entries_.emplace_back(key, fallback);
    bump();
    return fallback;
}

namespace {

// The lexicon in the form the boundary pass reads, converted once per
// loaded compound set (profiles share their records between copies).
std::shared_ptr<const frontend::zh::CompoundLexicon> lexicon_of(
    const std::shared_ptr<const core::config::CompoundSet>& compounds) {
    static std::mutex lock;
    static std::weak_ptr<const core::config::CompoundSet> last_source;
    static std::shared_ptr<const frontend::zh::CompoundLexicon> last_lexicon;
    std::lock_guard guard(lock);
    if (auto source = last_source.lock(); source && source == compounds) return last_lexicon;
    auto lexicon =
        std::make_shared<frontend::zh::CompoundLexicon>(compounds->begin(), compounds->end());
    last_source = compounds;
    last_lexicon = lexicon;
    return lexicon;
}

}  // namespace

namespace {

// The lexicon of a profile's compounds, or null for a profile without them.
std::shared_ptr<const frontend::zh::CompoundLexicon> compound_lexicon(
    const core::config::BrailleProfile& profile) {
    const auto* record = profile.lang_record("compounds");
    if (record == nullptr) return nullptr;
    const auto* compounds = std::get_if<std::shared_ptr<const core::config::CompoundSet>>(record);
    // A profile loaded from its files always holds a set here; anything else
    // is a defect of the code that built the profile.
    if (compounds == nullptr || !*compounds) throw core::TypeError("");
    return lexicon_of(*compounds);
}

// The lexicon of the profile this thread last met, while that profile
// lives (a profile's records never change): every block asks, and the
// look-ups by name and the lock of lexicon_of cost more than the pass on a
// short block. A profile no shared pointer owns is looked up every time.
struct KeptLexicon {
    const core::config::BrailleProfile* profile = nullptr;
    std::weak_ptr<const core::config::BrailleProfile> owner;
    std::shared_ptr<const frontend::zh::CompoundLexicon> lexicon;
};

[[gnu::noinline]] KeptLexicon& kept_lexicon() {
    KELVARA_THREAD_CACHE KeptLexicon kept;
    return kept;
}

}  // namespace

std::vector<ir::InlinePtr> zh_boundary(std::vector<ir::InlinePtr> nodes,
                                       const core::config::BrailleProfile& profile) {
    KeptLexicon& kept = kept_lexicon();
    if (kept.profile != &profile || kept.owner.expired()) {
        std::weak_ptr<const core::config::BrailleProfile> owner = profile.weak_from_this();
        std::shared_ptr<const frontend::zh::CompoundLexicon> lexicon = compound_lexicon(profile);
        if (owner.expired()) {
            if (!lexicon) return frontend::zh::insert_cross_kind_boundary_spaces(std::move(nodes));
            return frontend::zh::insert_cross_kind_boundary_spaces(std::move(nodes), *lexicon);
        }
        kept = KeptLexicon{&profile, std::move(owner), std::move(lexicon)};
    }
    if (!kept.lexicon) return frontend::zh::insert_cross_kind_boundary_spaces(std::move(nodes));
    return frontend::zh::insert_cross_kind_boundary_spaces(std::move(nodes), *kept.lexicon);
}

BoundaryRegistry& boundary_registry() {
    static BoundaryRegistry& table = []() -> BoundaryRegistry& {
        static BoundaryRegistry registry;
        registry.set("zh", make_boundary_handler(zh_boundary));
        // A connector between a number and a word whose reading starts with
        // an a-row or ra-row kana.
        registry.set("ja", make_boundary_handler([](std::vector<ir::InlinePtr> nodes,
                                                    const core::config::BrailleProfile& profile) {
                         return frontend::ja::ja_boundary(std::move(nodes), profile);
                     }));
        return registry;
    }();
    return table;
}

std::vector<ir::InlinePtr> apply_boundary(std::vector<ir::InlinePtr> nodes, const std::string& lang,
                                          const core::config::BrailleProfile& profile) {
    // Asked once per block, on every worker thread: the handler is kept per
    // thread while the table's generation stands (every change moves it),
    // so blocks on many threads do not queue on the table's lock. The kept
    // handler is called through the thread's own reference: a copy would
    // move its count, shared by every thread, on each block. A handler that
    // asks again from inside itself gets its own copy, and leaves the kept
    // one as it is while that one runs.
    struct Kept {
        std::uint64_t generation = 0;
        std::string lang;
        BoundaryHandler handler;
        bool valid = false;
        bool running = false;
    };
    KELVARA_THREAD_CACHE Kept kept;
    const BoundaryRegistry& table = boundary_registry();
    const std::uint64_t generation = table.generation();
    const bool current = kept.valid && kept.generation == generation && kept.lang == lang;
    if (kept.running) {
        const BoundaryHandler handler = current ? kept.handler : table.get(lang);
        if (!handler || !*handler) return nodes;
        return (*handler)(std::move(nodes), profile);
    }
    if (!current) {
        kept.valid = false;
        BoundaryHandler found = table.get(lang);
        kept = Kept{generation, lang, std::move(found), true};
    }
    if (!kept.handler || !*kept.handler) return nodes;
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(kept.running);
    return (*kept.handler)(std::move(nodes), profile);
}

}  // namespace kelvara::pipeline
