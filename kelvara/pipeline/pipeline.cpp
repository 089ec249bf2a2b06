#include "kelvara/pipeline/pipeline.hpp"

#include <unicode/uchar.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "kelvara/backend/block.hpp"
#include "kelvara/backend/dispatch.hpp"
#include "kelvara/backend/tactile/page.hpp"
#include "kelvara/backend/tactile/rasterizer.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/math_markers.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/graphics/entry.hpp"
#include "kelvara/frontend/math/entry.hpp"
#include "kelvara/frontend/music/entry.hpp"
#include "kelvara/input/input.hpp"
#include "kelvara/input/markdown.hpp"
#include "kelvara/input/plain.hpp"
#include "kelvara/ir/clone.hpp"
#include "kelvara/pipeline/digest.hpp"
#include "kelvara/pipeline/document_assets.hpp"
#include "kelvara/pipeline/frontend_driver.hpp"
#include "kelvara/pipeline/session.hpp"
#include "kelvara/renderer/unicode_braille.hpp"

namespace kelvara::pipeline {

namespace {

core::RunMode to_run_mode(const core::RunModeInput& mode) {
    if (const auto* m = std::get_if<core::RunMode>(&mode)) return *m;
    return core::normalize_run_mode(std::get<std::string>(mode));
}

PinyinDict snapshot_pinyin_dict(const LooseDict& entries, core::WarningCollector& warnings) {
    PinyinDict out;
    for (const auto& [key_value, value_value] : entries) {
        const core::Json& key = *key_value;
        const core::Json& value = *value_value;
        if (key.is_string() && value.is_string()) {
            out[key.get<std::string>()] = value.get<std::string>();
            continue;
        }
        warnings.warn(
            "USER_PINYIN_DICT_BAD_ENTRY",
            "user_pinyin_dict entry " + core::repr(key) + ": " + core::repr(value) +
                " is not a reading string (expected surface -> 'pinyin syllables', e.g. "
                "'重庆' -> 'zhong1 qing1'); entry ignored",
            {.surface = key.is_string() ? std::optional(key.get<std::string>()) : std::nullopt,
             .source = "pipeline"});
    }
    return out;
}

std::uint64_t next_memo_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

bool is_blank(const std::string& text) {
    for (char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        const bool space = u_isUWhiteSpace(static_cast<UChar32>(cp)) || (cp >= 0x1c && cp <= 0x1f);
        if (!space) return false;
    }
    return true;
}

std::int64_t cp_len(const std::string& text) {
    return static_cast<std::int64_t>(core::cp_length(text, core::OnInvalidUtf8::replace));
}

void stamp_metadata(ir::DocumentIR& doc, const core::Json& stamp) {
    core::Json& metadata = *doc.metadata;
    if (!metadata.is_object()) metadata = core::Json::object();
    metadata.erase("profile_requested");
    for (auto it = stamp.begin(); it != stamp.end(); ++it) metadata[it.key()] = it.value();
}

}  // namespace

// What the header keeps out of sight: the resolved configuration, the two
// assignable fields under their lock, and the folded fingerprint.
struct Pipeline::Impl {
    explicit Impl(PipelineOptions& options)
        : profile(std::move(options.profile)),
          mode(to_run_mode(options.mode)),
          analyzer(std::move(options.analyzer)),
          resolver(std::move(options.resolver)),
          default_renderer(std::move(options.default_renderer)),
          asset_resolver(std::move(options.asset_resolver)),
          memo_id(next_memo_id()) {}

    std::string profile;
    core::RunMode mode;
    std::string analyzer;
    std::string resolver;
    std::shared_ptr<const PinyinDict> user_pinyin_dict;
    std::shared_ptr<const SegDict> user_seg_dict;
    std::shared_ptr<const core::JsonValue> profile_features;
    std::vector<std::string> extra_profile_paths;
    core::config::ProfilePtr profile_obj;
    core::WarningCollector config_warnings{core::RunMode::normal};
    std::unique_ptr<FrontendDriver> frontend;
    std::string fingerprint_base;

    mutable std::mutex assignable_lock;
    std::string default_renderer;
    std::shared_ptr<const core::GraphicAssetResolver> asset_resolver;

