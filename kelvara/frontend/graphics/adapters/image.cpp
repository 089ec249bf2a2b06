#include "kelvara/frontend/graphics/adapters/image.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/digest.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/graphics/adapters/raster_size.hpp"
#include "kelvara/frontend/graphics/adapters/svg.hpp"
#include "kelvara/frontend/graphics/json_reader.hpp"
#include "kelvara/frontend/graphics/numbers.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::graphics::adapters {

namespace {

using core::ascii_lower;

using Size = std::pair<std::int64_t, std::int64_t>;

constexpr double DEFAULT_LONGEST_MM = 160.0;
constexpr std::size_t SNIFF_WINDOW = 2048;
// Beyond this a pixel count no longer reads back exactly as an integer.
constexpr double MAX_EXACT_PIXELS = 9007199254740992.0;

constexpr std::string_view CANNOT_SIZE = "cannot read image / SVG size";

// Position of `needle` (lower-case ASCII) in `hay`, ASCII letters compared
// without regard to case; npos when absent.
std::size_t find_folded(std::string_view hay, std::string_view needle, std::size_t from = 0) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < needle.size() && same; ++j) {
            same = ascii_lower(hay[i + j]) == needle[j];
        }
        if (same) return i;
    }
    return std::string_view::npos;
}

// A letter, digit or underscore (any non-ASCII byte counts as a letter).
bool word_char(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_';
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Rounded half to even, or absent past the exactly representable counts.
std::optional<std::int64_t> round_even(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= MAX_EXACT_PIXELS) return std::nullopt;
    return static_cast<std::int64_t>(std::nearbyint(value));
}

// The first opening root tag: "<svg" not followed by a word character, up
// to the next ">".
std::optional<std::string_view> svg_open_tag(std::string_view text) {
    std::size_t at = 0;
    while ((at = find_folded(text, "<svg", at)) != std::string_view::npos) {
        const std::size_t after = at + 4;
        if (after < text.size() && word_char(text[after])) {
            ++at;
            continue;
        }
        const std::size_t close = text.find('>', after);
        if (close == std::string_view::npos) return std::nullopt;
        return text.substr(at, close - at + 1);
    }
    return std::nullopt;
}

std::optional<std::string> svg_attr(std::string_view tag, std::string_view name) {
    const std::string lower = core::ascii_lowered(name);
    for (const char quote : {'"', '\''}) {
        std::size_t at = 0;
        while ((at = find_folded(tag, lower, at)) != std::string_view::npos) {
            const std::size_t start = at++;
            if (start > 0 && word_char(tag[start - 1])) continue;
            std::size_t i = start + lower.size();
            while (i < tag.size() && blank(tag[i])) ++i;
            if (i >= tag.size() || tag[i] != '=') continue;
            ++i;
            while (i < tag.size() && blank(tag[i])) ++i;
            if (i >= tag.size() || tag[i] != quote) continue;
            const std::size_t close = tag.find(quote, i + 1);
            if (close == std::string_view::npos) continue;
            return std::string(tag.substr(i + 1, close - i - 1));
        }
    }
    return std::nullopt;
}

// CSS px per unit of an absolute length (96 px to the inch, as librsvg
// draws the picture and as the tactile rasterizer reads a root's size).
constexpr std::pair<std::string_view, double> PX_PER_UNIT[] = {
    {"px", 1.0},         {"pt", 96.0 / 72.0}, {"pc", 16.0},        {"in", 96.0},
    {"cm", 96.0 / 2.54}, {"mm", 96.0 / 25.4}, {"q", 96.0 / 101.6},
};

// A root width or height in px: an absolute unit is converted (a picture
// 4in by 200pt keeps its shape); a bare number is px; a unit not known
// here is read as px, as before.
std::int64_t length_px(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->find('%') != std::string::npos) return 0;
    std::string_view text = core::strip_white_space(*value);
    std::size_t end = text.size();
    while (end > 0 && !(text[end - 1] >= '0' && text[end - 1] <= '9') && text[end - 1] != '.') {
        --end;
    }
    const std::string unit = core::ascii_lowered(core::strip_white_space(text.substr(end)));
    text = text.substr(0, end);
    if (text.empty()) return 0;
    const auto number = read_decimal_text(text);
    if (!number) return 0;
    double factor = 1.0;
    for (const auto& [name, px] : PX_PER_UNIT) {
        if (unit == name) factor = px;
    }
    return round_even(*number * factor).value_or(0);
}

