#pragma once
// Registry<T>: the named table of one pluggable family (analyzers, resolvers,
// source adapters, renderers, language frontends and backends). A name maps to
// a loader, not an instance: the loader does the expensive work (an outside
// engine, a model) and runs only when something first asks for that name, so
// an installation without an optional engine still runs everything else.
//
// Locking: one re-entrant lock per registry guards the registrations and the
// slow path of `get` (the loader runs under it, so a name loads once however
// many threads ask; a loader may call back into its own registry). The cache
// is an immutable map whose pointer is swapped under a lock of its own, never
// held while a loader runs, and the generation is an atomic integer, so a
// cached `get` and a generation read never wait for a loader.
//
// Each thread also keeps the last cache map it saw per registry, tagged with
// the generation read before it: a cached `get` is then one atomic integer
// load and no lock. Every change that can drop an instance advances the
// generation, so a stale map is never consulted; an instance loaded since
// (which moves no generation) is simply not in it, and the thread reads the
// shared map again.
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"

namespace kelvara::core {

// The interface a registry tests each freshly loaded instance against.
template <class T>
struct Protocol {
    // The interface's plain name, as messages show it (ChineseAnalyzer).
    std::string name;
    // Null: every instance of T conforms.
    std::function<bool(const T&)> conforms;
};

// Interface P as the protocol of a registry of T. When T is P itself the
// types already guarantee conformance; when T is a wider base, a loaded
// instance must be a P.
template <class P, class T = P>
Protocol<T> protocol_of() {
    Protocol<T> protocol{std::string(P::protocol_name), nullptr};
    if constexpr (!std::is_same_v<P, T>) {
        static_assert(std::is_polymorphic_v<T> && std::is_base_of_v<T, P>);
        protocol.conforms = [](const T& instance) {
            return dynamic_cast<const P*>(&instance) != nullptr;
        };
    }
    return protocol;
}

// Whether an adapter's outside dependency is present on this installation,
// answered without loading it (a file test, a library search, a module
// lookup). An import failure or an invalid-value error from a probe reads as
// "not present"; any other failure reaches the caller of `available`.
using Probe = std::function<bool()>;

// Where the code of an outside module would be loaded from, found without
// loading it; absent when the module is not there.
using ModuleFinder = std::function<std::optional<std::filesystem::path>()>;

// Declares how to find one outside module (by dotted name) that probes may
// name; a later declaration of the same name replaces the earlier one.
KELVARA_API void declare_module(std::string dotted_name, ModuleFinder finder);
KELVARA_API void forget_module(const std::string& dotted_name);

// The module locator behind `available`. A declared module answers through
// its finder; any other is searched in the folders of KELVARA_MODULE_PATH
// (separated by ':'): module a.b is the shared library a/b.so, or the folder
// a/b/ when it holds module.so. A folder without code has no origin. A
// malformed name is refused with ValueError.
KELVARA_API std::optional<std::filesystem::path> find_module_origin(std::string_view dotted_name);

// A probe that answers true when every named module has an origin now (see
// find_module_origin), looked up in order; null for an empty list, which
// declares no outside dependency. The names are checked here, while the
// registering code is still the caller: ValueError "probe contains an empty
// module name; omit probe entirely to declare no third-party dependency".
KELVARA_API Probe module_probe(std::vector<std::string> dotted_names);

// The parts of the registry that do not depend on the family's type.
class KELVARA_API RegistryBase {
  protected:
    static void check_registration(const std::string& name, bool has_loader,
                                   const std::optional<std::string>& extra);
    // True when the failed import names one of the engine's own modules: a
    // defect of our code, never a missing extra.
    static bool is_internal_import_error(const ModuleNotFoundError& error) noexcept;
    // Runs a probe; null answers true.
    static bool probe_answers(const Probe& probe);
    [[noreturn]] static void unknown_adapter(const std::string& name, const std::string& subsystem,
                                             const std::vector<std::string>& names);
    [[noreturn]] static void loader_returned_null(const std::string& name,
                                                  const std::string& subsystem);
    [[noreturn]] static void does_not_conform(const std::string& name, const std::string& subsystem,
                                              const std::string& protocol);
    [[noreturn]] static void override_without_loader();
    [[noreturn]] static void loader_cycle(const std::string& name, const std::string& subsystem);
    // Identities of the registries alive now; an identity is never reused.
    static std::uint64_t enlist();
    static void retire(std::uint64_t id) noexcept;
    static bool is_live(std::uint64_t id) noexcept;
};

template <class T>
class Registry : private RegistryBase {
  public:
    using Loader = std::function<std::shared_ptr<T>()>;

  private:
    struct Registration {
        Loader loader;
        std::optional<std::string> extra;
        Probe probe;
    };
    using Cache = std::map<std::string, std::shared_ptr<T>, std::less<>>;
    // What an `overriding` scope puts back.
    struct Saved {
        std::map<std::string, Registration> registrations;
        std::shared_ptr<const Cache> cache;
    };

