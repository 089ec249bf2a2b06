#include "kelvara_ide/ui/dialogs/file_filters.hpp"

#include <string_view>

#include "kelvara/api/sources.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/domain/source_format.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/input/registry.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

// Every suffix the score readers take: MusicXML text and compressed, MIDI
// and ABC.
const SuffixSet& score_suffixes() {
    static const SuffixSet all = [] {
        SuffixSet out(kelvara::api::sources::music_suffixes().begin(),
                      kelvara::api::sources::music_suffixes().end());
        out.insert(kelvara::api::sources::binary_score_suffixes().begin(),
                   kelvara::api::sources::binary_score_suffixes().end());
        out.insert(kelvara::api::sources::deferred_score_suffixes().begin(),
                   kelvara::api::sources::deferred_score_suffixes().end());
        return out;
    }();
    return all;
}

// "*.a *.b": each suffix once, in code-point order (a std::set of UTF-8
// keeps byte order, which is code-point order), so the text is the same
// whatever the registration order.
std::string patterns(const SuffixSet& suffixes) {
    std::string out;
    for (const std::string& suffix : suffixes) {
        if (!out.empty()) out += ' ';
        out += '*';
        out += suffix;
    }
    return out;
}

std::string group(std::string_view label_key, const SuffixSet& suffixes) {
    return i18n::tr(label_key) + " (" + patterns(suffixes) + ")";
}

std::string all_files_group() { return i18n::tr("dialog.filter.all_files") + " (*.*)"; }

SuffixSet intersection(const SuffixSet& family, const SuffixSet& openable) {
    SuffixSet out;
    for (const std::string& suffix : family) {
        if (openable.contains(suffix)) out.insert(suffix);
    }
    return out;
}

}  // namespace

QString open_file_filter() {
    const std::set<std::string> claimed = input::input_registry().suffixes();
    SuffixSet openable(claimed.begin(), claimed.end());
    openable.insert(std::string(domain::project::KVR_SUFFIX));
    SuffixSet word(domain::project::word_suffixes().begin(),
                   domain::project::word_suffixes().end());

    const std::string text =
        group("dialog.open.filter.documents", openable) + ";;" +
        group("dialog.open.filter.word", intersection(word, openable)) + ";;" +
        group("dialog.open.filter.music", intersection(score_suffixes(), openable)) + ";;" +
        all_files_group();
    return QString::fromStdString(text);
}

QString image_open_filter() {
    return QString::fromStdString(group("graphic_editor.image.filter.label", GRAPHIC_SUFFIXES) +
                                  ";;" + all_files_group());
}

}  // namespace kelvara_ide::ui::dialogs