bool sniff_svg(std::string_view blob) {
    return find_folded(blob.substr(0, SNIFF_WINDOW), "<svg") != std::string_view::npos;
}

std::string mime_type(std::string_view blob) {
    const auto starts = [&](std::string_view magic) {
        return blob.substr(0, magic.size()) == magic;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (starts("BM")) return "image/bmp";
    if (starts("RIFF") && blob.size() >= 12 && blob.substr(8, 4) == "WEBP") return "image/webp";
    if (sniff_svg(blob)) return "image/svg+xml";
    return "application/octet-stream";
}

std::optional<double> positive(const core::Json& value) {
    const auto number = as_finite(value);
    if (number && *number > 0) return number;
    return std::nullopt;
}

std::int64_t clamp_threshold(const core::Json& value) {
    const auto number = as_finite(value);
    if (!number) return 128;
    const double rounded = std::nearbyint(*number);
    return static_cast<std::int64_t>(std::clamp(rounded, 0.0, 255.0));
}

std::pair<double, double> physical_size(const Size& px, std::optional<double> width,
                                        std::optional<double> height) {
    if (width && height) return {*width, *height};
    const double aspect = static_cast<double>(px.first) / static_cast<double>(px.second);
    if (width) return {*width, *width / aspect};
    if (height) return {*height * aspect, *height};
    if (px.first >= px.second) return {DEFAULT_LONGEST_MM, DEFAULT_LONGEST_MM / aspect};
    return {DEFAULT_LONGEST_MM * aspect, DEFAULT_LONGEST_MM};
}

// The text of a chosen reference or title: a text holding a non-space
// character, trimmed.
std::optional<std::string> usable_text(const core::Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string_view trimmed = core::strip_white_space(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

const core::Json& first_truthy(const core::Json& object, std::string_view key,
                               std::string_view fallback) {
    const core::Json& value = member(object, key);
    return truthy(value) ? value : member(object, fallback);
}

}  // namespace

std::pair<std::int64_t, std::int64_t> svg_dimensions_from_text(std::string_view text) {
    const auto tag = svg_open_tag(text);
    if (!tag) return {0, 0};
    if (const auto view_box = svg_attr(*tag, "viewBox"); view_box && !view_box->empty()) {
        std::string spaced = *view_box;
        std::replace(spaced.begin(), spaced.end(), ',', ' ');
        std::vector<std::string> fields;
        std::size_t i = 0;
        const std::u32string wide = core::to_u32(spaced, core::OnInvalidUtf8::replace);
        std::u32string current;
        for (; i <= wide.size(); ++i) {
            if (i == wide.size() || core::is_white_space(wide[i])) {
                if (!current.empty()) fields.push_back(core::to_utf8(current));
                current.clear();
            } else {
                current += wide[i];
            }
        }
        if (fields.size() == 4) {
            const auto w = read_decimal_text(fields[2]);
            const auto h = read_decimal_text(fields[3]);
            if (w && h && std::isfinite(*w) && std::isfinite(*h) && *w > 0 && *h > 0) {
                const auto rw = round_even(*w);
                const auto rh = round_even(*h);
                if (rw && rh) return {*rw, *rh};
            }
        }
    }
    return {length_px(svg_attr(*tag, "width")), length_px(svg_attr(*tag, "height"))};
}

std::optional<std::pair<std::int64_t, std::int64_t>> blob_dimensions(std::string_view blob) {
    if (sniff_svg(blob)) {
        const std::string text = core::to_utf8(core::to_u32(blob, core::OnInvalidUtf8::replace));
        const auto size = svg_dimensions_from_text(text);
        if (size.first > 0 && size.second > 0) return size;
        return std::nullopt;
    }
    return raster_size(blob);
}

std::string data_uri(std::string_view blob) {
    return "data:" + mime_type(blob) + ";base64," + core::base64_encode(blob);
}

namespace {

// The drawing as built, before checked_drawing.
core::SourceTree image_drawing(std::string_view src, const core::GraphicAssetResolver* resolver) {
    const std::string_view text = core::strip_white_space(src);
    if (text.empty()) return core::SourceFailure{"", "empty image source"};
    std::string reference(text);
    std::string mode = "threshold";
    std::int64_t threshold = 128;
    bool invert = false;
    std::optional<double> width_mm;
    std::optional<double> height_mm;
    std::optional<std::string> title;
    if (text.front() == '{') {
        core::Json settings;
        try {
            settings = read_graphic_json(text);
        } catch (const JsonSyntaxError& error) {
            return core::SourceFailure{std::string(text),
                                       "invalid JSON: " + std::string(error.what())};
        }
        const auto path = usable_text(first_truthy(settings, "path", "href"));
        if (!path)
            return core::SourceFailure{std::string(text), "image description missing 'path'"};
        reference = *path;
        if (settings.is_object() && settings.contains("mode")) {
            const core::Json& value = settings["mode"];
            mode = value.is_string() ? value.get<std::string>() : core::repr(value);
        }
        threshold = clamp_threshold(member(settings, "threshold"));
        invert = truthy(member(settings, "invert"));
        width_mm = positive(member(settings, "width_mm"));
        height_mm = positive(member(settings, "height_mm"));
        title = usable_text(first_truthy(settings, "title", "desc"));
    }
    // Only the resolver reads files: it knows the document's folder and
    // keeps names inside it.
    std::optional<std::string> blob;
    if (resolver != nullptr) blob = (*resolver)(reference);
    if (!blob || blob->size() > MAX_IMAGE_BYTES)
        return core::SourceFailure{reference, std::string(CANNOT_SIZE)};
    const auto size = blob_dimensions(*blob);
    if (!size) return core::SourceFailure{reference, std::string(CANNOT_SIZE)};
    const auto [pw, ph] = physical_size(*size, width_mm, height_mm);
    const std::string w = std::to_string(size->first);
    const std::string h = std::to_string(size->second);
    auto root = core::make_element("svg", {{"viewBox", "0 0 " + w + " " + h},
                                           {"width", fmt_number(pw) + "mm"},
                                           {"height", fmt_number(ph) + "mm"}});
    if (title) {
        auto caption = core::make_element("title");
        caption->text = core::normalize_xml_line_ends(*title);
        root->append(std::move(caption));
    }
    auto image = core::make_element("image", {{"href", data_uri(*blob)},
                                              {"x", "0"},
                                              {"y", "0"},
                                              {"width", w},
                                              {"height", h},
                                              {"data-bk-mode", mode},
                                              {"data-bk-threshold", std::to_string(threshold)}});
    if (invert) image->attributes.push_back({"data-bk-invert", "1"});
    root->append(std::move(image));
    return root;
}

core::SourceTree drawn_bytes(std::string_view bytes, const core::GraphicAssetResolver* resolver) {
    if (!core::is_valid_utf8(bytes)) {
        return core::SourceFailure{
            byte_literal(bytes),
            "image source must be a path / description string, not raw image bytes"};
    }
    return image_drawing(bytes, resolver);
}

const core::GraphicAssetResolver* resolver_of(
    const core::GraphicsContext* ctx, std::shared_ptr<const core::GraphicAssetResolver>& held) {
    held = ctx != nullptr ? ctx->asset_resolver() : nullptr;
    return held.get();
}

}  // namespace

core::SourceTree image_to_svg_tree(std::string_view src,
                                   const core::GraphicAssetResolver* resolver) {
    return checked_drawing(image_drawing(src, resolver));
}

std::string image_to_svg(std::string_view src, const core::GraphicAssetResolver* resolver) {
    return svg_text(image_drawing(src, resolver));
}

core::SourceTree ImageSourceAdapter::to_svg_tree(std::string_view src,
                                                 const core::GraphicsContext* ctx) const {
    std::shared_ptr<const core::GraphicAssetResolver> held;
    return image_to_svg_tree(src, resolver_of(ctx, held));
}

core::SourceTree ImageSourceAdapter::to_svg_tree_bytes(std::string_view bytes,
                                                       const core::GraphicsContext* ctx) const {
    std::shared_ptr<const core::GraphicAssetResolver> held;
    return checked_drawing(drawn_bytes(bytes, resolver_of(ctx, held)));
}

std::string ImageSourceAdapter::to_svg(std::string_view src,
                                       const core::GraphicsContext* ctx) const {
    std::shared_ptr<const core::GraphicAssetResolver> held;
    return image_to_svg(src, resolver_of(ctx, held));
}

std::string ImageSourceAdapter::to_svg_bytes(std::string_view bytes,
                                             const core::GraphicsContext* ctx) const {
    std::shared_ptr<const core::GraphicAssetResolver> held;
    return svg_text(drawn_bytes(bytes, resolver_of(ctx, held)));
}

std::shared_ptr<core::GraphicSourceAdapter> load_image_adapter() {
    return std::make_shared<ImageSourceAdapter>();
}

}  // namespace kelvara::frontend::graphics::adapters
