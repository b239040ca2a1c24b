// Where engraved elements lie on a page, in the page's own view-box units.
#include <algorithm>
#include <cctype>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>


#include "score/svg/qt_svg_rewrite.hpp"
#include "score/svg/svg_drawing.hpp"
#include "score/xml/svg_numbers.hpp"
#include "score/view/score_places.hpp"

namespace cantaro::score {
namespace {

using Point = std::pair<double, double>;

constexpr std::string_view STAFF_CLASS = "staff";
constexpr std::string_view DEFINITIONS_NAME = "defs";
constexpr std::string_view PIXEL_UNIT = "px";

// How far a text's letters reach above and below its baseline, in its font
// size: at least as far as the fonts that draw the page's texts reach.
constexpr double TEXT_ASCENT_EM = 1.0;
constexpr double TEXT_DESCENT_EM = 0.3;

constexpr std::array<std::pair<const char*, const char*>, 4> COORDINATE_PAIRS = {{
    {"x", "y"}, {"x1", "y1"}, {"x2", "y2"}, {"cx", "cy"},
}};

ViewportTransform transform_or_identity(const pugi::xml_node& root) {
    return ScorePlaces::_definition_transform(root).value_or(ViewportTransform{});
}

Point to_page(const ViewportTransform& transform, double x, double y) {
    return {transform.offset_x + transform.scale * x, transform.offset_y + transform.scale * y};
}

// Widens the box (none before its first point) to hold the point.
void widen(std::optional<Box>& bounds, const Point& point) {
    const auto [x, y] = point;
    if (!bounds) {
        bounds = Box{x, y, x, y};
        return;
    }
    *bounds = {std::min((*bounds)[0], x), std::min((*bounds)[1], y), std::max((*bounds)[2], x),
               std::max((*bounds)[3], y)};
}

// Where a text's blanks end, from `at`.
std::size_t after_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    return at;
}

// The number text at `at` as a translate writes it: an optional minus, then
// digits and points; `at` moves past it. None where there is no digit or
// point.
std::optional<std::string_view> number_text(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    std::size_t end = at < text.size() && text[at] == '-' ? at + 1 : at;
    const std::size_t digits = end;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.')) {
        ++end;
    }
    if (end == digits) {
        return std::nullopt;
    }
    at = end;
    return text.substr(start, end - start);
}

// The first translate of an element's transform, "translate(x, y)" (blanks
// and commas between the numbers); a number text that reads so but that is
// no number (1.2.3) is an error.
std::optional<Point> translate_of(const pugi::xml_node& element) {
    constexpr std::string_view TRANSLATE = "translate(";
    const std::string_view transform = element.attribute("transform").value();
    for (std::size_t found = transform.find(TRANSLATE); found != std::string_view::npos;
         found = transform.find(TRANSLATE, found + 1)) {
        std::size_t at = after_blanks(transform, found + TRANSLATE.size());
        const std::optional<std::string_view> x = number_text(transform, at);
        const std::size_t separators = at;
        while (at < transform.size() && (transform[at] == ',' || transform[at] == ' ')) {
            ++at;
        }
        if (!x || at == separators) {
            continue;
        }
        at = after_blanks(transform, at);
        const std::optional<std::string_view> y = number_text(transform, at);
        at = after_blanks(transform, at);
        if (y && at < transform.size() && transform[at] == ')') {
            return Point{to_double(*x), to_double(*y)};
        }
    }
    return std::nullopt;
}

// The point of a coordinate pair; none when either is absent or no number,
// so one odd attribute costs only its own pair.
std::optional<Point> coordinate_point(const pugi::xml_node& element, const char* x_name, const char* y_name) {
    const std::optional<double> x = parse_decimal(element.attribute(x_name).value());
    const std::optional<double> y = parse_decimal(element.attribute(y_name).value());
    if (!x || !y) {
        return std::nullopt;
    }
    return Point{*x, *y};
}

// The two ends of a path drawn as one horizontal straight line, "M x y L x y"
// (blanks or commas between the numbers); none for any other path.
std::optional<std::pair<Point, Point>> horizontal_line(std::string_view data) {
    std::string spaced;
    for (const char c : data) {
        if (c == 'M' || c == 'L') {
            spaced.append({' ', c, ' '});
        } else {
            spaced.push_back(c == ',' ? ' ' : c);
        }
    }
    const std::vector<std::string_view> parts = split_whitespace(spaced);
    if (parts.size() != 6 || parts[0] != "M" || parts[3] != "L") {
        return std::nullopt;
    }
    const std::optional<double> x1 = parse_decimal(parts[1]), y1 = parse_decimal(parts[2]);
    const std::optional<double> x2 = parse_decimal(parts[4]), y2 = parse_decimal(parts[5]);
    if (!x1 || !y1 || !x2 || !y2 || *y1 != *y2) {
        return std::nullopt;
    }
    return std::pair{Point{*x1, *y1}, Point{*x2, *y2}};
}

