#include "score/svg/qt_svg_rewrite.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "score/xml/svg_numbers.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score::qt_svg {
namespace {

constexpr std::string_view DEFINITION_SCALE = "definition-scale";
constexpr std::string_view FONT_FACE_RULE = "@font-face";
constexpr std::string_view METRONOME_NOTE_GLYPH = "\xEE\xB2\xA5";  // U+ECA5 in UTF-8
constexpr std::string_view NO_BREAK_SPACE = "\xC2\xA0";
constexpr std::string_view MUSIC_FONT = "Bravura";
constexpr std::string_view TEMPO_CLASS = "tempo";
constexpr std::string_view STAFF_LINE_WIDTH = "13";
constexpr std::string_view ZERO_FONT_SIZE = "0px";
constexpr std::string_view GENERIC_TIMES = "Times, serif";
constexpr const char* SMALLEST_FONT_SIZE = "1px";
constexpr const char* QT_FONT_FAMILY = "Times New Roman";
constexpr const char* STAFF_LINE_STROKE = "#747B83";
constexpr const char* SCORE_TEXT_FILL = "#353A40";
constexpr const char* PAGE_COLOR_BEFORE = "black";

// Drawing that replaces the metronome-mark note, relative to its text's x, y.
constexpr double NOTE_HEAD_DX = 120.0;
constexpr double NOTE_HEAD_DY = -45.0;
constexpr const char* NOTE_HEAD_RX = "115";
constexpr const char* NOTE_HEAD_RY = "76";
constexpr const char* NOTE_HEAD_SLANT = "-18";
constexpr double STEM_DX = 218.0;
constexpr double STEM_LOWER_DY = -55.0;
constexpr double STEM_UPPER_DY = -610.0;
constexpr const char* STEM_WIDTH = "30";
constexpr double TEMPO_TEXT_DX = 390.0;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view without_leading_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

bool is_named(const pugi::xml_node& node, std::string_view name) {
    return node.type() == pugi::node_element && std::string_view(node.name()) == name;
}

bool has_value(const pugi::xml_attribute& attribute, std::string_view value) {
    return attribute && std::string_view(attribute.value()) == value;
}

bool is_blank_text(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata && without_leading_blanks(node.value()).empty();
}

// The elements of a page or of a fragment (whose top is the document), in document order.
std::vector<pugi::xml_node> elements_of(const pugi::xml_node& top) {
    if (top.type() != pugi::node_document) {
        return elements_in_order(top);
    }
    std::vector<pugi::xml_node> elements;
    for (const pugi::xml_node& child : top.children()) {
        const std::vector<pugi::xml_node> below = elements_in_order(child);
        elements.insert(elements.end(), below.begin(), below.end());
    }
    return elements;
}

std::vector<pugi::xml_node> elements_named(const pugi::xml_node& top, std::string_view name) {
    std::vector<pugi::xml_node> named;
    for (const pugi::xml_node& element : elements_of(top)) {
        if (is_named(element, name)) {
            named.push_back(element);
        }
    }
    return named;
}

// Removes elements given in document order. The last go first, so an
// element inside another one is gone before the one around it is freed.
void remove_all(const std::vector<pugi::xml_node>& elements) {
    for (auto element = elements.rbegin(); element != elements.rend(); ++element) {
        element->parent().remove_child(*element);
    }
}

// A style sheet whose text begins with a font-face rule (the embedded music
// font, which the renderer cannot use).
bool is_font_face_sheet(const pugi::xml_node& style) {
    const pugi::xml_node first = style.first_child();
    if (first.type() != pugi::node_pcdata) {
        return false;
    }
    const std::string_view text = without_leading_blanks(first.value());
    return text.starts_with(FONT_FACE_RULE) &&
           without_leading_blanks(text.substr(FONT_FACE_RULE.size())).starts_with('{');
}

void remove_font_faces(const pugi::xml_node& top) {
    std::vector<pugi::xml_node> sheets = elements_named(top, "style");
    std::erase_if(sheets, [](const pugi::xml_node& style) { return !is_font_face_sheet(style); });
    remove_all(sheets);
}

void replace_font_attributes(const pugi::xml_node& top) {
    for (const pugi::xml_node& element : elements_of(top)) {
        if (pugi::xml_attribute size = element.attribute("font-size"); has_value(size, ZERO_FONT_SIZE)) {
            size.set_value(SMALLEST_FONT_SIZE);
        }
        if (pugi::xml_attribute family = element.attribute("font-family"); has_value(family, GENERIC_TIMES)) {
            family.set_value(QT_FONT_FAMILY);
        }
    }
}

bool holds_glyph(const pugi::xml_node& text) {
    for (const pugi::xml_node& element : elements_in_order(text)) {
        for (const pugi::xml_node& child : element.children()) {
            if (child.type() == pugi::node_pcdata &&
                std::string_view(child.value()).find(METRONOME_NOTE_GLYPH) != std::string_view::npos) {
                return true;
            }
        }
    }
    return false;
}

// A coordinate written as digits and points only (no sign, no exponent).
std::optional<std::string> plain_coordinate(const pugi::xml_node& element, const char* name) {
    const std::string_view value = element.attribute(name).value();
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        return std::nullopt;
    }
    return std::string(value);
}

