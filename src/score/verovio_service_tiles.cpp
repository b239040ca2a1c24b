// Cutting a tall Qt page into system-aligned tiles.
#include <algorithm>
#include <set>

#include <QRegularExpression>
#include <QString>

#include "score/svg_numbers.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::score {
namespace {

constexpr double MINIMUM_TILE_HEIGHT = 1.0;
constexpr double DEFAULT_RENDER_SCALE = 1.0;

struct PositionedSystem {
    std::string id;
    double top = 0.0;
    double bottom = 0.0;
};

struct SystemGroup {
    double top = 0.0;
    double bottom = 0.0;
    std::set<std::string> ids;
};

// The scale the flattened viewport group applies to the notation inside it.
double render_scale(const std::string& svg) {
    static const QRegularExpression scale(QStringLiteral(R"re(definition-scale[^>]*scale\(([\d.]+)(?:[ ,]+[\d.]+)?\))re"));
    const QRegularExpressionMatch match = scale.match(QString::fromStdString(svg));
    return match.hasMatch() ? to_double(match.captured(1).toStdString()) : DEFAULT_RENDER_SCALE;
}

std::vector<PositionedSystem> positioned_systems(const pugi::xml_node& root, double scale) {
    std::vector<PositionedSystem> systems;
    for (const pugi::xml_node& element : elements_in_order(root)) {
        if (!has_class_token(element, "system")) {
            continue;
        }
        if (const std::optional<Box> bounds = VerovioScoreService::_element_bounds_from_root(root, element)) {
            systems.push_back({element.attribute("id").value(), (*bounds)[1] * scale, (*bounds)[3] * scale});
        }
    }
    return systems;
}

// Systems grouped from the top so that a group spans at most maximum_height
// (unless one system alone is taller).
std::vector<SystemGroup> group_systems(const std::vector<PositionedSystem>& systems, double page_top,
                                       double maximum_height) {
    std::vector<SystemGroup> groups;
    SystemGroup current{page_top, page_top, {}};
    for (const PositionedSystem& system : systems) {
        if (!current.ids.empty() && system.bottom - current.top > maximum_height) {
            groups.push_back(current);
            current = SystemGroup{system.top, current.bottom, {}};
        }
        current.ids.insert(system.id);
        current.bottom = std::max(current.bottom, system.bottom);
    }
    if (!current.ids.empty()) {
        groups.push_back(current);
    }
    return groups;
}

std::string tile_svg(const std::string& svg, const ViewBox& box, double tile_top, double tile_height,
                     const std::set<std::string>& ids) {
    const XmlDocument document = parse_xml(svg);
    pugi::xml_node root = document->document_element();
    const std::string view_box = format_general(box[0]) + " " + format_general(tile_top) + " " +
                                 format_general(box[2]) + " " + format_general(tile_height);
    (root.attribute("viewBox") ? root.attribute("viewBox") : root.append_attribute("viewBox"))
        .set_value(view_box.c_str());
    std::vector<pugi::xml_node> others;
    for (const pugi::xml_node& element : elements_in_order(root)) {
        if (element != root && has_class_token(element, "system") && !ids.contains(element.attribute("id").value())) {
            others.push_back(element);
        }
    }
    // Removing an outer system first would free the inner ones still listed.
    std::reverse(others.begin(), others.end());
    for (const pugi::xml_node& element : others) {
        element.parent().remove_child(element);
    }
    return serialize_xml(*document);
}

}  // namespace

// Split a continuous SVG into texture-safe, system-aligned tiles.
std::vector<SvgTile> VerovioScoreService::render_qt_svg_tiles(int page, double maximum_height,
                                                              const std::optional<std::string>& svg_in) {
    const std::string svg = svg_in ? *svg_in : render_qt_svg(page);
    const XmlDocument document = parse_xml(svg);
    const pugi::xml_node root = document->document_element();
    const std::vector<std::string_view> parts = split_whitespace(root.attribute("viewBox").as_string("0 0 1 1"));
    if (parts.size() != 4) {
        return {SvgTile{0.0, 1.0, svg}};
    }
    const ViewBox box{to_double(parts[0]), to_double(parts[1]), to_double(parts[2]), to_double(parts[3])};
    const double top = box[1];
    const double height = box[3];
    const std::vector<PositionedSystem> systems = positioned_systems(root, render_scale(svg));
    if (systems.empty() || height <= maximum_height) {
        return {SvgTile{top, height, svg}};
    }
    const std::vector<SystemGroup> groups = group_systems(systems, top, maximum_height);
    std::vector<SvgTile> tiles;
    for (std::size_t index = 0; index < groups.size(); ++index) {
        const double tile_top = index == 0 ? top : (groups[index - 1].bottom + groups[index].top) / 2;
        const double tile_bottom =
            index + 1 == groups.size() ? top + height : (groups[index].bottom + groups[index + 1].top) / 2;
        const double tile_height = std::max(MINIMUM_TILE_HEIGHT, tile_bottom - tile_top);
        tiles.push_back({tile_top, tile_height, tile_svg(svg, box, tile_top, tile_height, groups[index].ids)});
    }
    return tiles;
}

}  // namespace cantaro::score