  public:
    struct RegisterOptions {
        // The optional installation extra that supplies the loader's outside
        // dependency; a loader failing to find its module then reports
        // MissingExtraError naming it. Never empty.
        std::optional<std::string> extra = std::nullopt;
        // What `available` asks; null: no outside dependency declared.
        Probe probe = nullptr;
    };

    struct OverrideOptions {
        std::optional<std::string> name = std::nullopt;
        Loader loader = nullptr;
        std::optional<std::string> extra = std::nullopt;
    };

    // A temporary installation: restores every registration and the cache as
    // they were when it began, and advances the generation, when it ends.
    class [[nodiscard]] Scope {
      public:
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { registry_.restore(saved_); }
        Registry& registry() const noexcept { return registry_; }

      private:
        friend class Registry;
        Scope(Registry& registry, OverrideOptions options) : registry_(registry) {
            saved_ = registry_.snapshot();
            if (!options.name) return;
            try {
                if (!options.loader) override_without_loader();
                registry_.register_adapter(*options.name, std::move(options.loader),
                                           {.extra = std::move(options.extra), .probe = nullptr});
            } catch (...) {
                registry_.restore(saved_);
                throw;
            }
        }

        Registry& registry_;
        Saved saved_;
    };

    explicit Registry(std::string subsystem, std::optional<Protocol<T>> protocol = std::nullopt)
        : subsystem_(std::move(subsystem)), protocol_(std::move(protocol)) {}
    ~Registry() {
        retire(id_);
        // This thread's copy goes now; other threads drop theirs the next
        // time they meet a registry of this family for the first time.
        if (std::vector<Seen>* seen = seen_list()) {
            std::erase_if(*seen, [this](const Seen& entry) { return entry.id == id_; });
        }
    }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const std::string& subsystem() const noexcept { return subsystem_; }
    const std::optional<Protocol<T>>& protocol() const noexcept { return protocol_; }

    // Stores `loader` under `name`, replacing any earlier registration whole
    // and dropping its loaded instance. Every check runs first, so a refused
    // registration changes nothing.
    // One row of a family's table of built-in adapters.
    struct Builtin {
        std::string name;
        Loader loader;
        RegisterOptions options = {};
    };
    // Registers a family's built-in adapters from its one table, in order.
    void register_builtins(std::initializer_list<Builtin> table) {
        for (const Builtin& row : table) register_adapter(row.name, row.loader, row.options);
    }

    void register_adapter(const std::string& name, Loader loader) {
        register_adapter(name, std::move(loader), RegisterOptions{});
    }
    void register_adapter(const std::string& name, Loader loader, RegisterOptions options) {
        check_registration(name, static_cast<bool>(loader), options.extra);
        std::lock_guard guard(lock_);
        registrations_[name] =
            Registration{std::move(loader), std::move(options.extra), std::move(options.probe)};
        drop_cached(name);
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }

    // Forgets `name` (no error when it is unknown); advances the generation.
    void unregister(const std::string& name) {
        std::lock_guard guard(lock_);
        registrations_.erase(name);
        drop_cached(name);
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }

    // The instance registered under `name`, loaded on first request and then
    // shared. UnknownAdapterError for an unknown name; MissingExtraError when
    // the loader cannot find an outside module and the name has an extra;
    // TypeError for a null or non-conforming instance; any other failure of
    // the loader as it came. A failed load caches nothing.
    std::shared_ptr<T> get(const std::string& name) {
        {
            // The generation first: a map read after it is at least as new.
            const std::uint64_t generation = generation_.load(std::memory_order_acquire);
            Seen* seen = seen_by_this_thread();
            if (seen != nullptr && seen->cache && seen->generation == generation) {
                if (auto it = seen->cache->find(name); it != seen->cache->end()) return it->second;
            }
            auto cache = load_cache();
            if (auto it = cache->find(name); it != cache->end()) {
                std::shared_ptr<T> instance = it->second;
                if (seen != nullptr) {
                    seen->generation = generation;
                    seen->cache = std::move(cache);
                }
                return instance;
            }
        }
        std::lock_guard guard(lock_);
        const auto cache = load_cache();
        if (auto it = cache->find(name); it != cache->end()) return it->second;
        auto found = registrations_.find(name);
        if (found == registrations_.end()) unknown_adapter(name, subsystem_, names());
        // A copy: the loader may re-register names of this registry.
        const Registration registration = found->second;
        // A loader that asks for its own name (directly or round a chain)
        // would recurse until the stack runs out; refuse the second request.
        if (!loading_.insert(name).second) loader_cycle(name, subsystem_);
        struct LoadingMark {
            std::set<std::string>& loading;
            const std::string& name;
            ~LoadingMark() { loading.erase(name); }
        } mark{loading_, name};
        std::shared_ptr<T> instance;
        try {
            instance = registration.loader();
        } catch (const ModuleNotFoundError& error) {
            if (!registration.extra || is_internal_import_error(error)) throw;
            throw_with_cause(MissingExtraError(name, *registration.extra, {}, error.name()));
        }
        if (!instance) loader_returned_null(name, subsystem_);
        if (protocol_ && protocol_->conforms && !protocol_->conforms(*instance)) {
            does_not_conform(name, subsystem_, protocol_->name);
        }
        auto next = std::make_shared<Cache>(*load_cache());
        (*next)[name] = instance;
        store_cache(std::move(next));
        return instance;
    }