    struct FingerprintState {
        GenerationVector generations;
        std::string resolver_identity;
        std::string fingerprint;
    };
    mutable std::atomic<std::shared_ptr<const FingerprintState>> fingerprint_state;
    // Tells this pipeline's translations apart from another's in the memo
    // of short inline texts: never reused, unlike an address.
    const std::uint64_t memo_id;
};

// Helpers that need only the public accessors, defined beside their callers.
namespace {

TranslationResult translate_document_with(
    const Pipeline& self, std::shared_ptr<ir::DocumentIR> doc,
    std::shared_ptr<const core::GraphicAssetResolver> run_resolver);
ir::TactileRaster rasterize_document_figure(const Pipeline& self, const ir::BlockPtr& block,
                                            const std::shared_ptr<core::WarningCollector>& warnings,
                                            const core::GraphicAssetResolver* resolver);

}  // namespace

SegDict freeze_seg_dict(const LooseDict& entries) {
    SegDict out;
    for (const auto& [key_value, value_value] : entries) {
        const core::Json& key = *key_value;
        const core::Json& value = *value_value;
        if (!key.is_string() || !value.is_array()) continue;
        std::vector<std::string> pieces;
        bool usable = true;
        for (const auto& piece : value) {
            if (!piece.is_string()) {
                usable = false;
                break;
            }
            pieces.push_back(piece.get<std::string>());
        }
        if (usable) out[key.get<std::string>()] = std::move(pieces);
    }
    return out;
}

std::string cells_to_unicode(const std::vector<ir::BrailleCell>& cells) {
    std::string out;
    for (const auto& cell : cells) out += renderer::cell_to_char(cell);
    return out;
}

Pipeline::~Pipeline() = default;

const std::string& Pipeline::profile() const noexcept { return impl_->profile; }
core::RunMode Pipeline::mode() const noexcept { return impl_->mode; }
const std::string& Pipeline::analyzer() const noexcept { return impl_->analyzer; }
const std::string& Pipeline::resolver() const noexcept { return impl_->resolver; }
const PinyinDict& Pipeline::user_pinyin_dict() const noexcept { return *impl_->user_pinyin_dict; }
const SegDict& Pipeline::user_seg_dict() const noexcept { return *impl_->user_seg_dict; }
const core::JsonValue& Pipeline::profile_features() const noexcept {
    return *impl_->profile_features;
}
const std::vector<std::string>& Pipeline::extra_profile_paths() const noexcept {
    return impl_->extra_profile_paths;
}
const std::string& Pipeline::profile_name() const noexcept { return impl_->profile_obj->name; }
const std::string& Pipeline::profile_language() const noexcept {
    return impl_->profile_obj->language;
}
const core::config::BrailleProfile& Pipeline::resolved_profile() const noexcept {
    return *impl_->profile_obj;
}
const core::WarningCollector& Pipeline::config_warnings() const noexcept {
    return impl_->config_warnings;
}
const FrontendDriver& frontend_driver(const Pipeline& pipeline) noexcept {
    return *pipeline.impl_->frontend;
}
const std::string& Pipeline::fingerprint_base() const noexcept { return impl_->fingerprint_base; }

const std::set<std::string>& Pipeline::PARSE_TEXT_FORMATS() {
    static const std::set<std::string> formats = {"abc", "markdown", "musicxml", "plain"};
    return formats;
}

Pipeline::Pipeline(PipelineOptions options) : impl_(std::make_unique<Impl>(options)) {
    Impl& impl = *impl_;
    impl.frontend = std::make_unique<FrontendDriver>();
    impl.user_pinyin_dict = std::make_shared<const PinyinDict>(
        snapshot_pinyin_dict(options.user_pinyin_dict, impl.config_warnings));
    impl.user_seg_dict = std::make_shared<const SegDict>(freeze_seg_dict(options.user_seg_dict));
    if (!options.profile_features->is_object()) {
        throw core::TypeError("profile_features must be a mapping, got " +
                              core::kind_name(*options.profile_features));
    }
    impl.profile_features = std::make_shared<const core::JsonValue>(options.profile_features);
    std::vector<std::filesystem::path> folders;
    for (const auto& path : options.extra_profile_paths) {
        impl.extra_profile_paths.push_back(path.string());
        folders.emplace_back(path.string());
    }
    // Most documents have neither formulas nor scores: their tables are read
    // when the first one needs them.
    auto loaded = core::config::load_profile(impl.profile, std::nullopt,
                                             {.extra_search_paths = folders,
                                              .warnings = &impl.config_warnings,
                                              .defer_math_music = true});
    impl.profile_obj = loaded->with_features(*impl.profile_features, &impl.config_warnings);

    impl.frontend->profile = impl.profile;
    impl.frontend->profile_obj = impl.profile_obj;
    impl.frontend->analyzer = impl.analyzer;
    impl.frontend->resolver = impl.resolver;
    impl.frontend->user_pinyin_dict = impl.user_pinyin_dict;
    impl.frontend->user_seg_dict = impl.user_seg_dict;
    impl.frontend->asset_resolver = impl.asset_resolver;
    impl.frontend->parse_math_tree = [](std::string_view formula,
                                        const core::MathContext& ctx) -> ir::serde::XmlTree {
        return frontend::math::parse_math_tree(formula, ctx);
    };
    impl.frontend->parse_graphic_tree = [](std::string_view src,
                                           const core::GraphicsContext& ctx) -> ir::serde::XmlTree {
        return frontend::graphics::parse_graphic_tree(src, ctx);
    };
    impl.frontend->parse_music_tree = [](std::string_view score,
                                         const core::MusicContext& ctx) -> ir::serde::XmlTree {
        return frontend::music::parse_music_tree(score, ctx);
    };

    impl.fingerprint_base = compilation_fingerprint(
        *impl.profile_obj, FingerprintInputs{.mode = std::string(core::to_string(impl.mode)),
                                             .analyzer = impl.analyzer,
                                             .resolver = impl.resolver,
                                             .user_pinyin_dict = *impl.user_pinyin_dict,
                                             .user_seg_dict = *impl.user_seg_dict});
    impl.frontend->fingerprint = core::interned_string(fingerprint());
}

namespace {

// The options this pipeline was built from, as `replace` starts from them.
PipelineOptions options_as_given(const Pipeline& self) {
    PipelineOptions options;
    options.profile = self.profile();
    options.mode = self.mode();
    options.analyzer = self.analyzer();
    options.resolver = self.resolver();
    for (const auto& [k, v] : self.user_pinyin_dict()) {
        options.user_pinyin_dict.emplace_back(core::Json(k), core::Json(v));
    }
    for (const auto& [k, v] : self.user_seg_dict()) {
        options.user_seg_dict.emplace_back(core::Json(k), core::Json(v));
    }
    options.profile_features = self.profile_features();
    options.default_renderer = self.default_renderer();
    for (const auto& p : self.extra_profile_paths()) options.extra_profile_paths.emplace_back(p);
    options.asset_resolver = self.asset_resolver();
    return options;
}

}  // namespace

std::unique_ptr<Pipeline> Pipeline::replace(PipelineChanges changes) const {
    PipelineOptions options = options_as_given(*this);
    if (changes.profile) options.profile = std::move(*changes.profile);
    if (changes.mode) options.mode = std::move(*changes.mode);
    if (changes.analyzer) options.analyzer = std::move(*changes.analyzer);
    if (changes.resolver) options.resolver = std::move(*changes.resolver);
    if (changes.user_pinyin_dict) options.user_pinyin_dict = std::move(*changes.user_pinyin_dict);
    if (changes.user_seg_dict) options.user_seg_dict = std::move(*changes.user_seg_dict);
    if (changes.profile_features) options.profile_features = std::move(*changes.profile_features);
    if (changes.default_renderer) options.default_renderer = std::move(*changes.default_renderer);
    if (changes.extra_profile_paths) {
        options.extra_profile_paths = std::move(*changes.extra_profile_paths);
    }
    if (changes.asset_resolver) options.asset_resolver = std::move(*changes.asset_resolver);
    return std::make_unique<Pipeline>(std::move(options));
}

std::string Pipeline::default_renderer() const {
    std::lock_guard guard(impl_->assignable_lock);
    return impl_->default_renderer;
}

void Pipeline::set_default_renderer(std::string name) {
    std::lock_guard guard(impl_->assignable_lock);
    impl_->default_renderer = std::move(name);
}

std::shared_ptr<const core::GraphicAssetResolver> Pipeline::asset_resolver() const {
    std::lock_guard guard(impl_->assignable_lock);
    return impl_->asset_resolver;
}

void Pipeline::set_asset_resolver(std::shared_ptr<const core::GraphicAssetResolver> resolver) {
    std::lock_guard guard(impl_->assignable_lock);
    impl_->asset_resolver = std::move(resolver);
}

std::string Pipeline::fingerprint() const {
    const auto generations = registries_generation();
    const auto resolver_identity = asset_resolver_identity(asset_resolver());
    auto state = impl_->fingerprint_state.load(std::memory_order_acquire);
    if (state && state->generations == generations &&
        state->resolver_identity == resolver_identity) {
        return state->fingerprint;
    }
    auto next = std::make_shared<const Impl::FingerprintState>(Impl::FingerprintState{
        generations, resolver_identity,
        fold_runtime_identity(impl_->fingerprint_base, generations, resolver_identity)});
    impl_->fingerprint_state.store(next, std::memory_order_release);
    return next->fingerprint;
}

core::JsonValue Pipeline::ir_metadata() const {
    core::Json stamp = core::Json::object();
    stamp["language"] = impl_->profile_obj->language;
    stamp["profile"] = impl_->profile_obj->name;
    if (impl_->profile != impl_->profile_obj->name) stamp["profile_requested"] = impl_->profile;
    return stamp;
}

TranslationResult Pipeline::translate_text(const std::string& text,
                                           const TranslateTextOptions& options) const {
    options.limits.check_text_length(text);
    auto session = CompilationSession::begin(*this);
    ir::BlockPtr paragraph = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = text});
    paragraph = session->driver.populate_block(paragraph, session->frontend_ctx);
    auto doc = std::make_shared<ir::DocumentIR>(
        ir::DocumentFields{.metadata = ir_metadata(), .blocks = {paragraph}});
    auto braille = backend::translate_document(*doc, session->backend_ctx, *impl_->profile_obj);
    session->report_epoch_drift();
    return TranslationResult{.text = text,
                             .ir = std::move(doc),
                             .braille_ir = std::move(braille),
                             .warnings = session->warnings,
                             .default_renderer = default_renderer()};
}

