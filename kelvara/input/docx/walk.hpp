#pragma once
// What every walker of the Word reader passes down unchanged: the three
// per-document maps built before the body walk (equation objects, pictures,
// footnotes), the chemistry setting and the caller's warning collector; and
// the one nesting bound that keeps every recursive walk off the call stack's
// limit.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::input::docx {

// Relationship id → raw bytes of an embedded OLE object.
using OleBlobs = std::map<std::string, std::string, std::less<>>;

// One picture of the package: its asset name ("media/image1.png") and bytes.
struct ImageBlob {
    std::string asset_name;
    std::string bytes;
};
// Relationship id → picture.
using ImageBlobs = std::map<std::string, ImageBlob, std::less<>>;

// Footnote id → its w:footnote element (the tree is kept alive here).
using FootnoteMap = std::map<std::string, std::shared_ptr<const core::Element>, std::less<>>;

class Numbering;

struct WalkSettings {
    const OleBlobs* ole_blobs = nullptr;
    bool chem_detection = false;
    const ImageBlobs* image_blobs = nullptr;
    const FootnoteMap* footnotes = nullptr;
    core::WarningCollector* warnings = nullptr;
    // The document's list numbering definitions; null reads every numbered
    // paragraph as an unordered item.
    const Numbering* numbering = nullptr;
};

// Element nesting the walks follow before giving up. Word's own documents
// stay far below it (a table nested ten deep costs about forty levels).
inline constexpr int MAX_WALK_DEPTH = 256;

// Thrown by NestingGuard; parse_docx turns it into its ParseError.
class NestingTooDeepError : public virtual core::RuntimeError {
  public:
    NestingTooDeepError();
};

// Counts one level of recursion on this thread for as long as it lives;
// throws NestingTooDeepError past MAX_WALK_DEPTH.
class NestingGuard {
  public:
    NestingGuard();
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace kelvara::input::docx