// The line ends of a staff line: a horizontal path right inside a staff.
std::optional<std::pair<Point, Point>> staff_line(const pugi::xml_node& element) {
    if (local_name(element) != "path" || !has_class_token(element.parent(), STAFF_CLASS)) {
        return std::nullopt;
    }
    return horizontal_line(element.attribute("d").value());
}

// The element's own positions: its coordinate pairs and its translate.
template <typename Add>
void add_position_points(const pugi::xml_node& element, const Add& add) {
    for (const auto& [x_name, y_name] : COORDINATE_PAIRS) {
        if (const std::optional<Point> point = coordinate_point(element, x_name, y_name)) {
            add(*point);
        }
    }
    if (const std::optional<Point> point = translate_of(element)) {
        add(*point);
    }
}

// The points an element's own drawing passes through: a path's data or a
// polygon's and a polyline's points, placed by the element's transform;
// nothing for other elements or a transform other than translates and
// scales.
template <typename Add>
void add_line_points(const pugi::xml_node& element, const Add& add) {
    const std::string_view name = local_name(element);
    std::vector<Point> points;
    if (name == "path") {
        points = path_data_points(element.attribute("d").value());
    } else if (name == "polygon" || name == "polyline") {
        points = path_data_points("M " + std::string(element.attribute("points").value()));
    }
    if (points.empty()) {
        return;
    }
    if (const std::optional<SvgPlacement> placement = placement_of(element.attribute("transform").value())) {
        for (const Point& point : points) {
            add(placement->apply(point));
        }
    }
}

// The largest font size a text or any of its spans is written in.
std::optional<double> largest_font_size(const pugi::xml_node& text) {
    std::optional<double> largest;
    for (const pugi::xml_node& element : elements_in_order(text)) {
        std::string_view size = element.attribute("font-size").value();
        if (size.ends_with(PIXEL_UNIT)) {
            size.remove_suffix(PIXEL_UNIT.size());
        }
        if (const std::optional<double> value = parse_decimal(size); value && *value > largest.value_or(0.0)) {
            largest = value;
        }
    }
    return largest;
}

// A text's letters from above its highest to below its lowest, at its start:
// its position is its baseline, and an absent coordinate is 0, as in SVG.
template <typename Add>
void add_text_extent(const pugi::xml_node& element, const Add& add) {
    if (local_name(element) != "text") {
        return;
    }
    const std::optional<double> size = largest_font_size(element);
    const std::optional<double> x = parse_decimal(element.attribute("x").as_string("0"));
    const std::optional<double> y = parse_decimal(element.attribute("y").as_string("0"));
    if (size && x && y) {
        add({*x, *y - *size * TEXT_ASCENT_EM});
        add({*x, *y + *size * TEXT_DESCENT_EM});
    }
}

using GlyphBoxes = std::map<std::string, Box, std::less<>>;

// The boxes of the glyphs a page defines for its use elements to draw, by
// reference ("#id"), in the definitions' own units. The toolkit writes the
// definitions right inside the root.
GlyphBoxes defined_glyph_boxes(const pugi::xml_node& root) {
    GlyphBoxes boxes;
    for (const pugi::xml_node& definitions : root.children()) {
        if (local_name(definitions) != DEFINITIONS_NAME) {
            continue;
        }
        for (const pugi::xml_node& glyph : definitions.children()) {
            std::optional<Box> box;
            for (const pugi::xml_node& element : elements_in_order(glyph)) {
                add_line_points(element, [&](const Point& point) { widen(box, point); });
            }
            if (box && glyph.attribute("id")) {
                boxes.emplace(std::string("#").append(glyph.attribute("id").value()), *box);
            }
        }
    }
    return boxes;
}

// The glyph box a use element draws, placed by its transform.
template <typename Add>
void add_glyph_corners(const pugi::xml_node& element, const GlyphBoxes& glyphs, const Add& add) {
    if (local_name(element) != "use") {
        return;
    }
    const pugi::xml_attribute reference =
        element.attribute("xlink:href") ? element.attribute("xlink:href") : element.attribute("href");
    const auto box = glyphs.find(std::string_view(reference.value()));
    const std::optional<SvgPlacement> placement = placement_of(element.attribute("transform").value());
    if (box != glyphs.end() && placement) {
        add(placement->apply({box->second[0], box->second[1]}));
        add(placement->apply({box->second[2], box->second[3]}));
    }
}

}  // namespace

