#include "score/input/markup_line_breaks.hpp"

#include <algorithm>
#include <string_view>

#include "foundation/utf8.hpp"
#include "score/input/markup_spans.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

constexpr std::string_view SPACE = " \t\r\n";

// The characters of a text, without the space around it.
std::uint64_t characters_in(std::string_view text) {
    const std::size_t first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) {
        return 0;
    }
    text = text.substr(first, text.find_last_not_of(SPACE) - first + 1);
    return static_cast<std::uint64_t>(
        std::count_if(text.begin(), text.end(), [](char byte) { return !is_utf8_continuation(byte); }));
}

// The characters an element and everything inside it draw. A mark that
// spans notes (a wedge, a pedal, an octave shift) is a line the library
// carries on into the next line, and its signs stand where it begins and ends.
std::uint64_t width_of(const pugi::xml_node& element) {
    const std::string_view type = element.attribute("type").value();
    if (begins_span(type) || follows_span(type)) {
        return 0;
    }
    std::uint64_t width = 0;
    bool drawn_inside = false;
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            const std::uint64_t characters = characters_in(child.value());
            width += characters;
            drawn_inside = drawn_inside || characters > 0;
        } else if (child.type() == pugi::node_element) {
            width += width_of(child);
            drawn_inside = true;
        }
    }
    return drawn_inside ? width : characters_in(local_name(element));
}

}  // namespace

std::uint64_t LineBreakTally::drawn_width(const pugi::xml_node& direction) {
    std::uint64_t width = 0;
    for (const pugi::xml_node& type : direction.children()) {
        if (type.type() == pugi::node_element && local_name(type) == "direction-type") {
            for (const pugi::xml_node& mark : type.children()) {
                width += mark.type() == pugi::node_element ? width_of(mark) : 0;
            }
        }
    }
    return width;
}

void LineBreakTally::direction(std::uint64_t width, bool moved_on) {
    if (moved_on) {
        runs_on_ = runs_on_ || width > 0;
    } else {
        overreach_ = std::max(overreach_, width);
    }
}

void LineBreakTally::note_begun() { overreach_ -= overreach_ > 0 ? 1 : 0; }

void LineBreakTally::backup() {
    runs_on_ = runs_on_ || overreach_ > 0;
    overreach_ = 0;
}

void LineBreakTally::end_measure(std::size_t measure, std::uint64_t elements) {
    backup();
    if (measure >= columns_.size()) {
        columns_.resize(measure + 1);
    }
    columns_[measure].runs_on = columns_[measure].runs_on || runs_on_;
    columns_[measure].elements += elements;
    runs_on_ = false;
}

// A stretch is the measures whose texts run on, one after another, with the
// measure the last of them runs into.
std::vector<LineBreakTally::Stretch> LineBreakTally::stretches() const {
    std::vector<Stretch> found;
    Stretch stretch;
    for (const Column& column : columns_) {
        ++stretch.measures;
        stretch.elements += column.elements;
        if (!column.runs_on) {
            if (stretch.measures > 1) {
                found.push_back(stretch);
            }
            stretch = {};
        }
    }
    if (stretch.measures > 1) {
        found.push_back(stretch);
    }
    return found;
}

std::uint64_t LineBreakTally::unbroken_weight() const {
    std::uint64_t weight = 0;
    for (const Stretch& stretch : stretches()) {
        weight += stretch.measures * stretch.elements;
    }
    return weight;
}

std::size_t LineBreakTally::longest_unbroken() const {
    std::size_t longest = 0;
    for (const Stretch& stretch : stretches()) {
        longest = std::max(longest, stretch.measures);
    }
    return longest;
}

}  // namespace cantaro::score
