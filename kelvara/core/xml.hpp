#pragma once
// The XML element tree every domain IR (MathML, MusicXML, SVG) is held in, the
// safe parser that builds it from untrusted input, the writer that turns it
// back into text, and the format-blind helpers that tidy and probe trees.
//
// The tree follows the ElementTree model: an element has a tag ("{uri}local"
// in Clark notation, or a bare name), ordered attributes, `text` (character
// data before its first child), `tail` (character data after its end tag) and
// ordered children. Absent text differs from empty text. Trees built in code
// may also hold comment and processing-instruction nodes; their `kind` says
// so and their `tag` is empty.
//
// Every operation here is safe on adversarially deep trees: destruction,
// deep copy, comparison, writing and the tree helpers all walk with explicit
// work lists, never by recursion.
//
// Byte payloads are decoded to text by decode_xml_bytes (xml_decode.hpp).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::core {

enum class XmlNodeKind : std::uint8_t { element, comment, processing_instruction };

struct KELVARA_API XmlAttribute {
    std::string name;  // Clark notation when namespaced
    std::string value;
    friend bool operator==(const XmlAttribute&, const XmlAttribute&) = default;
};

struct Element;
using ElementPtr = std::shared_ptr<Element>;

// One child slot of an element. Constness passes through it: a child reached
// through a const element is const, so a tree held as
// std::shared_ptr<const Element> (as the IR holds its trees once they are
// normalized) cannot be changed anywhere below its root.
class KELVARA_API ElementChild {
  public:
    ElementChild() noexcept = default;
    ElementChild(std::nullptr_t) noexcept {}
    ElementChild(ElementPtr node) noexcept : node_(std::move(node)) {}

    Element* get() noexcept { return node_.get(); }
    const Element* get() const noexcept { return node_.get(); }
    Element* operator->() noexcept { return node_.get(); }
    const Element* operator->() const noexcept { return node_.get(); }
    Element& operator*() noexcept { return *node_; }
    const Element& operator*() const noexcept { return *node_; }
    explicit operator bool() const noexcept { return static_cast<bool>(node_); }

    // The shared node, mutable only through a mutable slot.
    operator ElementPtr() noexcept { return node_; }
    operator std::shared_ptr<const Element>() const noexcept { return node_; }

    // Gives up the node (the slot becomes empty).
    ElementPtr release() noexcept { return std::move(node_); }

    friend bool operator==(const ElementChild&, const ElementChild&) = default;

  private:
    ElementPtr node_;
};

struct KELVARA_API Element {
    XmlNodeKind kind = XmlNodeKind::element;
    // The element's name; empty for comments and processing instructions.
    std::string tag;
    // In document order; names are unique.
    std::vector<XmlAttribute> attributes;
    // For a comment its body; for a processing instruction "target data".
    std::optional<std::string> text;
    std::optional<std::string> tail;
    std::vector<ElementChild> children;

    Element() = default;
    explicit Element(std::string tag_, std::vector<XmlAttribute> attributes_ = {})
        : tag(std::move(tag_)), attributes(std::move(attributes_)) {}
    // Not copyable: a copy sharing the children would hand out mutable access
    // to the subtree of a frozen tree. deep_copy duplicates a tree.
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    Element(Element&&) noexcept = default;
    Element& operator=(Element&&) noexcept = default;
    // Unlinks the subtree iteratively so that a deep chain cannot exhaust the
    // call stack through nested destructor calls.
    ~Element();

    bool is_element() const noexcept { return kind == XmlNodeKind::element; }

    // The attribute's value, or nullptr when the element has none of that name.
    const std::string* get(std::string_view name) const noexcept;
    // Replaces the value of an existing attribute or appends a new one.
    void set(std::string_view name, std::string value);

    // Appends a child and returns it.
    ElementPtr append(ElementPtr child);
};

KELVARA_API ElementPtr make_element(std::string tag, std::vector<XmlAttribute> attributes = {});
KELVARA_API ElementPtr make_comment(std::string text);
// The node's text is the target, a space and the data (the target alone when
// the data is empty).
KELVARA_API ElementPtr make_processing_instruction(std::string target, std::string data = {});

// A copy of the whole subtree sharing no node with the copied tree (the root's
// tail included).
KELVARA_API ElementPtr deep_copy(const Element& root);

// True when both subtrees have the same kinds, tags, attributes (in order),
// text, tails and children. The roots' own tails are compared too.
KELVARA_API bool trees_equal(const Element& a, const Element& b);

