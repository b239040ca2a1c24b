#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "score/svg/viewport.hpp"

// The passes that turn an engraved page into the SVG subset the Qt SVG
// renderer draws. Each works on the parsed tree in place, so an empty-element
// tag (<tspan class="lb"/>) is never mistaken for a start tag, and a rewritten
// page is well-formed whenever the engraved one is.
namespace cantaro::score::qt_svg {

// Pages keep their white-space text: it is part of what the text elements say.
inline constexpr unsigned int PARSE_OPTIONS = pugi::parse_default | pugi::parse_ws_pcdata;

// The root's direct child that is the nested "definition-scale" viewport; null when there is none.
pugi::xml_node definition_viewport(const pugi::xml_node& root);

// Whether the viewport's start tag reads exactly <svg class="definition-scale" ...>,
// the only form the flattening rewrites.
bool is_plain_viewport(const pugi::xml_node& viewport);

// The viewport becomes a group that applies its transform and the page colour.
void flatten_viewport(pugi::xml_node viewport, const ViewportTransform& transform, const std::string& color);

// The first element (in document order) coloured "black" takes the page
// colour as its colour and fill.
void colour_first_black(const pugi::xml_node& top, const std::string& color);

// Text constructs the renderer does not draw: font-face style sheets, zero
// font sizes, the generic Times family, the metronome-mark note glyph, the
// later lines of a text, the blanks between a text's spans, nested
// and empty text spans, and tempo marks.
void sanitize(const pugi::xml_node& top);

// Staff lines (stroke width 13) in a lighter stroke.
void tone_staff_lines(const pugi::xml_node& top);

// Text without a fill of its own in a softer fill.
void tone_score_text(const pugi::xml_node& top);

// A view-box text of four numbers (blanks or commas between them); none otherwise.
std::optional<ViewBox> view_box_numbers(std::string_view text);

// The box widened by the crop constants at both sides.
ViewBox widened(const ViewBox& box);

// The root's view box widened, its numbers in six-digit form; a root
// without a view box of four numbers is left alone.
void widen_view_box(const pugi::xml_node& root);

// Text of any number of top-level nodes, parsed, rewritten by `pass` over
// the whole of it, and written again.
std::string rewrite_fragment(std::string_view text, const std::function<void(const pugi::xml_node&)>& pass);

}  // namespace cantaro::score::qt_svg
