// Script clusters: characters raised or lowered by run formatting, with the
// ASCII base they stick to, become "script_cluster" islands (x², H₂O).
#include "kelvara/core/chars.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/docx/blocks.hpp"

namespace kelvara::input::docx {

namespace {

// The working state of one coalescing pass.
class Coalescer {
  public:
    explicit Coalescer(bool chem_detection) : chem_detection_(chem_detection) {}

    void add_text(const std::string& text, Vert vert) { text_buf_.emplace_back(text, vert); }

    void append_inline(std::string part) {
        if (part.empty()) return;
        if (!inline_.empty() && inline_.back().ends_with('$') && part.starts_with('$')) {
            inline_.push_back(" ");
        }
        inline_.push_back(std::move(part));
    }

    void flush_text() {
        if (text_buf_.empty()) return;
        append_inline(render_text_with_scripts(text_buf_, chem_detection_));
        text_buf_.clear();
    }

    std::string take_inline() {
        std::string out;
        for (const auto& part : inline_) out += part;
        inline_.clear();
        return out;
    }

  private:
    bool chem_detection_;
    std::vector<std::pair<std::string, Vert>> text_buf_;
    std::vector<std::string> inline_;
};

}  // namespace

std::vector<ContentPair> coalesce_script_clusters(const std::vector<ParagraphToken>& tokens,
                                                  bool chem_detection) {
    std::vector<ContentPair> out;
    Coalescer pass(chem_detection);
    for (const auto& token : tokens) {
        switch (token.kind) {
            case ParagraphToken::Kind::text:
                pass.add_text(token.text, token.vert);
                break;
            case ParagraphToken::Kind::math:
                pass.flush_text();
                pass.append_inline(token.text);
                break;
            case ParagraphToken::Kind::block: {
                pass.flush_text();
                std::string text = pass.take_inline();
                if (!text.empty()) out.push_back({std::move(text), nullptr});
                out.push_back({"", token.block});
                break;
            }
        }
    }
    pass.flush_text();
    if (std::string text = pass.take_inline(); !text.empty())
        out.push_back({std::move(text), nullptr});
    return out;
}

std::string render_text_with_scripts(const std::vector<std::pair<std::string, Vert>>& buf,
                                     bool chem_detection) {
    std::vector<Atom> atoms;
    for (const auto& [text, vert] : buf) {
        for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
            atoms.push_back({cp, core::is_white_space(cp) ? Vert::none : vert});
        }
    }
    std::u32string plain;
    std::string out;
    const auto flush_plain = [&] {
        if (!plain.empty()) out += core::to_utf8(plain);
        plain.clear();
    };
    std::size_t i = 0;
    while (i < atoms.size()) {
        if (atoms[i].vert == Vert::none && !is_cluster_char(atoms[i].ch)) {
            plain += atoms[i].ch;
            ++i;
            continue;
        }
        std::size_t j = i;
        bool scripted = false;
        while (j < atoms.size() && (atoms[j].vert != Vert::none || is_cluster_char(atoms[j].ch))) {
            scripted = scripted || atoms[j].vert != Vert::none;
            ++j;
        }
        if (scripted) {
            flush_plain();
            const std::vector<Atom> run(atoms.begin() + static_cast<std::ptrdiff_t>(i),
                                        atoms.begin() + static_cast<std::ptrdiff_t>(j));
            out += cluster_to_inline_math(run, chem_detection);
        } else {
            for (std::size_t k = i; k < j; ++k) plain += atoms[k].ch;
        }
        i = j;
    }
    flush_plain();
    return out;
}

std::string cluster_to_inline_math(const std::vector<Atom>& run, bool chem_detection) {
    return core::inline_math::wrap(chem_detection ? "script_cluster_chem" : "script_cluster",
                                   linearise_cluster(run));
}

std::string linearise_cluster(const std::vector<Atom>& run) {
    std::u32string out;
    std::size_t i = 0;
    while (i < run.size()) {
        if (run[i].vert == Vert::none) {
            out += run[i].ch;
            ++i;
            continue;
        }
        const Vert vert = run[i].vert;
        out += vert == Vert::super ? U"^{" : U"_{";
        while (i < run.size() && run[i].vert == vert) {
            out += run[i].ch;
            ++i;
        }
        out += U'}';
    }
    return core::to_utf8(out);
}

}  // namespace kelvara::input::docx
