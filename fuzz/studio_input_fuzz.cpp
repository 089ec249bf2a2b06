// The studio's opening of a file: the bytes written as a plain-text,
// Markdown, ABC, MusicXML and generic XML file and loaded by the built-in
// adapters, which must never fail for a decoding reason and must hand back
// well-formed UTF-8; and the same bytes as the text of IR blocks written out
// as Markdown, which may refuse only with the engine's own errors and
// otherwise ends in exactly one line feed (or is empty).
#include <QtGlobal>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara_ide/input/builtin.hpp"
#include "kelvara_ide/input/word_import.hpp"

namespace {

namespace input = kelvara_ide::input;

void check_loads(std::string_view bytes) {
    static const input::PlainInputAdapter plain;
    static const input::MarkdownInputAdapter markdown;
    static const input::AbcInputAdapter abc;
    static const input::MusicXmlInputAdapter musicxml;
    const std::filesystem::path folder = kelvara::fuzz::scratch_folder();
    const struct {
        const input::InputAdapter* adapter;
        const char* name;
    } targets[] = {{&plain, "in.txt"},
                   {&markdown, "in.md"},
                   {&abc, "in.abc"},
                   {&musicxml, "in.musicxml"},
                   {&musicxml, "in.xml"}};
    for (const auto& target : targets) {
        const std::filesystem::path path = folder / target.name;
        kelvara::fuzz::write_file(path, bytes);
        // No exception at all: the file exists, is small and regular, so
        // only a decoding failure could raise, and none may.
        const input::SourceDocument document = target.adapter->load(path);
        if (!kelvara::core::is_valid_utf8(document.text)) std::abort();
    }
}

void check_markdown(std::string_view bytes) {
    if (!kelvara::core::is_valid_utf8(bytes)) return;
    kelvara::ir::BlockFields fields;
    fields.text = std::string(bytes);
    kelvara::ir::DocumentFields document;
    document.blocks.push_back(std::make_shared<kelvara::ir::Paragraph>(fields));
    document.blocks.push_back(std::make_shared<kelvara::ir::Quote>(fields));
    document.blocks.push_back(std::make_shared<kelvara::ir::Heading>(fields, 2));
    kelvara::fuzz::expect_engine_errors_only([&] {
        const std::string out =
            input::document_ir_to_markdown(kelvara::ir::DocumentIR(std::move(document)));
        if (!out.empty() && (out.back() != '\n' || out.ends_with("\n\n"))) std::abort();
        if (!kelvara::core::is_valid_utf8(out)) std::abort();
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    check_loads(bytes);
    check_markdown(bytes);
    return 0;
}