// The parse error of the XML tree library: input that is not well-formed, an
// undefined entity, an encoding the parser does not decode, or a refused
// entity declaration. Deliberately not a ValueError nor a KelvaraError:
// callers that soft-fail catch exactly this kind.
class KELVARA_API XmlParseError : public virtual Error {
  public:
    struct Position {
        std::int64_t line = 0;    // from 1
        std::int64_t column = 0;  // from 0
        friend bool operator==(const Position&, const Position&) = default;
    };

    explicit XmlParseError(std::string message, int code = 0,
                           std::optional<Position> position = std::nullopt)
        : Error(std::move(message)), code_(code), position_(position) {}

    // The parser's error code; 0 for a refusal made before parsing.
    int code() const noexcept { return code_; }
    const std::optional<Position>& position() const noexcept { return position_; }

  private:
    int code_;
    std::optional<Position> position_;
};

// The message of a refused entity declaration.
inline constexpr std::string_view ENTITY_DECLARATION_MESSAGE =
    "XML entity declarations are not allowed (possible billion-laughs expansion bomb)";

// The message of a refused internal subset of a document type declaration
// (attribute defaults declared there would be copied onto every element).
inline constexpr std::string_view INTERNAL_SUBSET_MESSAGE =
    "XML document type declarations with an internal subset are not allowed (possible "
    "attribute-default expansion bomb); strip the prolog first";

// The message of a document whose namespaced names would copy its namespace
// URIs beyond a budget linear in its size.
inline constexpr std::string_view NAMESPACE_EXPANSION_MESSAGE =
    "XML namespace names would expand far beyond the document's size (possible namespace "
    "expansion bomb)";

// Raw bytes of an XML document, as opposed to text (UTF-8): the parser then
// honours a byte order mark and the declared encoding.
struct KELVARA_API XmlBytes {
    std::string_view data;
};

// Parses XML text (UTF-8; an encoding named by its declaration is not applied
// again) into a tree and returns the root element. Refuses "<!ENTITY" anywhere
// in the input before parsing; a document type declaration that has an
// internal subset, and namespaced names that together would copy their
// namespace URIs more than 32 times the input size (plus 1 MiB), are refused
// when the parser reaches them. Nothing outside the input is ever loaded;
// only the predefined entities and character references expand. Comments and
// processing instructions are not kept.
// Throws XmlParseError.
KELVARA_API ElementPtr safe_fromstring(std::string_view text);
// The same for raw bytes: refused when "<!ENTITY" stands in them as ASCII or
// as UTF-16 of either byte order. Decodes UTF-8, UTF-16, US-ASCII and the
// single-byte encodings of XML_DECLARED_CODEC_NAMES (ISO-8859-*, cp125*);
// anything else (UTF-32 and the East Asian encodings among them) is a parse
// error: decode such payloads with decode_xml_bytes and parse the text.
KELVARA_API ElementPtr safe_fromstring(XmlBytes bytes);

// How many parses (safe_fromstring and safe_fromstring_in_pieces) this
// thread has started; tests read it to see that a document is parsed once.
KELVARA_API std::uint64_t xml_parses_on_this_thread() noexcept;

// How tostring writes a tree. The defaults are the engine's own style; the
// other settings keep the bytes of the studio's SVG text.
enum class XmlEscaping : std::uint8_t {
    // Text: "&", "<", ">" and carriage return escaped. Attributes: also '"',
    // tab ("&#09;"), line feed and carriage return.
    tree,
    // Text: "&", "<", ">" and '"' escaped, white space raw. Attributes: also
    // tab ("&#9;"), line feed and carriage return.
    stream,
    // Text: "&", "<" and ">" only (a carriage return reads back as a line
    // feed). Attributes as in the tree style.
    markup,
    // Text escaped as attribute values are in the tree style ('"', tab, line
    // feed and carriage return as references too), and attributes so.
    as_attributes,
};

enum class XmlNamespaces : std::uint8_t {
    // Every namespace gets a prefix (well-known ones, else "ns0", "ns1", ...)
    // declared on the root after its attributes, ordered by prefix.
    on_root,
    // root_declarations are written on the root ahead of its attributes;
    // any other namespace gets "n1", "n2", ... declared on the element that
    // first uses it (just before that attribute), in scope below it.
    at_use,
};

// What the writer does with a tree XML text cannot carry.
enum class XmlUnwritable : std::uint8_t {
    // ValueError, as described at tostring.
    refuse,
    // Nothing is refused: characters XML cannot carry are left out (bytes
    // that are not UTF-8 become U+FFFD) and names are written as given.
    drop,
    // Nothing is checked and everything is written as given, so that the
    // parser meets, and reports, exactly what the tree holds.
    keep,
};

