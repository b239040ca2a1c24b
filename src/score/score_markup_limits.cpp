/*
 * Counts the notation in a score that is costly to engrave and refuses it past fixed limits. The
 * visit method takes one element at a time and sorts it by name into running totals, while limits
 * on a single note, measure or tuplet are checked on the spot. The totals are compared only in
 * bound_totals, which therefore has to run after the last visit. Elements must come in document
 * order, because the count of directions in a measure relies on it.
 */
#include "score/score_markup_limits.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include "practice/musicxml/score_text.hpp"
#include "score/xml_tree.hpp"

namespace cantaro::score {
namespace {

using practice::musicxml::parse_integer;

constexpr std::array<std::string_view, 9> SPANNING_MARKS = {
    "slur", "tuplet", "wedge", "octave-shift", "pedal", "bracket", "dashes", "glissando", "slide"};
// The types that go on with, or end, a mark begun before.
constexpr std::array<std::string_view, 4> LATER_TYPES = {"stop", "continue", "change", "discontinue"};
constexpr std::array<std::string_view, 3> ATTRIBUTE_CHANGES = {"key", "time", "clef"};
constexpr std::array<std::string_view, 3> TUPLET_NUMBERS = {"actual-notes", "normal-notes", "tuplet-number"};

template <std::size_t Size>
bool is_one_of(std::string_view name, const std::array<std::string_view, Size>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A missing or unlisted type counts as a beginning, because marks begin with different words: a
// wedge with "crescendo", an octave-shift with "down".
bool begins_mark(const pugi::xml_node& mark) { return !is_one_of(mark.attribute("type").value(), LATER_TYPES); }

std::size_t children_named(const pugi::xml_node& parent, std::string_view name) {
    std::size_t count = 0;
    for (const pugi::xml_node& child : parent.children()) {
        count += local_name(child) == name ? 1 : 0;
    }
    return count;
}

// A tie begun on a note, written as a sound, a notation or both.
bool begins_tie(const pugi::xml_node& note) {
    // Returns at the first sign of a tie, so a note with both a tie and a tied element counts
    // once.
    for (const pugi::xml_node& child : note.children()) {
        const std::string_view name = local_name(child);
        if (name == "tie" && std::string_view(child.attribute("type").value()) == "start") {
            return true;
        }
        if (name == "notations") {
            for (const pugi::xml_node& notation : child.children()) {
                if (local_name(notation) == "tied" && std::string_view(notation.attribute("type").value()) == "start") {
                    return true;
                }
            }
        }
    }
    return false;
}

// A notations element's marks: those of its articulations, ornaments,
// technical and dynamics groups one by one, each other mark as one.
std::size_t notation_marks(const pugi::xml_node& notations) {
    std::size_t marks = 0;
    for (const pugi::xml_node& mark : notations.children()) {
        if (mark.type() == pugi::node_element) {
            // An articulations group holding staccato and accent adds 2; a mark that is empty or
            // starts with text, such as a fermata, adds 1.
            marks += mark.first_child().type() == pugi::node_element
                         ? static_cast<std::size_t>(std::distance(mark.children().begin(), mark.children().end()))
                         : 1;
        }
    }
    return marks;
}

}  // namespace

void MarkupCount::visit(const pugi::xml_node& element) {
    const std::string_view name = local_name(element);
    if (name == "note") {
        read_note(element);
    } else if (name == "direction") {
        count_direction(element.parent());
    } else if (name == "notations") {
        // A slur in here adds to this total and, when visited itself, to the spanning marks as
        // well.
        notations_ += notation_marks(element);
    } else if (name == "beam") {
        // A beam tells its state in its text, not in a type attribute, so it cannot go through
        // begins_mark.
        spanning_marks_ += std::string_view(element.child_value()) == "begin" ? 1 : 0;
    } else if (is_one_of(name, SPANNING_MARKS)) {
        spanning_marks_ += begins_mark(element) ? 1 : 0;
    } else if (is_one_of(name, ATTRIBUTE_CHANGES)) {
        ++attribute_changes_;
    } else if (is_one_of(name, TUPLET_NUMBERS)) {
        bound_tuplet_number(element);
    }
}

void MarkupCount::bound_totals() const {
    refuse_.at_most(spanning_marks_, MAX_SPANNING_MARKS, "ties, slurs, beams and other marks that span notes");
    // Many marks and many notes may each stay within their own limits and still be too much
    // together, so their product is bounded as well. The cast comes before the multiplication so
    // that it is done in 64 bits even where size_t is narrower.
    if (static_cast<std::uint64_t>(spanning_marks_) * notes_ > MAX_SPANNING_MARK_NOTES) {
        // The message turns the product limit into a number of marks for this score: were the
        // limit 1000, a score of 30 notes would be told 33.
        refuse_("more than " + std::to_string(MAX_SPANNING_MARK_NOTES / std::max<std::size_t>(notes_, 1)) +
                " ties, slurs, beams and other marks that span notes among its " + std::to_string(notes_) + " notes");
    }
    refuse_.at_most(directions_, MAX_DIRECTIONS, "directions");
    refuse_.at_most(lyrics_, MAX_LYRICS, "lyrics");
    refuse_.at_most(notations_, MAX_NOTATIONS, "marks in the notations of its notes");
    refuse_.at_most(attribute_changes_, MAX_ATTRIBUTE_CHANGES, "keys, times and clefs");
}

void MarkupCount::read_note(const pugi::xml_node& note) {
    ++notes_;
    // Ties are counted here, once for each note, as neither tie nor tied is among SPANNING_MARKS.
    spanning_marks_ += begins_tie(note) ? 1 : 0;
    const std::size_t verses = children_named(note, "lyric");
    refuse_.at_most(verses, MAX_NOTE_LYRICS, "lyrics on one note");
    lyrics_ += verses;
}

// Directions are children of their measure (of their part in the measure of
// a time-wise score), which holds them one after the other.
void MarkupCount::count_direction(const pugi::xml_node& measure) {
    // Only the latest parent is remembered, so the count goes 1, 2, 3 within one measure and
    // starts again at 1 when the parent changes.
    measure_directions_ = measure == direction_measure_ ? measure_directions_ + 1 : 1;
    direction_measure_ = measure;
    refuse_.at_most(measure_directions_, MAX_MEASURE_DIRECTIONS, "directions in one measure");
    ++directions_;
}

void MarkupCount::bound_tuplet_number(const pugi::xml_node& number) const {
    // Text that does not parse as an integer sets no bound and is passed over.
    const auto notes = parse_integer(number.child_value());
    if (notes && *notes > MAX_TUPLET_NOTES) {
        refuse_("a tuplet of more than " + std::to_string(MAX_TUPLET_NOTES) + " notes");
    }
}

}  // namespace cantaro::score