// Return the default SVG xMidYMid/meet viewport transform.
std::optional<ViewportTransform> ScorePlaces::_definition_transform(const pugi::xml_node& root) {
    const std::vector<std::string_view> outer = split_whitespace(root.attribute("viewBox").value());
    const pugi::xml_node nested = qt_svg::definition_viewport(root);
    if (!nested) {
        return std::nullopt;
    }
    const std::vector<std::string_view> inner = split_whitespace(nested.attribute("viewBox").value());
    if (outer.size() != 4 || inner.size() != 4) {
        return std::nullopt;
    }
    const double outer_x = to_double(outer[0]), outer_y = to_double(outer[1]);
    const double outer_width = to_double(outer[2]), outer_height = to_double(outer[3]);
    const double inner_x = to_double(inner[0]), inner_y = to_double(inner[1]);
    const double inner_width = to_double(inner[2]), inner_height = to_double(inner[3]);
    if (inner_width <= 0.0 || inner_height <= 0.0) {
        return std::nullopt;
    }
    const double scale = std::min(outer_width / inner_width, outer_height / inner_height);
    return ViewportTransform{scale, outer_x + (outer_width - inner_width * scale) / 2 - inner_x * scale,
                             outer_y + (outer_height - inner_height * scale) / 2 - inner_y * scale};
}

Anchor ScorePlaces::_element_anchor_from_root(const pugi::xml_node& root, const pugi::xml_node& target) {
    const ViewportTransform transform = transform_or_identity(root);
    if (!target) {
        return {};
    }
    for (const pugi::xml_node& element : elements_in_order(target)) {
        std::optional<Point> point;
        if (element.attribute("x") && element.attribute("y")) {
            point = coordinate_point(element, "x", "y");
        } else {
            point = translate_of(element);
        }
        if (point) {
            const auto [x, y] = to_page(transform, point->first, point->second);
            return {x, y};
        }
    }
    return {};
}

std::optional<Box> ScorePlaces::_element_bounds_from_root(const pugi::xml_node& root,
                                                                  const pugi::xml_node& target) {
    if (!target) {
        return std::nullopt;
    }
    const ViewportTransform transform = transform_or_identity(root);
    std::optional<Box> bounds;
    const auto add = [&](const Point& point) {
        widen(bounds, to_page(transform, point.first, point.second));
    };
    for (const pugi::xml_node& element : elements_in_order(target)) {
        add_position_points(element, add);
    }
    return bounds;
}

PageDrawing::PageDrawing(const pugi::xml_node& root)
    : _transform(transform_or_identity(root)), _glyph_boxes(defined_glyph_boxes(root)) {}

std::optional<Box> PageDrawing::bounds_of(const pugi::xml_node& target) const { return extent_of(target).bounds; }

std::size_t PageDrawing::kept_bytes() const { return sizeof(*this) + owned_bytes(_glyph_boxes); }

SystemExtent PageDrawing::extent_of(const pugi::xml_node& target) const {
    if (!target) {
        return {};
    }
    std::optional<Box> bounds;
    std::optional<Box> letters;
    const auto add = [&](const Point& point) { widen(bounds, to_page(_transform, point.first, point.second)); };
    const auto add_letters = [&](const Point& point) {
        widen(letters, to_page(_transform, point.first, point.second));
    };
    for (const pugi::xml_node& element : elements_in_order(target)) {
        add_position_points(element, add);
        add_line_points(element, add);
        add_glyph_corners(element, _glyph_boxes, add);
        add_text_extent(element, add_letters);
    }
    std::optional<Box> reach = bounds;
    if (letters) {
        widen(reach, {(*letters)[0], (*letters)[1]});
        widen(reach, {(*letters)[2], (*letters)[3]});
    }
    return {bounds, reach};
}

std::optional<std::pair<double, double>> ScorePlaces::_measure_extent_from_root(
    const pugi::xml_node& root, const pugi::xml_node& measure) {
    if (!measure) {
        return std::nullopt;
    }
    const ViewportTransform transform = transform_or_identity(root);
    std::optional<Box> lines;
    for (const pugi::xml_node& element : elements_in_order(measure)) {
        const std::optional<std::pair<Point, Point>> line = staff_line(element);
        if (!line) {
            continue;
        }
        for (const Point& end : {line->first, line->second}) {
            widen(lines, to_page(transform, end.first, end.second));
        }
    }
    const std::optional<Box> bounds = lines ? lines : _element_bounds_from_root(root, measure);
    if (!bounds) {
        return std::nullopt;
    }
    return std::pair{(*bounds)[0], (*bounds)[2]};
}

Anchor ScorePlaces::_element_anchor(const std::string& svg, const std::string& element_id) {
    const XmlDocument document = parse_xml(svg);
    const pugi::xml_node root = document->document_element();
    pugi::xml_node target;
    for (const pugi::xml_node& element : elements_in_order(root)) {
        if (element_id == element.attribute("id").value() && element.attribute("id")) {
            target = element;
            break;
        }
    }
    return _element_anchor_from_root(root, target);
}

std::optional<std::pair<double, double>> ScorePlaces::_definition_scale(const pugi::xml_node& root) {
    const std::optional<ViewportTransform> transform = _definition_transform(root);
    if (!transform) {
        return std::nullopt;
    }
    return std::pair{transform->scale, transform->scale};
}

}  // namespace cantaro::score