TranslationResult Pipeline::translate_document(std::shared_ptr<ir::DocumentIR> doc) const {
    return translate_document_with(*this, std::move(doc), nullptr);
}

namespace {

// A document translated with the run's own asset resolver (the document's
// folder for a file) when the pipeline has none.
TranslationResult translate_document_with(
    const Pipeline& self, std::shared_ptr<ir::DocumentIR> doc,
    std::shared_ptr<const core::GraphicAssetResolver> run_resolver) {
    if (!doc) throw core::TypeError("translate_document needs a document, got None");
    auto session = CompilationSession::begin(self, "paragraph", nullptr, std::move(run_resolver));
    stamp_metadata(*doc, *self.ir_metadata());
    for (auto& block : doc->blocks)
        block = session->driver.populate_block(block, session->frontend_ctx);
    auto braille = backend::translate_document(*doc, session->backend_ctx, self.resolved_profile());
    session->report_epoch_drift();
    std::string text;
    bool first = true;
    for (const auto& block : doc->blocks) {
        if (!first) text += '\n';
        first = false;
        if (block) text += block_surface(*block);
    }
    return TranslationResult{.text = std::move(text),
                             .ir = std::move(doc),
                             .braille_ir = std::move(braille),
                             .warnings = session->warnings,
                             .default_renderer = self.default_renderer()};
}

}  // namespace