struct XmlWriteOptions {
    XmlEscaping escaping = XmlEscaping::tree;
    XmlNamespaces namespaces = XmlNamespaces::on_root;
    // (prefix, URI) pairs for XmlNamespaces::at_use; an empty prefix is the
    // default namespace, whose tags are written bare (never its attributes).
    std::vector<std::pair<std::string, std::string>> root_declarations = {};
    // "<a/>" instead of "<a />".
    bool compact_empty_elements = false;
    // An element whose text is present but empty is written "<a></a>".
    bool empty_text_opens = false;
    XmlUnwritable unwritable = XmlUnwritable::refuse;
};

// The element and its subtree as XML text (UTF-8), without an XML
// declaration. Namespaced names get generated prefixes declared on the
// element written. The element's own tail is not written, so the result is
// always one well-formed element that safe_fromstring reads back into an
// equal tree (comments and processing instructions aside, which the parser
// does not keep). A tree that XML text cannot carry is refused with
// ValueError "cannot write the XML tree: ...": text, tails, attribute values
// or namespace URIs that are not valid UTF-8 or hold characters XML 1.0
// excludes (U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, surrogates,
// U+FFFE, U+FFFF); element or attribute names that are not names without a
// colon (empty ones included); an "xmlns" attribute or a name in the
// namespace reserved for declarations; an attribute given twice; a comment
// holding "--" or ending in "-"; a processing instruction whose target is
// not a name or is "xml" in any letter case, or that holds "?>"; a root that
// is not an element; an empty child slot.
KELVARA_API std::string tostring(const Element& element, const XmlWriteOptions& options = {});

// Refuses (ValueError, as tostring does) a tree that XML text cannot carry,
// without writing it: a tree handed on as a tree passes the same check as
// one handed on as text.
KELVARA_API void check_writable_tree(const Element& root);

// --- Escaping text written by hand -------------------------------------------
// The same escaper the writer uses, for the few documents put together as
// text (error documents of the math adapters and the soft-failure scores
// that readers keep as text).

// Character data: "&", "<" and ">" as entity references; quotes stay.
KELVARA_API std::string escape_xml_text(std::string_view text);

// An attribute value to stand between double quotes: escaped as character
// data, with '"' as "&quot;" and tab, line feed and carriage return as
// "&#09;", "&#10;" and "&#13;" (so that reading it back keeps them).
KELVARA_API std::string escape_xml_attribute(std::string_view value);

// An attribute value with its quotes: escaped as character data, with line
// feed, carriage return and tab as character references; double quotes
// around it unless it holds a double quote, then single quotes unless it
// also holds a single quote, then double quotes with every '"' as "&quot;".
KELVARA_API std::string quote_xml_attribute(std::string_view value);

// --- Prologue scan ---------------------------------------------------------

// The text from its root element's "<" on, or the text unchanged when the
// scan finds no root element. Never fails.
KELVARA_API std::string strip_xml_prolog(std::string_view text);

// The root element's name after its last ":", or "" when there is no root.
KELVARA_API std::string xml_root_element(std::string_view text);

// Code-point position of the "<" that opens the root element, or -1. Reads
// characters only: nothing declared in an internal subset is ever expanded.
KELVARA_API std::ptrdiff_t root_element_start(std::string_view text);

// Character data as the parser reads it back: CR LF and a lone CR become
// LF. A tree built in code stores text this way to equal its parsed form.
KELVARA_API std::string normalize_xml_line_ends(std::string_view text);

// The text without the characters XML 1.0 forbids (U+0000-U+0008, U+000B,
// U+000C, U+000E-U+001F, surrogates, U+FFFE, U+FFFF). A surrogate can only
// reach a UTF-8 string in its three-byte form (ED A0 80 and so on), which is
// removed; any other malformed byte becomes U+FFFD.
KELVARA_API std::string strip_xml_invalid_chars(std::string_view text);

// --- Tree helpers (in place, iterative) --------------------------------------

// Replaces every element tag "{uri}local" with "local". Attribute names, text,
// tails, comments and processing instructions stay as they are.
KELVARA_API void strip_namespace(Element& root);

// Makes absent every element text and every child tail made only of
// whitespace (the empty text included). The root's own tail is not touched.
KELVARA_API void strip_whitespace_text(Element& root);

// True when the tree nests deeper than `limit` (the root is depth 1). Every
// node counts, comments and processing instructions included.
KELVARA_API bool tree_depth_exceeds(const Element& root, std::int64_t limit);

// The tag without its "{namespace}" prefix; "" for a tag that begins with "{"
// but holds no "}".
KELVARA_API std::string local_name(std::string_view tag);

}  // namespace kelvara::core
