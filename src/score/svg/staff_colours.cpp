#include "score/svg/staff_colours.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "practice/musicxml/score_text.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score::qt_svg {
namespace {

constexpr std::string_view STAFF_CLASS = "staff";
// What a staff draws of its music; the rest of it (lines, clefs,
// signatures) is the staff's own.
constexpr std::array<std::string_view, 2> STAFF_MUSIC_CLASSES{"layer", "ledgerLines"};
// Marks drawn beside the staves, told by the staves they are written on.
constexpr std::array<std::string_view, 12> MARKS_BY_STAFF{
    "dynam", "hairpin", "fermata", "trill", "mordent", "turn", "ornam", "fing", "breath", "caesura", "octave", "arpeg"};
// Marks between notes, told by the note they start at.
constexpr std::array<std::string_view, 5> MARKS_BY_START{"slur", "tie", "lv", "phrase", "gliss"};

constexpr const char* STAFF_NUMBER = "data-n";
constexpr const char* MARK_STAVES = "data-staff";
constexpr const char* MARK_START = "data-startid";
// How a mark names the element it starts at: "#" and its id.
constexpr std::string_view ID_REFERENCE = "#";

template <std::size_t Size>
bool has_any_class(const pugi::xml_node& element, const std::array<std::string_view, Size>& classes) {
    return std::any_of(classes.begin(), classes.end(),
                       [&](std::string_view name) { return has_class_token(element, name); });
}

bool names_staff_of(const std::set<int>& staves, std::string_view number) {
    const auto staff = practice::musicxml::parse_integer(number);
    return staff && staves.contains(static_cast<int>(*staff));
}

// A mark written for the staves only (a dynamic between two staves, one
// of them played, keeps the page's colour).
bool written_for(const pugi::xml_node& mark, const std::set<int>& staves) {
    const std::vector<std::string_view> numbers = split_whitespace(mark.attribute(MARK_STAVES).value());
    return !numbers.empty() && std::all_of(numbers.begin(), numbers.end(), [&](std::string_view number) {
        return names_staff_of(staves, number);
    });
}

void paint(pugi::xml_node element, const std::string& colour) {
    for (const char* property : {"color", "fill", "stroke"}) {
        set_attribute(element, property, colour.c_str());
    }
}

}  // namespace

std::vector<std::string> staff_attribute_requests() {
    std::vector<std::string> requests{std::string(STAFF_CLASS) + "@n"};
    for (const std::string_view mark : MARKS_BY_STAFF) {
        requests.push_back(std::string(mark) + "@staff");
    }
    for (const std::string_view mark : MARKS_BY_START) {
        requests.push_back(std::string(mark) + "@startid");
    }
    return requests;
}

void colour_staves(const pugi::xml_node& top, const std::set<int>& staves, const std::string& colour) {
    if (staves.empty()) {
        return;
    }
    const std::vector<pugi::xml_node> elements = elements_in_order(top);
    std::unordered_set<std::string> notes_coloured;
    for (const pugi::xml_node& staff : elements) {
        if (!has_class_token(staff, STAFF_CLASS) || !names_staff_of(staves, staff.attribute(STAFF_NUMBER).value())) {
            continue;
        }
        for (const pugi::xml_node& music : staff.children()) {
            if (!has_any_class(music, STAFF_MUSIC_CLASSES)) {
                continue;
            }
            paint(music, colour);
            for (const pugi::xml_node& element : elements_in_order(music)) {
                if (const pugi::xml_attribute id = element.attribute("id")) {
                    notes_coloured.insert(std::string(ID_REFERENCE) + id.value());
                }
            }
        }
    }
    for (const pugi::xml_node& mark : elements) {
        if ((has_any_class(mark, MARKS_BY_STAFF) && written_for(mark, staves)) ||
            (has_any_class(mark, MARKS_BY_START) && notes_coloured.contains(mark.attribute(MARK_START).value()))) {
            paint(mark, colour);
        }
    }
}

}  // namespace cantaro::score::qt_svg