// A span of the music font whose first attribute names it and that holds the glyph alone.
bool is_glyph_span(const pugi::xml_node& element) {
    const pugi::xml_attribute first = element.first_attribute();
    return is_named(element, "tspan") && first && std::string_view(first.name()) == "font-family" &&
           first.value() == MUSIC_FONT && element.first_child() == element.last_child() &&
           element.first_child().type() == pugi::node_pcdata && element.first_child().value() == METRONOME_NOTE_GLYPH;
}

template <typename... Attributes>
void insert_drawing(pugi::xml_node text, const char* name, const Attributes&... attributes) {
    pugi::xml_node drawing = text.parent().insert_child_before(name, text);
    (drawing.append_attribute(attributes.first).set_value(attributes.second.c_str()), ...);
}

using Attribute = std::pair<const char*, std::string>;

// The metronome-mark note redrawn as an ellipse and a stem in front of the
// rest of its text, which moves right on the same baseline and keeps only
// its position and a font size.
void redraw_metronome_note(pugi::xml_node text) {
    const std::optional<std::string> x_text = plain_coordinate(text, "x");
    const std::optional<std::string> y_text = plain_coordinate(text, "y");
    if (!x_text || !y_text) {
        return;
    }
    const double x = to_double(*x_text);
    const double y = to_double(*y_text);
    const std::string cx = format_general(x + NOTE_HEAD_DX);
    const std::string cy = format_general(y + NOTE_HEAD_DY);
    const std::string stem_x = format_general(x + STEM_DX);
    insert_drawing(text, "ellipse", Attribute{"cx", cx}, Attribute{"cy", cy}, Attribute{"rx", NOTE_HEAD_RX},
                   Attribute{"ry", NOTE_HEAD_RY},
                   Attribute{"transform", "rotate(" + std::string(NOTE_HEAD_SLANT) + " " + cx + " " + cy + ")"});
    insert_drawing(text, "line", Attribute{"x1", stem_x}, Attribute{"y1", format_general(y + STEM_LOWER_DY)},
                   Attribute{"x2", stem_x}, Attribute{"y2", format_general(y + STEM_UPPER_DY)},
                   Attribute{"stroke", "currentColor"}, Attribute{"stroke-width", STEM_WIDTH});
    std::vector<pugi::xml_node> glyphs = elements_of(text);
    std::erase_if(glyphs, [](const pugi::xml_node& element) { return !is_glyph_span(element); });
    remove_all(glyphs);
    text.remove_attributes();
    text.append_attribute("x").set_value(format_general(x + TEMPO_TEXT_DX).c_str());
    text.append_attribute("y").set_value(y_text->c_str());
    text.append_attribute("font-size").set_value(SMALLEST_FONT_SIZE);
}

void redraw_metronome_notes(const pugi::xml_node& top) {
    for (const pugi::xml_node& text : elements_named(top, "text")) {
        if (holds_glyph(text)) {
            redraw_metronome_note(text);
        }
    }
}

// What a span passes on to the text inside it, where that does not set its own.
constexpr std::array<const char*, 6> INHERITED_STYLES{"font-style",     "font-weight", "font-size",
                                                      "font-family",    "fill",        "letter-spacing"};
// Where a span places the first character it holds.
constexpr std::array<const char*, 2> POSITION{"x", "y"};

bool has_element_child(const pugi::xml_node& element) {
    return std::any_of(element.children().begin(), element.children().end(),
                       [](const pugi::xml_node& child) { return child.type() == pugi::node_element; });
}

template <std::size_t Size>
void pass_on(const pugi::xml_node& from, pugi::xml_node to, const std::array<const char*, Size>& names) {
    for (const char* name : names) {
        if (const pugi::xml_attribute outer = from.attribute(name); outer && !to.attribute(name)) {
            to.append_attribute(name).set_value(outer.value());
        }
    }
}

