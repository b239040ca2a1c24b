/*
 * Reads XML text into pugixml trees, walks them and writes them back as text. Reading runs through
 * load_xml, which parses first and then checks the depth; parse_xml adds the demand for a root
 * element, and parse_xml_or_null turns the two XML errors into null. The lookups work on node
 * handles that point into a document, so the document must stay alive while nodes, or views of
 * their names, are in use.
 */
#include "score/xml/xml_tree.hpp"

#include <utility>

#include "practice/musicxml/xml_nesting.hpp"

namespace cantaro::score {

// The base class is initialised first, so the message reads description before it is moved into
// the member.
XmlSyntaxError::XmlSyntaxError(std::string description, std::ptrdiff_t offset)
    : std::runtime_error("XML is not well-formed: " + description + " at offset " + std::to_string(offset)),
      _description(std::move(description)),
      _offset(offset) {}

void load_xml(pugi::xml_document& document, std::string_view text, unsigned int options,
              pugi::xml_encoding encoding) {
    const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size(), options, encoding);
    if (!result) {
        throw XmlSyntaxError(result.description(), result.offset);
    }
    // The depth is measured on the finished tree, so document is already filled when this throws.
    if (practice::musicxml::nests_too_deeply(document)) {
        throw XmlNestingError(practice::musicxml::nesting_refusal("A page drawn for the score") +
                              " The fault is Cantaro's, not the score's.");
    }
}

XmlDocument parse_xml(std::string_view text, pugi::xml_encoding encoding, unsigned int options) {
    auto document = std::make_shared<pugi::xml_document>();
    load_xml(*document, text, options, encoding);
    // With parse_fragment among the options pugixml accepts text without an element, so the root
    // is checked here too. No single byte is to blame, hence offset 0.
    if (!document->document_element()) {
        throw XmlSyntaxError("no root element", 0);
    }
    return document;
}

XmlDocument parse_xml_or_null(std::string_view text, pugi::xml_encoding encoding) {
    try {
        return parse_xml(text, encoding);
    } catch (const XmlSyntaxError&) {
        return nullptr;
    } catch (const XmlNestingError&) {
        return nullptr;
    }
}

namespace {

class StringWriter final : public pugi::xml_writer {
public:
    explicit StringWriter(std::string& text) : text_(text) {}
    void write(const void* data, std::size_t size) override { text_.append(static_cast<const char*>(data), size); }

private:
    std::string& text_;
};

}  // namespace

void append_xml(std::string& text, const pugi::xml_node& node) {
    StringWriter writer(text);
    node.print(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
}

std::string serialize_xml(const pugi::xml_node& root) {
    std::string text;
    append_xml(text, root);
    return text;
}

// The parts are views into text and stay valid only as long as its characters do.
std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> parts;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && blank(text[position])) {
            ++position;
        }
        const std::size_t start = position;
        while (position < text.size() && !blank(text[position])) {
            ++position;
        }
        if (position > start) {
            parts.push_back(text.substr(start, position - start));
        }
    }
    return parts;
}

bool has_class_token(const pugi::xml_node& element, std::string_view token) {
    // A missing attribute reads as an empty string in pugixml and yields no tokens. Whole tokens
    // are compared, so note does not match notehead.
    for (const std::string_view part : split_whitespace(element.attribute("class").value())) {
        if (part == token) {
            return true;
        }
    }
    return false;
}

std::string_view local_name(const pugi::xml_node& element) {
    const std::string_view name = element.name();
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void set_attribute(pugi::xml_node element, const char* name, const char* value) {
    pugi::xml_attribute attribute = element.attribute(name);
    (attribute ? attribute : element.append_attribute(name)).set_value(value);
}

pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
    return parent.find_child([&](const pugi::xml_node& child) { return local_name(child) == name; });
}

std::vector<pugi::xml_node> elements_in_order(const pugi::xml_node& top) {
    std::vector<pugi::xml_node> elements;
    if (top.type() != pugi::node_element) {
        return elements;
    }
    elements.push_back(top);
    // Walks without recursion: down to the first child, else on to the next sibling, else up until
    // a parent has one. The climb stops at top, so siblings of top stay out. For a holding b and
    // d, with c inside b, the order is a, b, c, d: from c it climbs to b and goes on to d.
    for (pugi::xml_node node = top.first_child(); node && node != top;) {
        if (node.type() == pugi::node_element) {
            elements.push_back(node);
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != top && !node.next_sibling()) {
            node = node.parent();
        }
        if (node == top) {
            break;
        }
        node = node.next_sibling();
    }
    return elements;
}

}  // namespace cantaro::score
