#pragma once
// The two ways text goes into XML that the engine writes by hand (error
// documents of the math and music frontends): as character data and as a
// quoted attribute value.
#include <string>
#include <string_view>

namespace kelvara::core {

// Character data: "&", "<" and ">" as entity references; quotes stay.
std::string escape_xml_text(std::string_view text);

// An attribute value to stand between double quotes: escaped as character
// data, with '"' as "&quot;" and tab, line feed and carriage return as
// "&#09;", "&#10;" and "&#13;" (so that reading it back keeps them).
std::string escape_xml_attribute(std::string_view value);

// An attribute value with its quotes: escaped as character data, with line
// feed, carriage return and tab as character references; double quotes
// around it unless it holds a double quote, then single quotes unless it
// also holds a single quote, then double quotes with every '"' as "&quot;".
std::string quote_xml_attribute(std::string_view value);

}  // namespace kelvara::core