// A span that holds spans gives way to what it holds, innermost first: the
// renderer draws no span inside a span. Its text of its own becomes a span
// too, each passed the styles of the span around it that it does not set
// itself (italic or bold words, a size), the first also its position; the
// blanks between them go.
void flatten_nested_spans(const pugi::xml_node& top) {
    std::vector<pugi::xml_node> spans = elements_named(top, "tspan");
    std::reverse(spans.begin(), spans.end());
    for (const pugi::xml_node& span : spans) {
        if (!has_element_child(span)) {
            continue;
        }
        pugi::xml_node parent = span.parent();
        bool placed = false;
        for (pugi::xml_node child = span.first_child(); child;) {
            const pugi::xml_node next = child.next_sibling();
            if (child.type() == pugi::node_pcdata && !is_blank_text(child)) {
                pugi::xml_node piece = parent.insert_child_before("tspan", span);
                piece.append_child(pugi::node_pcdata).set_value(child.value());
                child = piece;
            }
            if (is_named(child, "tspan")) {
                pass_on(span, child, INHERITED_STYLES);
                if (!placed && !std::all_of(child.children().begin(), child.children().end(), is_blank_text)) {
                    pass_on(span, child, POSITION);
                    placed = true;
                }
                parent.insert_move_before(child, span);
            } else if (child.type() == pugi::node_element) {
                parent.insert_move_before(child, span);
            }
            child = next;
        }
        parent.remove_child(span);
    }
}

bool is_placed(const pugi::xml_node& span) {
    return std::any_of(POSITION.begin(), POSITION.end(), [&](const char* name) { return span.attribute(name); });
}

bool draws_before(const pugi::xml_node& node) {
    for (pugi::xml_node before = node.previous_sibling(); before; before = before.previous_sibling()) {
        if (before.type() == pugi::node_element || (before.type() == pugi::node_pcdata && !is_blank_text(before))) {
            return true;
        }
    }
    return false;
}

// A text element alike in all but what it holds, after `text`, holding
// `first` and everything after it.
pugi::xml_node split_from(pugi::xml_node text, pugi::xml_node first) {
    pugi::xml_node line = text.parent().insert_child_after("text", text);
    for (const pugi::xml_attribute& attribute : text.attributes()) {
        line.append_attribute(attribute.name()).set_value(attribute.value());
    }
    for (pugi::xml_node moved = first; moved;) {
        const pugi::xml_node after = moved.next_sibling();
        line.append_move(moved);
        moved = after;
    }
    return line;
}

// The renderer places a text element, not a span in it: a span placed of
// its own (a line of a text of several, a sign set apart) begins a text
// element of its own there, alike in all else.
void place_spans_as_texts(const pugi::xml_node& top) {
    for (pugi::xml_node text : elements_named(top, "text")) {
        for (pugi::xml_node span = text.first_child(); span; span = span.next_sibling()) {
            if (!is_named(span, "tspan") || !is_placed(span)) {
                continue;
            }
            if (draws_before(span)) {
                text = split_from(text, span);
            }
            for (const char* name : POSITION) {
                if (const pugi::xml_attribute position = span.attribute(name)) {
                    pugi::xml_attribute own = text.attribute(name);
                    (own ? own : text.append_attribute(name)).set_value(position.value());
                    span.remove_attribute(position);
                }
            }
        }
    }
}

// Whether the text begins or ends with a blank the renderer drops from a
// span's ends: a white-space character or a no-break space.
bool has_blank_end(std::string_view text) {
    return !text.empty() && (is_blank(text.front()) || is_blank(text.back()) || text.starts_with(NO_BREAK_SPACE) ||
                             text.ends_with(NO_BREAK_SPACE));
}

// The renderer drops the blanks that begin or end a span's text, which
// part the words of a text written in several spans ("poco " and "rit.").
void keep_span_blanks(const pugi::xml_node& top) {
    for (const pugi::xml_node& element : elements_of(top)) {
        std::vector<pugi::xml_node> spans;
        for (const pugi::xml_node& child : element.children()) {
            if (is_named(child, "tspan")) {
                spans.push_back(child);
            }
        }
        if (spans.size() < 2) {
            continue;
        }
        for (pugi::xml_node span : spans) {
            const pugi::xml_node text = span.first_child();
            if (text.type() == pugi::node_pcdata && !is_blank_text(text) && has_blank_end(text.value())) {
                set_attribute(span, "xml:space", "preserve");
            }
        }
    }
}

void remove_empty_spans(const pugi::xml_node& top) {
    std::vector<pugi::xml_node> spans = elements_named(top, "tspan");
    std::erase_if(spans, [](const pugi::xml_node& span) {
        return !std::all_of(span.children().begin(), span.children().end(), is_blank_text);
    });
    remove_all(spans);
}

// A group whose attributes are exactly an identifier and the class "tempo".
bool is_tempo_group(const pugi::xml_node& group) {
    const pugi::xml_attribute id = group.first_attribute();
    const pugi::xml_attribute css_class = id.next_attribute();
    return std::string_view(id.name()) == "id" && !std::string_view(id.value()).empty() &&
           std::string_view(css_class.name()) == "class" && css_class.value() == TEMPO_CLASS &&
           !css_class.next_attribute();
}

