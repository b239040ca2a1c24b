// Cutting a tall Qt page into system-aligned tiles.
#include <algorithm>
#include <set>

#include <QRegularExpression>
#include <QString>

#include "score/svg/qt_svg_rewrite.hpp"
#include "score/xml/svg_numbers.hpp"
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

// The scale the flattened viewport group applies to the notation inside it:
// the first number of the "scale(" in the transform of the first group of
// class "definition-scale".
double render_scale(const pugi::xml_node& root) {
    static const QRegularExpression scale(QStringLiteral(R"re(scale\(([\d.]+)(?:[ ,]+[\d.]+)?\))re"));
    for (const pugi::xml_node& element : elements_in_order(root)) {
        if (has_class_token(element, "definition-scale")) {
            const QRegularExpressionMatch match = scale.match(QString::fromUtf8(element.attribute("transform").value()));
            return match.hasMatch() ? to_double(match.captured(1).toStdString()) : DEFAULT_RENDER_SCALE;
        }
    }
    return DEFAULT_RENDER_SCALE;
}

// Systems by the bounds of all they draw, their texts' letters included, so
// that the cuts, in the middle between two groups, fall between the drawings
// of their systems, and a group's height is that of its drawing.
std::vector<PositionedSystem> positioned_systems(const pugi::xml_node& root, double scale) {
    const PageDrawing drawing(root);
    std::vector<PositionedSystem> systems;
    for (const pugi::xml_node& element : elements_in_order(root)) {
        if (!has_class_token(element, "system")) {
            continue;
        }
        if (const std::optional<Box> bounds = drawing.extent_of(element).reach) {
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

// One page tree cut into tiles: each tile is the page written with its own
// view box and with the systems of the other tiles set aside meanwhile, so
// the page is parsed once however many tiles it gives.
class TileWriter {
public:
    TileWriter(pugi::xml_document& document, const ViewBox& box)
        : root_(document.document_element()), aside_(document.append_child("aside")), box_(box) {
        for (const pugi::xml_node& element : elements_in_order(root_)) {
            if (element != root_ && has_class_token(element, "system")) {
                systems_.push_back(element);
            }
        }
    }

    std::string write(double tile_top, double tile_height, const std::set<std::string>& ids) {
        const std::string view_box = format_general(box_[0]) + " " + format_general(tile_top) + " " +
                                     format_general(box_[2]) + " " + format_general(tile_height);
        (root_.attribute("viewBox") ? root_.attribute("viewBox") : root_.append_attribute("viewBox"))
            .set_value(view_box.c_str());
        std::vector<Place> moved;
        for (const pugi::xml_node& system : systems_) {
            if (!ids.contains(system.attribute("id").value())) {
                moved.push_back({system, system.parent(), system.previous_sibling()});
                aside_.append_move(system);
            }
        }
        std::string svg = serialize_xml(root_);
        // Back in reverse order, each to where it stood when it was moved.
        for (auto place = moved.rbegin(); place != moved.rend(); ++place) {
            if (place->before) {
                place->parent.insert_move_after(place->system, place->before);
            } else {
                place->parent.prepend_move(place->system);
            }
        }
        return svg;
    }

private:
    struct Place {
        pugi::xml_node system;
        pugi::xml_node parent;
        pugi::xml_node before;
    };

    pugi::xml_node root_;
    pugi::xml_node aside_;
    ViewBox box_;
    std::vector<pugi::xml_node> systems_;
};

}  // namespace

// Split a continuous SVG into texture-safe, system-aligned tiles.
std::vector<SvgTile> VerovioScoreService::render_qt_svg_tiles(int page, double maximum_height,
                                                              const std::optional<std::string>& svg_in) {
    const std::string svg = svg_in ? *svg_in : render_qt_svg(page);
    pugi::xml_document document;
    load_xml(document, svg, qt_svg::PARSE_OPTIONS);
    const pugi::xml_node root = document.document_element();
    const std::vector<std::string_view> parts = split_whitespace(root.attribute("viewBox").as_string("0 0 1 1"));
    if (parts.size() != 4) {
        return {SvgTile{0.0, 1.0, svg}};
    }
    const ViewBox box{to_double(parts[0]), to_double(parts[1]), to_double(parts[2]), to_double(parts[3])};
    const double top = box[1];
    const double height = box[3];
    const std::vector<PositionedSystem> systems = positioned_systems(root, render_scale(root));
    if (systems.empty() || height <= maximum_height) {
        return {SvgTile{top, height, svg}};
    }
    const std::vector<SystemGroup> groups = group_systems(systems, top, maximum_height);
    TileWriter writer(document, box);
    std::vector<SvgTile> tiles;
    for (std::size_t index = 0; index < groups.size(); ++index) {
        const double tile_top = index == 0 ? top : (groups[index - 1].bottom + groups[index].top) / 2;
        const double tile_bottom =
            index + 1 == groups.size() ? top + height : (groups[index].bottom + groups[index + 1].top) / 2;
        const double tile_height = std::max(MINIMUM_TILE_HEIGHT, tile_bottom - tile_top);
        tiles.push_back({tile_top, tile_height, writer.write(tile_top, tile_height, groups[index].ids)});
    }
    return tiles;
}

}  // namespace cantaro::score
