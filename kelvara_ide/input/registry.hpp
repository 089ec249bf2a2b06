#pragma once
// The studio's door for opening a file as a document: what an input adapter
// returns, what it must offer, and the process-wide registry that maps a
// file suffix to the adapter claiming it, falling back to a default adapter
// for every suffix nobody claims (so an unfamiliar file opens as text).
//
// The registry has no lock: it is filled on the GUI thread during start-up,
// before any file can be opened, and only read afterwards (by the Open
// dialog's filter on the GUI thread and by the file-loading thread).
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/core/registry.hpp"

namespace kelvara_ide::input {

// Parsers whose source is not shown for hand editing (a machine-written score
// of several megabytes would freeze the editor).
inline const std::set<std::string, std::less<>> NON_EDITABLE_PARSERS = {"musicxml"};
// Parsers that understand the graphic fence of inline figures.
inline const std::set<std::string, std::less<>> INLINE_FIGURE_PARSERS = {"markdown"};
// The modules built-in discovery loads.
inline constexpr std::string_view BUILTIN_INPUT_MODULES[] = {"kelvara_ide.input.builtin"};
// The entry-point group of plug-in input adapters.
inline constexpr std::string_view ENTRY_POINT_GROUP = "kelvara_ide.input";

// What every adapter turns a file into.
struct SourceDocument {
    // The source text: what the source pane shows and what is compiled and
    // saved.
    std::string text;
    // The pipeline parser that reads `text` on every recompile.
    std::string parser_name;
    // False for text not meant for hand editing (a huge generated score).
    bool editable = true;
    // False when `text` is a conversion of the file, not its contents:
    // writing it back over the file would destroy the file.
    bool save_in_place = true;
    // Images embedded in the source, by the name the source uses (bytes).
    std::map<std::string, std::string> assets{};
    // What reading the file had to pass over (a damaged picture of a Word
    // file, say), for the user to be told once the document is open.
    std::vector<kelvara::core::Warning> problems{};

    bool operator==(const SourceDocument&) const = default;
};

class InputAdapter {
  public:
    virtual ~InputAdapter() = default;
    // A stable id; a plug-in's id carries its own prefix and a dot.
    virtual std::string adapter_id() const = 0;
    // The lower-case, dot-prefixed suffixes it claims (".md").
    virtual std::vector<std::string> suffixes() const = 0;
    // Reads one file; reports every failure by throwing.
    virtual SourceDocument load(const std::filesystem::path& path) const = 0;

  protected:
    InputAdapter() = default;
    InputAdapter(const InputAdapter&) = default;
    InputAdapter& operator=(const InputAdapter&) = default;
};

using InputAdapterPtr = std::shared_ptr<const InputAdapter>;

struct RegisterAdapterOptions {
    // Make this adapter the fallback for unclaimed suffixes.
    bool as_default = false;
};

class InputRegistry {
  private:
    using Index =
        core::NamedRegistry<InputAdapterPtr,
                            core::RegistryPolicy{.order = core::RegistryOrder::name,
                                                 .duplicate = core::OnDuplicate::replace}>;

  public:
    // The two indices and the fallback, copied; only restore() reads them.
    class Snapshot {
      private:
        friend class InputRegistry;
        Index::Snapshot by_id;
        Index::Snapshot by_suffix;
    };

    InputRegistry() = default;
    InputRegistry(const InputRegistry&) = delete;
    InputRegistry& operator=(const InputRegistry&) = delete;

    // Indexes `adapter` by its id (replacing the same id) and by each of its
    // suffixes, lower-cased (replacing an earlier claimant). The first
    // adapter, or one registered as_default, becomes the fallback. Nothing is
    // ever removed: a suffix only a replaced adapter claimed keeps resolving
    // to it. A null adapter is refused with TypeError.
    void register_adapter(InputAdapterPtr adapter, RegisterAdapterOptions options = {});

    // The adapter claiming `suffix` (compared lower-cased; "" for a file
    // without one), else the fallback. core::LookupError "no input adapter
    // registered" when neither exists.
    InputAdapterPtr for_suffix(std::string_view suffix) const;

    // The adapter registered under `adapter_id`, or null.
    InputAdapterPtr get(const std::string& adapter_id) const;

    // Every registered id, ascending.
    std::vector<std::string> ids() const;

    // Every suffix some adapter claims, lower-cased, each once. The fallback
    // role adds nothing. Never fails; empty when nothing is registered.
    std::set<std::string> suffixes() const;

    void clear() noexcept;
    Snapshot snapshot() const;
    void restore(const Snapshot& taken);

  private:
    // The fallback is by_id_'s default name, resolved at each lookup, so
    // replacing the adapter under that id replaces the fallback too.
    Index by_id_;
    Index by_suffix_;
};

// The process-wide registry, empty until start-up discovery fills it.
InputRegistry& input_registry();

// True unless `parser_name` is in NON_EDITABLE_PARSERS (exact match).
bool parser_is_editable(std::string_view parser_name);
// True when `parser_name` is in INLINE_FIGURE_PARSERS (exact match).
bool parser_supports_inline_figures(std::string_view parser_name);

// Full module name -> loader of the built-in input modules.
const core::ModuleTable& builtin_input_module_table();

struct DiscoverInputOptions {
    // Absent: builtin_input_module_table(); tests hand in their own.
    const core::ModuleTable* table = nullptr;
    core::DiscoveryLog log = {};  // empty: the discovery's own warning log
};

// Loads the modules of BUILTIN_INPUT_MODULES and runs each one's register();
// a module that fails to load or register is logged as a warning and
// skipped. Never fails; running it again registers the same ids again.
void discover_builtin_input_adapters(const DiscoverInputOptions& options = {});

// With plug-ins switched on, calls every hook of `group` with no arguments
// (each registers its own adapters on input_registry()); a hook that fails
// to load or whose call throws is logged and skipped. Never fails.
void discover_entry_point_input_adapters(std::string_view group = ENTRY_POINT_GROUP,
                                         const core::LoadEntryPointOptions& options = {});

}  // namespace kelvara_ide::input