TranslationResult Pipeline::translate_file(const std::filesystem::path& path,
                                           const TranslateFileOptions& options) const {
    core::WarningCollector parse_warnings(impl_->mode);
    auto doc = std::make_shared<ir::DocumentIR>(
        parse_file(path, {.limits = options.limits, .warnings = &parse_warnings}));
    auto resolver = asset_resolver();
    if (!resolver) {
        resolver = std::make_shared<const DocumentFolderResolver>(
            std::filesystem::absolute(path).parent_path(), options.limits.max_file_bytes());
    }
    auto result = translate_document_with(*this, std::move(doc), std::move(resolver));
    for (const auto& warning : parse_warnings.warnings()) result.warnings->emit(warning);
    return result;
}

ir::DocumentIR Pipeline::parse_text(const std::string& text,
                                    const ParseTextOptions& options) const {
    const auto& format = options.format;
    options.limits.check_text_length(text);
    if (!PARSE_TEXT_FORMATS().contains(format)) {
        std::vector<std::string> names(PARSE_TEXT_FORMATS().begin(), PARSE_TEXT_FORMATS().end());
        throw core::ValueError("unknown parse format: " + core::repr(format) +
                               " (expected one of " + core::repr_list(names) + ")");
    }
    const core::JsonValue stamp = ir_metadata();
    if (format == "markdown") {
        auto doc = input::parse_markdown(
            text, impl_->profile_obj->language, impl_->profile_obj->name, options.warnings,
            {.link_addresses = impl_->profile_obj->typed_features().input.markdown_link_addresses});
        stamp_metadata(doc, *stamp);
        return doc;
    }
    if (format == "plain") {
        auto doc = input::parse_plain(text, impl_->profile_obj->language, impl_->profile_obj->name);
        stamp_metadata(doc, *stamp);
        return doc;
    }
    ir::BlockPtr score = std::make_shared<ir::ScoreBlock>(ir::BlockFields{.text = text},
                                                          ir::EmbeddedFields{.source = format});
    return ir::DocumentIR(ir::DocumentFields{.metadata = stamp, .blocks = {score}});
}

ir::DocumentIR Pipeline::parse_file(const std::filesystem::path& path,
                                    const ParseFileOptions& options) const {
    const core::config::InputFeatures& reading = impl_->profile_obj->typed_features().input;
    auto doc = input::parse_file(path, input::ParseFileOptions{
                                           .language = impl_->profile_obj->language,
                                           .profile = impl_->profile_obj->name,
                                           .mathtype_fallback = reading.docx_mathtype_fallback,
                                           .chem_detection = reading.docx_detect_chemistry,
                                           .link_addresses = reading.markdown_link_addresses,
                                           .limits = options.limits,
                                           .warnings = options.warnings,
                                       });
    stamp_metadata(doc, *ir_metadata());
    return doc;
}

