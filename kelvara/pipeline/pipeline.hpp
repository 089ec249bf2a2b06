#pragma once
// Pipeline: one engine configuration (profile, run mode, analyzer and
// resolver names, the two personal dictionaries, feature overrides, default
// renderer, extra profile folders, graphic asset resolver), resolved once at
// construction and then only read, and the entry points that translate text,
// files, documents and single blocks under it.
//
// A built pipeline is immutable except for its default renderer and asset
// resolver, which stay assignable (under a lock); another configuration is
// another pipeline, derived with `replace`. Every run opens a session of its
// own and works on its own copy of the frontend driver and on copies of the
// blocks it fills, so one pipeline may serve several threads at once.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara/pipeline/fingerprint.hpp"
#include "kelvara/pipeline/graphic.hpp"
#include "kelvara/pipeline/pages.hpp"
#include "kelvara/pipeline/results.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::pipeline {

struct FrontendDriver;

// A personal dictionary as a settings file may hold it: entries of any kind
// of key and value, filtered at construction.
using LooseDict = std::vector<std::pair<core::JsonValue, core::JsonValue>>;

struct KELVARA_API PipelineOptions {
    std::string profile;
    core::RunModeInput mode = core::RunMode::normal;
    std::string analyzer = "auto";
    std::string resolver = "auto";
    LooseDict user_pinyin_dict{};
    LooseDict user_seg_dict{};
    // Dotted feature name to scalar value (a JSON object).
    core::JsonValue profile_features = core::JsonValue::object();
    std::string default_renderer = "unicode";
    std::vector<std::filesystem::path> extra_profile_paths{};
    std::shared_ptr<const core::GraphicAssetResolver> asset_resolver = nullptr;
};

// The published defaults of the plain configuration fields.
struct KELVARA_API PipelineDefaults {
    static constexpr std::string_view mode = "normal";
    static constexpr std::string_view analyzer = "auto";
    static constexpr std::string_view resolver = "auto";
    static constexpr std::string_view default_renderer = "unicode";
};

// The named changes of `Pipeline::replace`; absent keeps the current value.
struct KELVARA_API PipelineChanges {
    std::optional<std::string> profile = std::nullopt;
    std::optional<core::RunModeInput> mode = std::nullopt;
    std::optional<std::string> analyzer = std::nullopt;
    std::optional<std::string> resolver = std::nullopt;
    std::optional<LooseDict> user_pinyin_dict = std::nullopt;
    std::optional<LooseDict> user_seg_dict = std::nullopt;
    std::optional<core::JsonValue> profile_features = std::nullopt;
    std::optional<std::string> default_renderer = std::nullopt;
    std::optional<std::vector<std::filesystem::path>> extra_profile_paths = std::nullopt;
    std::optional<std::shared_ptr<const core::GraphicAssetResolver>> asset_resolver = std::nullopt;
};

struct KELVARA_API ParseTextOptions {
    std::string format = "plain";
    core::WarningCollector* warnings = nullptr;
    // The character budget of the text (InputTooLargeError beyond it).
    input::InputLimits limits = input::DEFAULT_INPUT_LIMITS;
};

struct KELVARA_API TranslateTextOptions {
    input::InputLimits limits = input::DEFAULT_INPUT_LIMITS;
};

struct KELVARA_API ParseFileOptions {
    input::InputLimits limits = input::DEFAULT_INPUT_LIMITS;
    core::WarningCollector* warnings = nullptr;
};

struct KELVARA_API TranslateFileOptions {
    input::InputLimits limits = input::DEFAULT_INPUT_LIMITS;
};

struct KELVARA_API InlineTextOptions {
    std::shared_ptr<core::WarningCollector> host_warnings = nullptr;
    std::optional<std::string> domain = std::nullopt;
    std::optional<core::Span> host_span = std::nullopt;
};

// Pipeline::translate_graphic: the module-level options but for the run
// mode and the asset resolver, which are the pipeline's.
struct KELVARA_API GraphicOptions {
    std::string source_format = "svg";
    TactileProfileArg tactile_profile = std::string(backend::tactile::DEFAULT_PROFILE);
    std::optional<std::string> braille_profile = std::nullopt;
    backend::tactile::LabelTranslator label_translator = nullptr;
    bool record_provenance = false;
    std::shared_ptr<core::WarningCollector> warnings = nullptr;
    backend::tactile::GraphicAssetLimits limits = backend::tactile::DEFAULT_GRAPHIC_ASSET_LIMITS;
};

// Edits a one-block document in place before the backend runs.
using IrTransformer = std::function<void(ir::DocumentIR&)>;

struct KELVARA_API TranslateBlockOptions {
    IrTransformer ir_transformer = nullptr;
    const TreeSubcache* tree_subcache = nullptr;
};

class KELVARA_API Pipeline {
  public:
    // "abc", "markdown", "musicxml", "plain".
    static const std::set<std::string>& PARSE_TEXT_FORMATS();

    explicit Pipeline(PipelineOptions options);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // A new pipeline from this one's configuration with the named changes;
    // construction runs again from the start.
    std::unique_ptr<Pipeline> replace(PipelineChanges changes) const;

