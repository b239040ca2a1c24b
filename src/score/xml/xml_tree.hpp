#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "foundation/exceptions.hpp"

namespace cantaro::score {

// Text that is not well-formed XML: the reader's reason, and the byte it
// stopped at.
class XmlSyntaxError : public std::runtime_error {
public:
    XmlSyntaxError(std::string description, std::ptrdiff_t offset);
    const std::string& description() const { return _description; }
    std::ptrdiff_t offset() const { return _offset; }

private:
    std::string _description;
    std::ptrdiff_t _offset;
};

// Well-formed text whose elements nest deeper than the one bound every XML
// text is read by (practice::musicxml::MAX_XML_NESTING_DEPTH). Its message
// blames the engraving service, which made the pages read here; the reader of
// a learner's score words it for the file (score_nesting_refusal).
class XmlNestingError : public ResourceError {
public:
    using ResourceError::ResourceError;
};

using XmlDocument = std::shared_ptr<pugi::xml_document>;

// Parses text into `document`; throws XmlSyntaxError with the reader's
// reason, and XmlNestingError for a tree nested too deeply.
void load_xml(pugi::xml_document& document, std::string_view text, unsigned int options,
              pugi::xml_encoding encoding = pugi::encoding_utf8);

// Parses text with a root element into a tree; throws as load_xml does, and
// XmlSyntaxError for text without a root element. Text made by this program
// is UTF-8; files read from disk or archives pass pugi::encoding_auto so
// their byte order mark or declaration decides.
XmlDocument parse_xml(std::string_view text, pugi::xml_encoding encoding = pugi::encoding_utf8,
                      unsigned int options = pugi::parse_default);

// The same, or null where parse_xml throws: for a text the caller can do without.
XmlDocument parse_xml_or_null(std::string_view text, pugi::xml_encoding encoding = pugi::encoding_utf8);

// The tree as text without an XML declaration.
std::string serialize_xml(const pugi::xml_node& root);
// The same, appended to `text`.
void append_xml(std::string& text, const pugi::xml_node& node);

// Runs of non-blank characters.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Whether the element's "class" attribute, split at blanks, holds token.
bool has_class_token(const pugi::xml_node& element, std::string_view token);

// The element name without its namespace prefix.
std::string_view local_name(const pugi::xml_node& element);

// The first child element of that name without its namespace prefix; null
// when there is none.
pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name);

// The element and then each of its descendant elements, in document order.
std::vector<pugi::xml_node> elements_in_order(const pugi::xml_node& top);

// Gives the element the attribute with this value, replacing one it has.
void set_attribute(pugi::xml_node element, const char* name, const char* value);

}  // namespace cantaro::score