namespace {

// The block populated in `session`, the transformer applied.
ir::BlockPtr populated_in(CompilationSession& session, const ir::BlockPtr& block,
                          const TranslateBlockOptions& options) {
    ir::BlockPtr populated =
        session.driver.populate_block(block, session.frontend_ctx, session.pools());
    if (options.ir_transformer) {
        ir::DocumentIR doc(ir::DocumentFields{.blocks = {populated}});
        options.ir_transformer(doc);
        // Blocks are shared read-only: a transformer edits by replacing the
        // entry with an edited copy, which is what compiles.
        if (!doc.blocks.empty() && doc.blocks.front()) populated = doc.blocks.front();
    }
    return populated;
}

// A kept block's nodes, made again by populating the block it was compiled
// from, with the pipeline it was compiled with. Only what a prose block's
// populate reads of it is kept (its kind and text: the nodes' spans count
// from the block's start), not a copy of the block: a long document keeps one
// such source per block, and the document's own blocks must stay its alone
// (a reader moves a block only it holds in place when an edit shifts it).
class RepopulatedInlines final : public ir::InlineSource {
  public:
    RepopulatedInlines(std::shared_ptr<const Pipeline> pipeline, const ir::Block& block,
                       core::SharedString fingerprint)
        : pipeline_(std::move(pipeline)),
          text_(block.text),
          fingerprint_(std::move(fingerprint)),
          level_(block.kind() == ir::BlockKind::heading
                     ? static_cast<const ir::Heading&>(block).level
                     : PARAGRAPH) {}

  protected:
    ir::InlineList make() const override {
        ir::BlockPtr seed;
        if (level_ == PARAGRAPH) {
            seed = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = text_});
        } else {
            seed = std::make_shared<ir::Heading>(ir::BlockFields{.text = text_}, level_);
        }
        const ir::BlockPtr populated = pipeline_->populate_block(seed);
        if (!populated || !(populated->frontend_fingerprint == fingerprint_)) {
            throw core::RuntimeError(
                "the engine's registries changed since this block compiled: its inline nodes "
                "cannot be made again as they were");
        }
        return populated->inlines;
    }

  private:
    // The level of a heading; this for a paragraph.
    static constexpr std::int64_t PARAGRAPH = std::numeric_limits<std::int64_t>::min();

    std::shared_ptr<const Pipeline> pipeline_;
    core::SharedString text_;
    core::SharedString fingerprint_;
    std::int64_t level_;
};

}  // namespace

ir::BlockPtr Pipeline::populate_block(const ir::BlockPtr& block,
                                      const TranslateBlockOptions& options) const {
    if (!block) throw core::TypeError("populate_block needs a block, got None");
    auto session =
        CompilationSession::begin(*this, std::string(block->tag()), options.tree_subcache);
    return populated_in(*session, block, options);
}

ir::BlockPtr defer_populated_inlines(std::shared_ptr<const Pipeline> pipeline,
                                     const ir::BlockPtr& block, const ir::BlockPtr& populated) {
    if (!pipeline || !block || !populated) return nullptr;
    const ir::BlockKind kind = populated->kind();
    if (kind != ir::BlockKind::paragraph && kind != ir::BlockKind::heading) return nullptr;
    if (block->kind() != kind || !block->blocks.empty() || !populated->blocks.empty()) {
        return nullptr;
    }
    // Nodes the block came with are the block's own, not the frontend's.
    if (!block->inlines.empty() || !block->text || block->text->empty()) return nullptr;
    if (populated->inlines.empty() || populated->inlines.deferred()) return nullptr;
    if (!populated->frontend_fingerprint || !(populated->text == block->text)) return nullptr;
    auto kept = ir::clone_block(*populated);
    const std::size_t count = kept->inlines.size();
    kept->inlines = ir::InlineList::deferred(
        count, std::make_shared<const RepopulatedInlines>(std::move(pipeline), *block,
                                                          populated->frontend_fingerprint));
    return kept;
}

CompiledBlock Pipeline::translate_block(const ir::BlockPtr& block,
                                        const TranslateBlockOptions& options) const {
    if (!block) throw core::TypeError("translate_block needs a block, got None");
    auto session =
        CompilationSession::begin(*this, std::string(block->tag()), options.tree_subcache);
    ir::BlockPtr populated = populated_in(*session, block, options);
    auto braille_blocks =
        backend::expand_block(*populated, session->backend_ctx, *impl_->profile_obj);
    std::optional<ir::TactileRaster> raster;
    if (populated->kind() == ir::BlockKind::graphic) {
        raster = rasterize_document_figure(*this, populated, session->warnings,
                                           session->driver.asset_resolver.get());
    }
    std::string source_hash = block_hash(*populated, profile_name(), session->fingerprint);
    const bool cacheable = !session->report_epoch_drift();
    if (!cacheable) source_hash = "uncacheable-" + random_uuid4_hex() + "-" + source_hash;
    return CompiledBlock{
        .block_id = populated->id.value_or(std::string()),
        .source_hash = std::move(source_hash),
        .ir = populated,
        .braille_blocks = std::move(braille_blocks),
        .warnings = session->warnings->warnings(),
        .tree_subcache = std::move(session->tree_out),
        .cacheable = cacheable,
        .raster = std::move(raster),
    };
}