    bool has(const std::string& name) const {
        std::lock_guard guard(lock_);
        return registrations_.contains(name);
    }

    // Every registered name in code-point order, loadable or not.
    std::vector<std::string> names() const {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        out.reserve(registrations_.size());
        for (const auto& entry : registrations_) out.push_back(entry.first);
        return out;
    }

    // What the registration's probe answers now, without running the loader
    // (true without a probe; false for an unknown name). Not health: `get`
    // stays the authority. The probe runs outside the lock.
    bool available(const std::string& name) const {
        Probe probe;
        {
            std::lock_guard guard(lock_);
            auto found = registrations_.find(name);
            if (found == registrations_.end()) return false;
            probe = found->second.probe;
        }
        return probe_answers(probe);
    }

    std::vector<std::string> available_names() const {
        std::vector<std::string> out;
        for (auto& name : names()) {
            if (available(name)) out.push_back(std::move(name));
        }
        return out;
    }

    // Advances on every registration, unregistration, cache clear and end of
    // an `overriding` scope; loading never moves it.
    std::uint64_t generation() const noexcept {
        return generation_.load(std::memory_order_acquire);
    }

    // Forgets every loaded instance (an `auto` adapter may then resolve
    // differently); registrations stay.
    void clear_cache() {
        std::lock_guard guard(lock_);
        store_cache(std::make_shared<const Cache>());
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }

    // Installs options.loader under options.name for the life of the returned
    // scope (without a probe), or just saves and restores when no name is given.
    // A name without a loader: ValueError "overriding(name=...) requires a
    // loader", after the registry has been restored.
    Scope overriding() { return Scope(*this, OverrideOptions{}); }
    Scope overriding(OverrideOptions options) { return Scope(*this, std::move(options)); }

  private:
    // The cache map one thread saw last for one registry, and the generation
    // read before it.
    struct Seen {
        std::uint64_t id = 0;
        std::uint64_t generation = 0;
        std::shared_ptr<const Cache> cache;
    };

    // This thread's list; null once the thread's storage is gone (a registry
    // with static storage may still be used, and destroyed, after that).
    static std::vector<Seen>* seen_list() {
        // Trivially destructible, so it can be asked at any time.
        thread_local bool finished = false;
        if (finished) return nullptr;
        thread_local struct Owner {
            std::vector<Seen> entries;
            ~Owner() { finished = true; }
        } owner;
        return &owner.entries;
    }

    // This thread's entry for this registry, or null when the thread is
    // ending. Keyed by an identity never reused, so a registry made at the
    // address of a destroyed one starts afresh; the list stays as short as
    // the registries of one family.
    Seen* seen_by_this_thread() const {
        std::vector<Seen>* seen = seen_list();
        if (seen == nullptr) return nullptr;
        for (Seen& entry : *seen) {
            if (entry.id == id_) return &entry;
        }
        // Forget the maps of registries that no longer exist before adding.
        std::erase_if(*seen, [](const Seen& entry) { return !is_live(entry.id); });
        return &seen->emplace_back(Seen{id_, 0, nullptr});
    }

    std::shared_ptr<const Cache> load_cache() const {
        const std::lock_guard guard(cache_lock_);
        return cache_;
    }
    void store_cache(std::shared_ptr<const Cache> next) noexcept {
        const std::lock_guard guard(cache_lock_);
        cache_.swap(next);
    }

    // Caller holds the lock.
    void drop_cached(const std::string& name) {
        const auto cache = load_cache();
        if (!cache->contains(name)) return;
        auto next = std::make_shared<Cache>(*cache);
        next->erase(name);
        store_cache(std::move(next));
    }

    Saved snapshot() const {
        std::lock_guard guard(lock_);
        return Saved{registrations_, load_cache()};
    }

    void restore(const Saved& saved) noexcept {
        std::lock_guard guard(lock_);
        try {
            registrations_ = saved.registrations;
        } catch (...) {
            // Out of memory while copying back: never leave a half-restored
            // table behind a scope that is unwinding.
            std::terminate();
        }
        store_cache(saved.cache);
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }

    std::string subsystem_;
    std::optional<Protocol<T>> protocol_;
    mutable std::recursive_mutex lock_;
    std::map<std::string, Registration> registrations_;
    std::set<std::string> loading_;  // names whose loader is running (under lock_)
    // Held only to copy or replace the pointer, never while a loader runs.
    mutable std::mutex cache_lock_;
    std::shared_ptr<const Cache> cache_ = std::make_shared<const Cache>();
    std::atomic<std::uint64_t> generation_{0};
    const std::uint64_t id_ = enlist();
};

}  // namespace kelvara::core
