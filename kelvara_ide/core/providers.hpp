#pragma once
// ProviderRegistry<T>: identifier -> shared provider, with one default item,
// and a snapshot/restore pair, stored in a NamedRegistry in identifier order
// (a present identifier is replaced). Every concrete provider registry of
// the studio (translators, themes, storage, language-model and update
// providers) is a thin derived class that overrides validate() and, where
// the identifier is not the item's name, key_for().
//
// No locks: registration and set_default run on the GUI thread during
// start-up or on a user's choice; readers on other threads (the update check
// reads default_item()) rely on nothing being registered at that moment.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara_ide/core/registry.hpp"

namespace kelvara_ide::core {

// Nothing to look up (no default set).
class LookupError : public virtual kelvara::core::Error {
  public:
    explicit LookupError(std::string message) : kelvara::core::Error(std::move(message)) {}

  protected:
    LookupError() : kelvara::core::Error(std::string()) {}
};

// An identifier that is not registered; a lookup error and also the engine's
// missing-key kind. The message is the identifier in quotes.
class NotFoundError : public virtual LookupError, public virtual kelvara::core::KeyError {
  public:
    explicit NotFoundError(std::string name)
        : kelvara::core::Error(kelvara::core::repr(name)), name_(std::move(name)) {}
    const std::string& name() const noexcept { return name_; }

  private:
    std::string name_;
};

struct RegisterOptions {
    // Make this item the default even when one is already set.
    bool as_default = false;
};

template <class T>
class ProviderRegistry {
  public:
    using Item = std::shared_ptr<T>;

  private:
    using Items = NamedRegistry<Item, RegistryPolicy{.order = RegistryOrder::name,
                                                     .duplicate = OnDuplicate::replace}>;

  public:
    // The state put aside by snapshot(); only restore() reads it.
    class Snapshot {
      private:
        friend class ProviderRegistry;
        typename Items::Snapshot taken;
    };

    // `class_name` names the concrete registry in the "no ... entry
    // registered" message (as "ThemeRegistry").
    explicit ProviderRegistry(std::string class_name) : class_name_(std::move(class_name)) {}
    virtual ~ProviderRegistry() = default;
    ProviderRegistry(const ProviderRegistry&) = delete;
    ProviderRegistry& operator=(const ProviderRegistry&) = delete;

    // Stores `item` under key_for(item). The first item, or one registered
    // with as_default, becomes the default; an identifier already present is
    // replaced silently. A rejected item leaves the registry unchanged.
    void register_item(Item item, RegisterOptions options = {}) {
        if (!item) {
            throw kelvara::core::TypeError(class_name_ + " cannot register a null provider");
        }
        validate(*item);
        std::string key = key_for(*item);
        const bool make_default = options.as_default || !items_.default_name();
        items_.add(key, std::move(item));
        if (make_default) {
            items_.set_default(std::move(key));
        }
    }

    // NotFoundError when `name` is not registered. The reference lasts until
    // the registry next changes.
    const Item& get(const std::string& name) const {
        const Item* found = items_.find(name);
        if (!found) {
            throw NotFoundError(name);
        }
        return *found;
    }

    // LookupError "no <class name> entry registered" when there is no default;
    // NotFoundError when a restored default names no item.
    const Item& default_item() const {
        if (!items_.default_name()) {
            throw LookupError("no " + class_name_ + " entry registered");
        }
        return get(*items_.default_name());
    }

    // NotFoundError when `name` is not registered; the default stays.
    void set_default(const std::string& name) {
        if (!items_.contains(name)) {
            throw NotFoundError(name);
        }
        items_.set_default(name);
    }

    const std::optional<std::string>& default_name() const noexcept {
        return items_.default_name();
    }

    // Every identifier, ascending by code unit (upper case before lower).
    std::vector<std::string> names() const { return items_.names(); }

    void clear() noexcept { items_.clear(); }

    Snapshot snapshot() const {
        Snapshot taken;
        taken.taken = items_.snapshot();
        return taken;
    }

    // Brings back exactly what `taken` holds, unchecked; a snapshot can be
    // restored any number of times.
    void restore(const Snapshot& taken) { items_.restore(taken.taken); }

  protected:
    // Refuses an item that does not implement the registry's provider
    // interface (a TypeError naming it); the base accepts every item.
    virtual void validate(const T& item) const { static_cast<void>(item); }

    // The identifier of an item; the base reads its name().
    virtual std::string key_for(const T& item) const {
        if constexpr (requires { std::string(item.name()); }) {
            return std::string(item.name());
        } else {
            throw kelvara::core::AttributeError(
                class_name_ + " items need a key_for override: they have no name()");
        }
    }

    const std::string& class_name() const noexcept { return class_name_; }

  private:
    std::string class_name_;
    Items items_;
};

}  // namespace kelvara_ide::core