namespace {

ir::TactileRaster rasterize_document_figure(const Pipeline& self, const ir::BlockPtr& block,
                                            const std::shared_ptr<core::WarningCollector>& warnings,
                                            const core::GraphicAssetResolver* resolver) {
    // A document may come from someone else: its figures read pictures
    // only through the run's resolver (confined to the document's folder
    // for a file), never straight from the file system.
    const auto limits = document_figure_limits();
    auto embedded = std::static_pointer_cast<const ir::EmbeddedBlock>(block);
    ir::GraphicBlock confined(ir::BlockFields{}, ir::EmbeddedFields{.tree = embed_image_references(
                                                                        embedded->tree, resolver,
                                                                        limits.max_asset_bytes())});
    const std::optional<core::Span> span = block->span;
    backend::tactile::LabelTranslator labels = [&self, warnings, span](const std::string& text) {
        return self.translate_inline_text(
            text, {.host_warnings = warnings, .domain = "graphic_label", .host_span = span});
    };
    backend::tactile::PowerTranslator powers = [&self, warnings, span](const std::string& base,
                                                                       const std::string& raised) {
        return self.translate_inline_power(
            base, raised,
            {.host_warnings = warnings, .domain = "graphic_label", .host_span = span});
    };
    // A figure of a document is drawn at most as large as the usable box of
    // the page it is embossed on, so that no page shrinks its lines.
    const backend::tactile::TactileProfile page =
        backend::tactile::load_tactile_profile(std::string(DEFAULT_INLINE_TACTILE_PROFILE));
    const double margin = backend::tactile::resolve_margin_mm(page, core::JsonValue());
    const std::pair<double, double> usable{page.page_width_mm() - 2.0 * margin,
                                           page.page_height_mm() - 2.0 * margin};
    if (!confined.tree) {
        return rasterize_graphic_block(confined, *warnings, page, labels, false, limits, usable)
            .first;
    }
    // Drawn as rasterize_graphic_block draws it, with the key headed in
    // this profile's word.
    return backend::tactile::rasterize(
        *confined.tree, page, warnings.get(),
        {.label_translator = labels,
         .power_translator = powers,
         .limits = limits,
         .fit_within_mm = usable,
         .key_heading = self.resolved_profile().typed_features().graphics.key_heading});
}

}  // namespace

namespace {

// Both kinds of source go the same way.
template <class Source>
GraphicResult translate_graphic_with(const Pipeline& self, Source source,
                                     const GraphicOptions& options) {
    auto warnings =
        options.warnings ? options.warnings : std::make_shared<core::WarningCollector>(self.mode());
    for (const auto& warning : self.config_warnings().warnings()) warnings->emit(warning);
    backend::tactile::LabelTranslator labels = options.label_translator;
    backend::tactile::PowerTranslator powers = nullptr;
    // The key's heading is the word of the profile that translates the
    // labels; a caller's own translator brings none.
    std::string heading;
    if (!labels && options.braille_profile) {
        powers = self.graphic_power_translator(*options.braille_profile, warnings);
        if (*options.braille_profile == self.profile()) {
            labels = self.graphic_label_translator(*options.braille_profile, warnings);
            heading = self.resolved_profile().typed_features().graphics.key_heading;
        } else {
            std::shared_ptr<const Pipeline> derived =
                self.replace({.profile = *options.braille_profile});
            heading = derived->resolved_profile().typed_features().graphics.key_heading;
            labels = [derived, warnings](const std::string& text) {
                return derived->translate_inline_text(
                    text, {.host_warnings = warnings, .domain = "graphic_label"});
            };
        }
    }
    return pipeline::translate_graphic(source, {.source_format = options.source_format,
                                                .tactile_profile = options.tactile_profile,
                                                .label_translator = labels,
                                                .power_translator = powers,
                                                .key_heading = heading,
                                                .record_provenance = options.record_provenance,
                                                .warnings = warnings,
                                                .mode = self.mode(),
                                                .asset_resolver = self.asset_resolver(),
                                                .limits = options.limits});
}

}  // namespace

GraphicResult Pipeline::translate_graphic(std::string_view source,
                                          const GraphicOptions& options) const {
    return translate_graphic_with(*this, source, options);
}

GraphicResult Pipeline::translate_graphic(GraphicSourceBytes source,
                                          const GraphicOptions& options) const {
    return translate_graphic_with(*this, source, options);
}

