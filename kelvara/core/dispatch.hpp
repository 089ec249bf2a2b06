#pragma once
// LazyTagDispatcher: resolves an XML element's tag to the handler that
// translates it. A tree-walking backend's handler table cannot be built when
// its dispatch module is (the handlers recurse through that module), so the
// table comes from a loader on first use and is kept for the process.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kelvara::core {

namespace dispatch_detail {
struct TagHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view tag) const noexcept {
        return std::hash<std::string_view>()(tag);
    }
};
[[noreturn]] void missing_fallback();
}  // namespace dispatch_detail

// Args are what the backend passes a handler: typically the cell list it
// appends to, its own translation context and the element.
template <class... Args>
class LazyTagDispatcher {
  public:
    using Handler = std::function<void(Args...)>;
    using Table =
        std::unordered_map<std::string, Handler, dispatch_detail::TagHash, std::equal_to<>>;
    // Produces the table and the handler for tags the table lacks.
    using Loader = std::function<std::pair<Table, Handler>()>;

    // Does not call the loader.
    explicit LazyTagDispatcher(Loader loader) : loader_(std::move(loader)) {}
    LazyTagDispatcher(const LazyTagDispatcher&) = delete;
    LazyTagDispatcher& operator=(const LazyTagDispatcher&) = delete;

    // The handler for `tag` (exact match), else the fallback. Loads the table
    // on the first call; a loader that throws leaves nothing behind and runs
    // again on the next call. A loaded table without a fallback is a defect of
    // the backend: every call then throws AssertionFailure.
    const Handler& resolve(std::string_view tag) {
        const Loaded* loaded = loaded_.load(std::memory_order_acquire);
        if (loaded == nullptr) loaded = load();
        if (!loaded->fallback) dispatch_detail::missing_fallback();
        if (auto it = loaded->table.find(tag); it != loaded->table.end()) return it->second;
        return loaded->fallback;
    }

    bool is_loaded() const noexcept { return loaded_.load(std::memory_order_acquire) != nullptr; }

  private:
    struct Loaded {
        Table table;
        Handler fallback;
    };

    // Compile threads share one dispatcher: the first load is made under a
    // lock so that no thread reads a half-stored table, and runs once.
    const Loaded* load() {
        std::lock_guard guard(load_lock_);
        if (const Loaded* done = loaded_.load(std::memory_order_acquire)) return done;
        auto [table, fallback] = loader_();
        storage_ = std::make_unique<const Loaded>(Loaded{std::move(table), std::move(fallback)});
        loaded_.store(storage_.get(), std::memory_order_release);
        return storage_.get();
    }

    Loader loader_;
    std::mutex load_lock_;
    std::unique_ptr<const Loaded> storage_;
    std::atomic<const Loaded*> loaded_{nullptr};
};

}  // namespace kelvara::core