void remove_tempo_groups(const pugi::xml_node& top) {
    std::vector<pugi::xml_node> groups = elements_named(top, "g");
    std::erase_if(groups, [](const pugi::xml_node& group) { return !is_tempo_group(group); });
    remove_all(groups);
}

std::string serialize_nodes(const pugi::xml_node& top) {
    std::string text;
    for (const pugi::xml_node& child : top.children()) {
        append_xml(text, child);
    }
    return text;
}

}  // namespace

pugi::xml_node definition_viewport(const pugi::xml_node& root) {
    for (const pugi::xml_node& child : root.children()) {
        if (child.type() == pugi::node_element && has_class_token(child, DEFINITION_SCALE)) {
            return child;
        }
    }
    return {};
}

bool is_plain_viewport(const pugi::xml_node& viewport) {
    const pugi::xml_attribute first = viewport.first_attribute();
    return is_named(viewport, "svg") && std::string_view(first.name()) == "class" && first.value() == DEFINITION_SCALE;
}

// The stroke stands in for the page's style sheet rule that strokes every
// shape in the current colour, which the renderer ignores: without it stems,
// bar lines and ledger lines are not drawn.
void flatten_viewport(pugi::xml_node viewport, const ViewportTransform& transform, const std::string& color) {
    viewport.set_name("g");
    viewport.remove_attributes();
    viewport.append_attribute("class").set_value(std::string(DEFINITION_SCALE).c_str());
    viewport.append_attribute("color").set_value(color.c_str());
    viewport.append_attribute("fill").set_value(color.c_str());
    viewport.append_attribute("stroke").set_value("currentColor");
    viewport.append_attribute("font-family").set_value(QT_FONT_FAMILY);
    const std::string placement = "translate(" + format_shortest(transform.offset_x) + "," +
                                  format_shortest(transform.offset_y) + ") scale(" +
                                  format_shortest(transform.scale) + ")";
    viewport.append_attribute("transform").set_value(placement.c_str());
}

void colour_first_black(const pugi::xml_node& top, const std::string& color) {
    for (pugi::xml_node element : elements_of(top)) {
        pugi::xml_attribute colour = element.attribute("color");
        if (has_value(colour, PAGE_COLOR_BEFORE)) {
            colour.set_value(color.c_str());
            pugi::xml_attribute fill = element.attribute("fill");
            (fill ? fill : element.insert_attribute_after("fill", colour)).set_value(color.c_str());
            return;
        }
    }
}

void sanitize(const pugi::xml_node& top) {
    remove_font_faces(top);
    replace_font_attributes(top);
    redraw_metronome_notes(top);
    flatten_nested_spans(top);
    remove_empty_spans(top);
    place_spans_as_texts(top);
    keep_span_blanks(top);
    remove_tempo_groups(top);
}

void tone_staff_lines(const pugi::xml_node& top) {
    for (pugi::xml_node element : elements_of(top)) {
        const pugi::xml_attribute width = element.attribute("stroke-width");
        if (has_value(width, STAFF_LINE_WIDTH)) {
            pugi::xml_attribute stroke = element.attribute("stroke");
            (stroke ? stroke : element.insert_attribute_before("stroke", width)).set_value(STAFF_LINE_STROKE);
        }
    }
}

void tone_score_text(const pugi::xml_node& top) {
    for (pugi::xml_node text : elements_named(top, "text")) {
        if (!text.attribute("fill")) {
            text.prepend_attribute("fill").set_value(SCORE_TEXT_FILL);
        }
    }
}

std::optional<ViewBox> view_box_numbers(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    const std::vector<std::string_view> parts = split_whitespace(spaced);
    if (parts.size() != 4) {
        return std::nullopt;
    }
    return ViewBox{to_double(parts[0]), to_double(parts[1]), to_double(parts[2]), to_double(parts[3])};
}

ViewBox widened(const ViewBox& box) {
    const double left = box[2] * QT_CROP_LEFT;
    const double right = box[2] * QT_CROP_RIGHT;
    return {box[0] + left, box[1], box[2] - left - right, box[3]};
}

void widen_view_box(const pugi::xml_node& root) {
    pugi::xml_attribute view_box = root.attribute("viewBox");
    const std::optional<ViewBox> numbers = view_box_numbers(view_box.value());
    if (!numbers) {
        return;
    }
    const ViewBox box = widened(*numbers);
    const std::string text = format_general(box[0]) + " " + format_general(box[1]) + " " +
                             format_general(box[2]) + " " + format_general(box[3]);
    view_box.set_value(text.c_str());
}

std::string rewrite_fragment(std::string_view text, const std::function<void(const pugi::xml_node&)>& pass) {
    pugi::xml_document document;
    load_xml(document, text, PARSE_OPTIONS | pugi::parse_fragment);
    pass(document);
    return serialize_nodes(document);
}

}  // namespace cantaro::score::qt_svg