    // ---- configuration (read-only) -------------------------------------
    const std::string& profile() const noexcept;
    core::RunMode mode() const noexcept;
    const std::string& analyzer() const noexcept;
    const std::string& resolver() const noexcept;
    const PinyinDict& user_pinyin_dict() const noexcept;
    const SegDict& user_seg_dict() const noexcept;
    // The feature overrides as given (an object), read through get() or *.
    const core::JsonValue& profile_features() const noexcept;
    const std::vector<std::string>& extra_profile_paths() const noexcept;
    // The loaded profile's own name and language tag.
    const std::string& profile_name() const noexcept;
    const std::string& profile_language() const noexcept;
    const core::config::BrailleProfile& resolved_profile() const noexcept;
    const core::WarningCollector& config_warnings() const noexcept;
    const std::string& fingerprint_base() const noexcept;

    // ---- the two assignable fields ---------------------------------------
    std::string default_renderer() const;
    void set_default_renderer(std::string name);
    std::shared_ptr<const core::GraphicAssetResolver> asset_resolver() const;
    void set_asset_resolver(std::shared_ptr<const core::GraphicAssetResolver> resolver);

    // The configuration digest folded with the registry generations and the
    // asset resolver's identity; re-folded only when that snapshot moved.
    std::string fingerprint() const;

    // ---- entry points ---------------------------------------------------
    // InputTooLargeError for a text over the character budget.
    TranslationResult translate_text(const std::string& text,
                                     const TranslateTextOptions& options = {}) const;
    // Fills the document's blocks (replacing each with its populated form)
    // and translates it; the result's `ir` is `doc` itself.
    TranslationResult translate_document(std::shared_ptr<ir::DocumentIR> doc) const;
    // Without an asset resolver of the pipeline's own, the figures of the
    // file may read files inside the file's folder only.
    TranslationResult translate_file(const std::filesystem::path& path,
                                     const TranslateFileOptions& options = {}) const;
    ir::DocumentIR parse_text(const std::string& text, const ParseTextOptions& options = {}) const;
    ir::DocumentIR parse_file(const std::filesystem::path& path,
                              const ParseFileOptions& options = {}) const;
    // Compiles one block; the result's `ir` is the populated block.
    CompiledBlock translate_block(const ir::BlockPtr& block,
                                  const TranslateBlockOptions& options = {}) const;
    // The populated block translate_block compiles (the transformer
    // applied), without compiling it.
    ir::BlockPtr populate_block(const ir::BlockPtr& block,
                                const TranslateBlockOptions& options = {}) const;
    std::vector<ir::BrailleCell> translate_inline_text(const std::string& text,
                                                       const InlineTextOptions& options = {}) const;
    std::string translate_math_inline(const std::string& surface, const std::string& source) const;
    // A number and the smaller raised number printed after it (a figure's
    // power of ten), as this profile writes a power: the superscript of its
    // math braille, or, where that has no superscript sign, the caret its
    // text braille gives a power typed in prose ("10^3").
    std::vector<ir::BrailleCell> translate_inline_power(
        const std::string& base, const std::string& raised,
        const InlineTextOptions& options = {}) const;

    // A graphic compiled with this pipeline's configuration: its
    // configuration warnings are emitted into the collector first, and
    // labels on `braille_profile` read like this pipeline's own text.
    GraphicResult translate_graphic(std::string_view source,
                                    const GraphicOptions& options = {}) const;
    GraphicResult translate_graphic(GraphicSourceBytes source,
                                    const GraphicOptions& options = {}) const;
    // Labels on `braille_profile`: this pipeline when the name is its own
    // requested profile, else a pipeline derived from it with only the
    // profile replaced; diagnostics go to `host_warnings` ("graphic_label").
    backend::tactile::LabelTranslator graphic_label_translator(
        const std::string& braille_profile,
        std::shared_ptr<core::WarningCollector> host_warnings) const;
    // The powers among those labels, as translate_inline_power writes them.
    backend::tactile::PowerTranslator graphic_power_translator(
        const std::string& braille_profile,
        std::shared_ptr<core::WarningCollector> host_warnings) const;
    // The document laid onto tactile pages (compose_document_pages).
    TactilePageResult translate_document_to_pages(ir::DocumentIR& doc,
                                                  const DocumentPagesOptions& options = {}) const;

    // "language", "profile" and, when it differs, "profile_requested" (an
    // object, read through get() or *).
    core::JsonValue ir_metadata() const;

  private:
    // The engine's sessions copy the frontend stage's state through this
    // (declared in pipeline/frontend_driver.hpp); it is not exported.
    friend const FrontendDriver& frontend_driver(const Pipeline& pipeline) noexcept;

    // The configuration, the state built from it and the two assignable
    // fields under their lock; defined in pipeline.cpp, so that neither the
    // studio nor another program sees or depends on their layout.
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The usable entries of a loose segmentation dictionary: string keys whose
// value is a list of strings (a bare string is refused, not split).
KELVARA_API SegDict freeze_seg_dict(const LooseDict& entries);

// Encodes braille cells as Unicode braille characters.
KELVARA_API std::string cells_to_unicode(const std::vector<ir::BrailleCell>& cells);

// The block `populated`, which translate_block made with `pipeline` from
// `block` without a transformer, as a copy whose inline nodes are deferred
// (see ir/inline_list.hpp): the first read populates a block of the same
// kind and text again with `pipeline`, which the copy keeps alive, and keeps
// the nodes so made; `block` itself is not held. Only a block whose nodes
// such a populate makes again exactly is deferred: a paragraph or heading
// without nested blocks whose nodes the frontend made from its text; for
// any other, null. The remake throws core::RuntimeError where the engine's
// registries moved since (its nodes could differ).
KELVARA_API ir::BlockPtr defer_populated_inlines(std::shared_ptr<const Pipeline> pipeline,
                                                 const ir::BlockPtr& block,
                                                 const ir::BlockPtr& populated);

}  // namespace kelvara::pipeline