backend::tactile::LabelTranslator Pipeline::graphic_label_translator(
    const std::string& braille_profile,
    std::shared_ptr<core::WarningCollector> host_warnings) const {
    if (braille_profile == impl_->profile) {
        return [this, host_warnings](const std::string& text) {
            return translate_inline_text(
                text, {.host_warnings = host_warnings, .domain = "graphic_label"});
        };
    }
    std::shared_ptr<const Pipeline> derived = replace({.profile = braille_profile});
    return [derived, host_warnings](const std::string& text) {
        return derived->translate_inline_text(
            text, {.host_warnings = host_warnings, .domain = "graphic_label"});
    };
}

backend::tactile::PowerTranslator Pipeline::graphic_power_translator(
    const std::string& braille_profile,
    std::shared_ptr<core::WarningCollector> host_warnings) const {
    std::shared_ptr<const Pipeline> derived =
        braille_profile == impl_->profile ? nullptr : replace({.profile = braille_profile});
    return [this, derived, host_warnings](const std::string& base, const std::string& raised) {
        const Pipeline& on = derived ? *derived : *this;
        return on.translate_inline_power(
            base, raised, {.host_warnings = host_warnings, .domain = "graphic_label"});
    };
}

TactilePageResult Pipeline::translate_document_to_pages(ir::DocumentIR& doc,
                                                        const DocumentPagesOptions& options) const {
    return compose_document_pages(*this, doc, options);
}

namespace {

// The warnings of an inline text's translation, told to the host as its own
// at its span.
void emit_hosted(const std::vector<core::Warning>& warnings, const std::string& text,
                 std::int64_t length, const InlineTextOptions& options) {
    if (!options.host_warnings) return;
    std::string embedded = text;
    if (length > 60) embedded = core::cp_substr(text, 0, 57, core::OnInvalidUtf8::replace) + "...";
    for (const auto& warning : warnings) {
        std::vector<core::Anchor::Entry> entries;
        if (warning.anchor) entries = warning.anchor->to_vector();
        const auto has = [&](std::string_view key) {
            for (const auto& e : entries) {
                if (e.first == key) return true;
            }
            return false;
        };
        if (!has("embedded_text")) entries.emplace_back("embedded_text", embedded);
        if (options.domain && !has("domain")) entries.emplace_back("domain", *options.domain);
        core::Warning moved = warning;
        moved.span = options.host_span;
        moved.anchor = core::Anchor(std::move(entries));
        options.host_warnings->emit(std::move(moved));
    }
}

// The translations of the short inline texts met so far, shared by every
// thread: a transcriber's note is the same text wherever its mark recurs,
// and each took a whole run of the frontends and the backend. What a text
// becomes (its cells, spanned from 0, and its warnings) depends only on the
// pipeline and its fingerprint, which the key holds beside the text. Texts
// met are few (a note a kind of mark), so the memo is emptied whole once it
// holds MAX_ENTRIES of them.
class InlineTextMemo {
  public:
    struct Entry {
        std::vector<ir::BrailleCell> cells;
        std::vector<core::Warning> warnings;
    };
    static constexpr std::size_t MAX_TEXT_BYTES = 96;

    static std::string key(std::uint64_t pipeline, std::string_view fingerprint,
                           std::string_view text) {
        std::string out = std::to_string(pipeline);
        out += '\n';
        out += fingerprint;
        out += '\n';
        out += text;
        return out;
    }
    bool find(const std::string& key, Entry& out) const {
        const std::lock_guard guard(lock_);
        const auto found = entries_.find(key);
        if (found == entries_.end()) return false;
        out = found->second;
        return true;
    }
    void keep(std::string key, Entry entry) {
        const std::lock_guard guard(lock_);
        if (entries_.size() >= MAX_ENTRIES) entries_.clear();
        entries_.insert_or_assign(std::move(key), std::move(entry));
    }

  private:
    static constexpr std::size_t MAX_ENTRIES = 1024;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
};

InlineTextMemo& inline_text_memo() {
    // Never destroyed: workers may still translate at exit.
    static InlineTextMemo* const memo = new InlineTextMemo;
    return *memo;
}

}  // namespace

