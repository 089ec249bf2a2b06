#pragma once
// The instance a registry gave this thread last, for lookups made per word or
// per run of text on every worker at once. Under the same registry generation
// and key the registry would give the same instance, so the thread keeps it
// and its callers get a plain pointer: no lock, and no write to a reference
// count that every core shares (a shared_ptr copy per word has all cores
// bounce one cache line).
//
// A Use holds the instance for as long as its caller is inside it. An
// instance that a registry change replaces meanwhile (a lookup nested in the
// first one, on the same thread) is kept until the outermost Use ends.
// A memo belongs to one thread: declare it KELVARA_THREAD_CACHE.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::core {

template <class T>
class ThreadMemo {
  public:
    class Use {
      public:
        // `lookup` gives the instance for `key` (possibly null) when the memo
        // holds none for this generation and key; a null one is not kept.
        template <class Lookup>
        Use(ThreadMemo& memo, std::uint64_t generation, std::string_view key, Lookup&& lookup)
            : memo_(memo), instance_(memo.find(generation, key, std::forward<Lookup>(lookup))) {
            ++memo_.uses_;
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use() {
            if (--memo_.uses_ == 0) memo_.replaced_.clear();
        }

        T* get() const noexcept { return instance_; }
        T* operator->() const noexcept { return instance_; }
        explicit operator bool() const noexcept { return instance_ != nullptr; }

      private:
        ThreadMemo& memo_;
        T* instance_;
    };

  private:
    template <class Lookup>
    T* find(std::uint64_t generation, std::string_view key, Lookup&& lookup) {
        if (instance_ && generation_ == generation && key_ == key) return instance_.get();
        std::shared_ptr<T> next = std::forward<Lookup>(lookup)();
        if (!next) return nullptr;
        if (instance_ && uses_ > 0) replaced_.push_back(std::move(instance_));
        instance_ = std::move(next);
        generation_ = generation;
        key_.assign(key);
        return instance_.get();
    }

    std::uint64_t generation_ = 0;
    std::string key_;
    std::shared_ptr<T> instance_;
    std::vector<std::shared_ptr<T>> replaced_;
    unsigned uses_ = 0;
};

}  // namespace kelvara::core
