// Rewriting engraved pages into the SVG subset the Qt SVG renderer draws.
#include <string>

#include "score/input/played_staves.hpp"
#include "score/svg/qt_svg_rewrite.hpp"
#include "score/svg/staff_colours.hpp"
#include "score/xml/svg_numbers.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::score {

// Flatten Verovio's nested viewport for QtSvg compatibility.
std::string VerovioScoreService::render_qt_svg(int page, const std::string& color) {
    const std::string raw = render_page(page);
    const XmlDocument document = parse_xml(raw, pugi::encoding_utf8, qt_svg::PARSE_OPTIONS);
    const pugi::xml_node root = document->document_element();
    if (const std::optional<ViewportTransform> transform = _definition_transform(root)) {
        const pugi::xml_node viewport = qt_svg::definition_viewport(root);
        if (!qt_svg::is_plain_viewport(viewport)) {
            return raw;
        }
        qt_svg::flatten_viewport(viewport, *transform, color);
        qt_svg::sanitize(*document);
    } else {
        qt_svg::colour_first_black(root, color);
    }
    qt_svg::colour_staves(root, unplayed_staves(), UNPLAYED_NOTE_COLOR);
    qt_svg::tone_staff_lines(root);
    qt_svg::tone_score_text(root);
    qt_svg::widen_view_box(root);
    return serialize_xml(root);
}

std::set<int> VerovioScoreService::unplayed_staves() const {
    const std::lock_guard guard(_lock);
    return _unplayed_staves;
}

ViewBox VerovioScoreService::page_view_box(int page) {
    const XmlDocument document = parse_xml(render_page(page));
    const std::optional<ViewBox> box =
        qt_svg::view_box_numbers(document->document_element().attribute("viewBox").as_string("0 0 1 1"));
    return box ? qt_svg::widened(*box) : ViewBox{0.0, 0.0, 1.0, 1.0};
}

// Lower the visual weight of staff rules beneath the notation.
std::string VerovioScoreService::_tone_staff_lines(const std::string& svg) {
    return qt_svg::rewrite_fragment(svg, qt_svg::tone_staff_lines);
}

// Give engraved text a softer value than musical note shapes.
std::string VerovioScoreService::_tone_score_text(const std::string& svg) {
    return qt_svg::rewrite_fragment(svg, qt_svg::tone_score_text);
}

// Remove outer engraving whitespace without stretching notation.
std::string VerovioScoreService::_crop_qt_view_box(const std::string& svg) {
    return qt_svg::rewrite_fragment(svg, [](const pugi::xml_node& top) {
        qt_svg::widen_view_box(top.find_child([](const pugi::xml_node& node) { return node.type() == pugi::node_element; }));
    });
}

std::string VerovioScoreService::_sanitize_qt_svg(const std::string& svg) {
    return qt_svg::rewrite_fragment(svg, qt_svg::sanitize);
}

}  // namespace cantaro::score