std::vector<ir::BrailleCell> Pipeline::translate_inline_text(
    const std::string& text, const InlineTextOptions& options) const {
    if (is_blank(text)) return {};
    const std::string print = fingerprint();
    const bool memoized = text.size() <= InlineTextMemo::MAX_TEXT_BYTES;
    std::string key;
    if (memoized) {
        key = InlineTextMemo::key(impl_->memo_id, print, text);
        InlineTextMemo::Entry kept;
        if (inline_text_memo().find(key, kept)) {
            emit_hosted(kept.warnings, text, cp_len(text), options);
            return std::move(kept.cells);
        }
    }
    auto warnings = std::make_shared<core::WarningCollector>(core::RunMode::normal);
    FrontendDriver driver = *impl_->frontend;
    driver.asset_resolver = asset_resolver();
    driver.fingerprint = core::interned_string(print);
    const core::FrontendContext ctx(impl_->profile, {.mode = core::RunMode::normal,
                                                     .warnings = warnings,
                                                     .options = driver.frontend_options()});
    const auto length = cp_len(text);
    auto nodes = driver.run_frontend(text, ctx);
    ir::BlockPtr paragraph = std::make_shared<ir::Paragraph>(
        ir::BlockFields{.inlines = std::move(nodes), .span = core::Span(std::int64_t{0}, length)});
    const ir::DocumentIR doc(ir::DocumentFields{.blocks = {paragraph}});
    const core::BackendContext backend_ctx(
        impl_->profile, {.mode = core::RunMode::normal, .warnings = warnings, .options = {}});
    const auto braille = backend::translate_document(doc, backend_ctx, *impl_->profile_obj);
    emit_hosted(warnings->warnings(), text, length, options);
    std::vector<ir::BrailleCell> cells = braille.all_cells();
    if (memoized) {
        inline_text_memo().keep(
            std::move(key),
            InlineTextMemo::Entry{.cells = cells, .warnings = warnings->warnings()});
    }
    return cells;
}

std::vector<ir::BrailleCell> Pipeline::translate_inline_power(
    const std::string& base, const std::string& raised, const InlineTextOptions& options) const {
    if (impl_->frontend->parse_math_tree &&
        !impl_->profile_obj->math_structure(core::config::math_markers::SCRIPT_SUP).empty()) {
        // A tick prints its minus as U+2212; the formula takes it as typed.
        const auto typed = [](std::string text) {
            for (std::size_t at = text.find("\u2212"); at != std::string::npos;
                 at = text.find("\u2212", at)) {
                text.replace(at, std::string_view("\u2212").size(), "-");
            }
            return text;
        };
        const std::string formula = "{" + typed(base) + "}^{" + typed(raised) + "}";
        auto collected = std::make_shared<core::WarningCollector>(core::RunMode::normal);
        const core::MathContext math(impl_->profile,
                                     {.mode = "inline",
                                      .source = "latex",
                                      .warnings = collected,
                                      .options = impl_->frontend->frontend_options()});
        if (auto tree = impl_->frontend->parse_math_tree(formula, math)) {
            const ir::MathInline node(formula, std::nullopt, "latex", tree);
            core::Options backend_options;
            backend_options.inline_text_translator =
                std::make_shared<const InlineTextTranslatorImpl>(*this, nullptr);
            core::BackendContext ctx(impl_->profile, {.mode = core::RunMode::normal,
                                                      .warnings = collected,
                                                      .options = std::move(backend_options)});
            std::vector<ir::BrailleCell> cells =
                backend::translate_node(node, ctx, *impl_->profile_obj);
            emit_hosted(collected->warnings(), base + "^" + raised, cp_len(base + "^" + raised),
                        options);
            return cells;
        }
    }
    // A math braille with no superscript sign (kana braille's, as its
    // tables stand) would write 10 and 3 as 103: the caret of the text
    // braille, which it gives a power typed in prose, keeps them apart.
    return translate_inline_text(base + "^" + raised, options);
}

std::string Pipeline::translate_math_inline(const std::string& surface,
                                            const std::string& source) const {
    auto u32 = core::to_u32(surface, core::OnInvalidUtf8::replace);
    std::size_t start = 0;
    std::size_t end = u32.size();
    while (start < end && u_isUWhiteSpace(static_cast<UChar32>(u32[start]))) ++start;
    while (end > start && u_isUWhiteSpace(static_cast<UChar32>(u32[end - 1]))) --end;
    if (start == end) return {};
    const std::string formula = core::to_utf8(std::u32string_view(u32).substr(start, end - start));
    // Without a math frontend in this build no dialect is served, and the
    // preview is empty.
    if (!impl_->frontend->parse_math_tree) return {};
    auto silent = std::make_shared<core::WarningCollector>(core::RunMode::normal);
    const core::MathContext math(impl_->profile, {.mode = "inline",
                                                  .source = source,
                                                  .warnings = silent,
                                                  .options = impl_->frontend->frontend_options()});
    auto tree = impl_->frontend->parse_math_tree(formula, math);
    if (!tree) return {};
    const ir::MathInline node(formula, std::nullopt, source, tree);
    core::Options options;
    options.inline_text_translator =
        std::make_shared<const InlineTextTranslatorImpl>(*this, nullptr);
    core::BackendContext ctx(
        impl_->profile,
        {.mode = core::RunMode::normal, .warnings = silent, .options = std::move(options)});
    return cells_to_unicode(backend::translate_node(node, ctx, *impl_->profile_obj));
}

}  // namespace kelvara::pipeline
