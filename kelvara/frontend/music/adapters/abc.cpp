#include "kelvara/frontend/music/adapters/abc.hpp"

#include <string>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/frontend/music/adapters/abc_convert.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::music {

core::SourceTree AbcSourceAdapter::to_musicxml_tree(std::string_view src,
                                                    const core::MusicContext* ctx) const {
    if (!core::is_valid_utf8(src))
        return core::SourceFailure{printable_bytes(src), "non-utf8 bytes"};
    std::string text(core::strip_white_space(src));
    if (text.empty()) return core::SourceFailure{"", "empty abc payload"};
    AbcConversion converted;
    try {
        converted = convert_abc(text);
    } catch (const AbcConvertError& error) {
        return core::SourceFailure{std::move(text), "abc-xml-converter error: " + error.message()};
    }
    if (!converted.score) {
        return core::SourceFailure{std::move(text), "abc-xml-converter produced no score"};
    }
    if (ctx == nullptr) return std::move(converted.score);
    // What the conversion left out, each said once with its count.
    const auto counted = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + (n == 1 ? one : many);
    };
    std::vector<std::string> notes;
    if (converted.tunes > 1) {
        notes.push_back("ABC file has " + std::to_string(converted.tunes) +
                        " tunes; only the first is translated (" +
                        std::to_string(converted.tunes - 1) + " dropped)");
    }
    if (converted.lyric_lines > 0) {
        notes.push_back("ABC lyrics are not translated: the words of " +
                        counted(converted.lyric_lines, " lyrics line", " lyrics lines") +
                        " (w: or W:) are left out; add them when proofreading");
    }
    if (converted.text_lines > 0) {
        notes.push_back("ABC text blocks are not translated: " +
                        counted(converted.text_lines, " line", " lines") +
                        " of %%begintext text are left out; add them when proofreading");
    }
    if (converted.overlays > 0) {
        notes.push_back("ABC voice overlay (&) is not translated: the overlaid notes of " +
                        counted(converted.overlays, " overlay", " overlays") +
                        " run on in their voice; proofread those measures against the score");
    }
    if (converted.unread_decorations > 0) {
        std::string letters;
        for (const char letter : converted.unread_letters) {
            if (!letters.empty()) letters += ", ";
            letters += letter;
        }
        notes.push_back("ABC decoration letters " + letters +
                        " have no standard meaning and are not translated: " +
                        counted(converted.unread_decorations, " mark is", " marks are") +
                        " left out; proofread those notes against the score");
    }
    if (converted.unwritten_decorations > 0) {
        std::string names;
        for (const std::string& name : converted.unwritten_names) {
            if (!names.empty()) names += ", ";
            names += "!" + name + "!";
        }
        notes.push_back("ABC decorations " + names + " have no sign here and are not translated: " +
                        counted(converted.unwritten_decorations, " mark is", " marks are") +
                        " left out; proofread those notes against the score");
    }
    if (converted.meters_left_out > 0) {
        notes.push_back(
            "ABC meters written side by side (such as 2/4 3/4) are not translated whole: only "
            "the first of each field is written, " +
            std::to_string(converted.meters_left_out) +
            " left out; proofread the measures against the score");
    }
    if (converted.meters_unread_count > 0) {
        notes.push_back(
            "ABC meter '" + converted.meters_unread +
            "' is not n/m, C or C| and is not translated: " +
            counted(converted.meters_unread_count, " meter field has", " meter fields have") +
            " no time signature written; proofread the measures against the score");
    }
    if (converted.microtones > 0) {
        notes.push_back("ABC microtonal accidentals (such as ^/ or _3/2) are not translated: " +
                        counted(converted.microtones, " note is", " notes are") +
                        " written with the nearest accidental; proofread them against the score");
    }
    if (converted.key_accidentals_on_notes > 0) {
        notes.push_back(
            "ABC key with accidentals of its own (such as K:D exp _b ^f) is not a standard key "
            "signature: " +
            counted(converted.key_accidentals_on_notes, " note carries", " notes carry") +
            " the key's accidental written before it; proofread them against the score");
    }
    if (converted.text_endings > 0) {
        notes.push_back(
            "ABC endings named by text (such as [\"last time\") are not translated as "
            "endings: the text of " +
            counted(converted.text_endings, " ending is", " endings are") +
            " written as words without the ending sign; proofread them against the "
            "score");
    }
    for (const std::string& note : notes) {
        ctx->warnings->warn("MUSIC_UNSUPPORTED_NOTATION", note, {.source = "frontend.music.abc"});
    }
    return std::move(converted.score);
}

std::string AbcSourceAdapter::to_musicxml(std::string_view src,
                                          const core::MusicContext* ctx) const {
    return musicxml_text(to_musicxml_tree(src, ctx));
}

std::shared_ptr<core::MusicSourceAdapter> load_abc_adapter() {
    return std::make_shared<AbcSourceAdapter>();
}

}  // namespace kelvara::frontend::music
