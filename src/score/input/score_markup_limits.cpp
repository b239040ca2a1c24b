#include "score/input/score_markup_limits.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "practice/musicxml/element_reading.hpp"
#include "score/xml/svg_numbers.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

using practice::musicxml::text_of;

constexpr std::array<std::string_view, 3> ATTRIBUTE_CHANGES = {"key", "time", "clef"};
constexpr std::array<std::string_view, 2> NOTE_CONTENT = {"notations", "lyric"};
// The measure's elements that move on where its marks stand, and the marks
// the library places as texts.
constexpr std::array<std::string_view, 3> MOVES = {"note", "forward", "backup"};
constexpr std::array<std::string_view, 3> TEXT_MARKS = {"direction", "harmony", "figured-bass"};
// Joins the parts of a mark's key, as no name or number holds it.
constexpr char KEY_SEPARATOR = '\x1f';

template <std::size_t Size>
bool is_one_of(std::string_view name, const std::array<std::string_view, Size>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool has_element_child(const pugi::xml_node& element) {
    return element.find_child([](const pugi::xml_node& child) { return child.type() == pugi::node_element; });
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string key;
    for (const std::string_view part : parts) {
        key.append(part).push_back(KEY_SEPARATOR);
    }
    return key;
}

// The staff and voice of a note, which the library keeps its tuplets and beams in.
std::string voice_of(const pugi::xml_node& note) {
    return joined({text_of(child_named(note, "staff")), text_of(child_named(note, "voice"))});
}

// The written pitch, by which the library ends a tie.
std::string pitch_of(const pugi::xml_node& note) {
    const pugi::xml_node pitch = child_named(note, "pitch");
    return joined({text_of(child_named(pitch, "step")), text_of(child_named(pitch, "alter")),
                   text_of(child_named(pitch, "octave"))});
}

std::uint64_t squared(std::uint64_t count) { return count * count; }

// A note written without a duration lasts as long as its type says.
bool lasts(const pugi::xml_node& note) {
    const pugi::xml_node duration = child_named(note, "duration");
    if (!duration) {
        return true;
    }
    const std::optional<double> length = parse_decimal(duration.text().get());
    return length && *length > 0.0;
}

// A direction written with an offset that moves it later than where it stands.
bool moved_on(const pugi::xml_node& direction) {
    const std::optional<double> offset = parse_decimal(child_named(direction, "offset").text().get());
    return offset && *offset > 0.0;
}

// A direction that only goes on with or ends marks begun before is no text.
bool is_text_mark(const pugi::xml_node& mark, std::string_view name) {
    if (name != "direction") {
        return true;
    }
    for (const pugi::xml_node& type : mark.children()) {
        for (const pugi::xml_node& inner : type.children()) {
            if (inner.type() == pugi::node_element && !follows_span(inner.attribute("type").value())) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void MarkupCount::visit(const pugi::xml_node& element, int depth) {
    close_deeper(depth);
    const std::string_view name = local_name(element);
    if (inside(Holder::note)) {
        count_note_element();
        if (!inside(Holder::note_content)) {
            if (open_.back().depth + 1 != depth || !is_one_of(name, NOTE_CONTENT)) {
                // What describes the note goes with it; its ties and beams span notes.
                read_spanning_mark(element, name);
                return;
            }
            open(Holder::note_content, depth);
            in_notations_ = name == "notations";
        }
    }
    const std::size_t weight = inside(Holder::note_content) && !in_notations_ ? LYRIC_ELEMENT_WEIGHT : 1;
    elements_ += weight;
    measure_line_elements_ += takes_room_on_line(element, name, depth) ? weight : 0;
    if (inside(Holder::note)) {
        ++measure_marks_;
    } else if (name == "part") {
        read_part(element, depth);
    } else if (name == "measure") {
        read_measure(depth);
    } else if (name == "note" && inside(Holder::measure)) {
        read_measure_child(element, name);
        read_note(element, depth);
    } else if (inside(Holder::measure)) {
        ++measure_marks_;
        if (open_.back().depth + 1 == depth) {
            read_measure_child(element, name);
        }
    }
    read_mark(element, name);
}

void MarkupCount::bound_totals() {
    close_deeper(0);
    refuse_.at_most(elements_, MAX_SCORE_ELEMENTS,
                    "notes, marks, directions and other elements to lay out (an element of a lyric counting as " +
                        std::to_string(LYRIC_ELEMENT_WEIGHT) + ")");
    refuse_.at_most(notation_marks_, MAX_NOTATION_MARKS, "marks in the notations of its notes");
    refuse_.at_most(voice_marks_.weight(), MAX_MARKS_BESIDE_VOICES,
                    "marks on notes, each counted once for every voice of its staff in its measure");
    refuse_.at_most(spans_.spanned_notes(), MAX_SPANNED_NOTES,
                    "notes under its ties, slurs, beams and other marks that span notes (a note counted once for "
                    "each mark over it)");
    if (tuplets_.weight() > refuse_.total(MAX_TUPLET_WEIGHT)) {
        refuse_("more than " + std::to_string(MAX_TUPLETS) + " tuplets (a tuplet of more than " +
                std::to_string(TupletTally::TUPLET_WEIGHT_NOTES) + " notes counting as several)");
    }
    refuse_.at_most(attribute_changes_, MAX_ATTRIBUTE_CHANGES, "keys, times and clefs");
    const auto bound_crowding = [&](std::uint64_t crowding, std::uint64_t crowd, const std::string& what) {
        if (crowding > refuse_.total(MAX_CROWDED_MEASURES * squared(crowd))) {
            refuse_("measures more crowded with " + what + " than " + std::to_string(MAX_CROWDED_MEASURES) +
                    " measures of " + std::to_string(crowd) + " " + what + " each");
        }
    };
    std::uint64_t crowded_notes = 0;
    std::uint64_t crowded_marks = 0;
    std::uint64_t crowded_spans = 0;
    for (const MeasureColumn& column : columns_) {
        crowded_notes += squared(column.notes_begun);
        crowded_marks += squared(column.marks);
        crowded_spans += column.spans_begun * column.notes_begun;
    }
    bound_crowding(crowded_notes, MAX_CROWDED_NOTES, "notes");
    bound_crowding(crowded_marks, MAX_CROWDED_MARKS, "marks");
    if (crowded_spans > refuse_.total(MAX_CROWDED_MEASURES * MAX_CROWDED_NOTES * MAX_CROWDED_SPANS)) {
        refuse_("measures more crowded with marks that span notes, begun among the notes begun there, than " +
                std::to_string(MAX_CROWDED_MEASURES) + " measures of " + std::to_string(MAX_CROWDED_SPANS) +
                " such marks among " + std::to_string(MAX_CROWDED_NOTES) + " notes each");
    }
    bound_unbroken_lines();
    if (fingerings_ * end_marks_ > refuse_.total(MAX_FINGERINGS_BESIDE_END_MARKS)) {
        refuse_(std::to_string(fingerings_) + " fingerings beside " + std::to_string(end_marks_) +
                " texts written at the end of a measure (at most " + std::to_string(MAX_FINGERINGS_BESIDE_END_MARKS) +
                " as the one times the other)");
    }
}

void MarkupCount::bound_unbroken_lines() const {
    if (line_breaks_.unbroken_weight() > refuse_.total(MAX_UNBROKEN_LINE_WEIGHT)) {
        refuse_("texts that run on past the barlines of " + std::to_string(line_breaks_.longest_unbroken()) +
                " measures in a row, too many to lay out on one line with the notes and marks they hold");
    }
}

void MarkupCount::close_deeper(int depth) {
    while (!open_.empty() && open_.back().depth >= depth) {
        const Holder holder = open_.back().holder;
        open_.pop_back();
        close(holder);
    }
}

void MarkupCount::close(Holder holder) {
    if (holder == Holder::measure) {
        end_marks_ += marks_after_notes_;
        marks_after_notes_ = 0;
        bound_tuplet(tuplets_.end_measure());
        if (measure_ >= columns_.size()) {
            columns_.resize(measure_ + 1);
        }
        columns_[measure_].notes_begun += measure_notes_begun_;
        columns_[measure_].marks += measure_marks_;
        columns_[measure_].spans_begun += measure_spans_begun_;
        measure_notes_begun_ = 0;
        measure_marks_ = 0;
        measure_spans_begun_ = 0;
        line_breaks_.end_measure(measure_, measure_line_elements_);
        voice_marks_.end_measure();
        measure_line_elements_ = 0;
    }
}

// The library lays a direction's marks out on the line one by one, and the
// direction itself, with what says where and how it stands, takes no room
// there: a direction of words weighs as much as a note.
bool MarkupCount::takes_room_on_line(const pugi::xml_node& element, std::string_view name, int depth) {
    if (direction_depth_ && depth <= *direction_depth_) {
        direction_depth_.reset();
    }
    if (direction_depth_) {
        return local_name(element.parent()) == "direction-type";
    }
    if (name == "direction" && inside(Holder::measure) && !inside(Holder::note)) {
        direction_depth_ = depth;
        return false;
    }
    return true;
}

bool MarkupCount::inside(Holder holder) const {
    return std::any_of(open_.begin(), open_.end(), [&](const Open& open) { return open.holder == holder; });
}

// A part of a part-wise score holds its measures; one inside a time-wise
// score's measure holds that part's music there.
void MarkupCount::read_part(const pugi::xml_node& part, int depth) {
    part_ = part.attribute("id").value();
    if (inside(Holder::measure)) {
        open_measure(depth);
    } else {
        part_measures_ = 0;
        open(Holder::part, depth);
    }
}

void MarkupCount::read_measure(int depth) {
    measure_ = inside(Holder::part) ? part_measures_++ : score_measures_++;
    open_measure(depth);
}

void MarkupCount::open_measure(int depth) {
    measure_line_elements_ = 0;
    open(Holder::measure, depth);
}

void MarkupCount::read_note(const pugi::xml_node& note, int depth) {
    open(Holder::note, depth);
    note_elements_ = 1;
    note_ = note;
    voice_ = voice_of(note);
    tie_begun_ = false;
    tie_ended_ = false;
    note_marked_ = false;
    const bool chord = static_cast<bool>(child_named(note, "chord"));
    if (!chord) {
        chord_marks_ = 0;
        marked_chord_notes_ = 0;
        ++measure_notes_begun_;
    }
    spans_.note(measure_);
    tuplets_.note(voice_);
    voice_marks_.note(std::string(text_of(child_named(note, "staff"))), voice_);
}

// Texts after which no note nor forward follows before a backup or the
// measure's end stand at the end of the measure.
void MarkupCount::read_measure_child(const pugi::xml_node& element, std::string_view name) {
    if (is_one_of(name, MOVES)) {
        end_marks_ += name == "backup" ? marks_after_notes_ : 0;
        marks_after_notes_ = 0;
        read_move(element, name);
    } else if (is_one_of(name, TEXT_MARKS) && is_text_mark(element, name)) {
        ++marks_after_notes_;
        if (name == "direction") {
            line_breaks_.direction(LineBreakTally::drawn_width(element), moved_on(element));
        }
    }
}

// Where the voice goes on from, for the texts of the directions before: a
// note begun that lasts makes room for them (one that lasts nothing stands
// where the next one does).
void MarkupCount::read_move(const pugi::xml_node& move, std::string_view name) {
    if (name == "backup") {
        line_breaks_.backup();
    } else if (name == "note" && !child_named(move, "chord") && !child_named(move, "grace") && lasts(move)) {
        line_breaks_.note_begun();
    }
}

void MarkupCount::count_notation_mark(std::string_view name) {
    ++notation_marks_;
    voice_marks_.mark();
    fingerings_ += name == "fingering" ? 1 : 0;
    ++chord_marks_;
    marked_chord_notes_ += note_marked_ ? 0 : 1;
    note_marked_ = true;
    if (chord_marks_ * marked_chord_notes_ > MAX_CHORD_MARKS) {
        refuse_("a chord of " + std::to_string(marked_chord_notes_) + " notes with " + std::to_string(chord_marks_) +
                " marks in their notations (at most " + std::to_string(MAX_CHORD_MARKS) +
                " as the one times the other)");
    }
}

void MarkupCount::count_note_element() {
    refuse_.at_most_each(++note_elements_, MAX_NOTE_ELEMENTS, "elements in one note");
}

void MarkupCount::read_mark(const pugi::xml_node& element, std::string_view name) {
    if (!inside(Holder::measure)) {
        return;
    }
    if (is_one_of(name, ATTRIBUTE_CHANGES)) {
        ++attribute_changes_;
    }
    if (in_notations_ && inside(Holder::note_content) && !has_element_child(element)) {
        count_notation_mark(name);
    }
    if (name == "tuplet" && inside(Holder::note)) {
        read_tuplet(element);
    }
    read_spanning_mark(element, name);
}

void MarkupCount::read_spanning_mark(const pugi::xml_node& mark, std::string_view name) {
    const std::string_view type = mark.attribute("type").value();
    if (name == "beam") {
        const std::string_view value = text_of(mark);
        if (value == "begin") {
            begin_span(mark_key(mark, name));
        } else if (value == "end") {
            spans_.end(mark_key(mark, name), measure_);
        }
    } else if (name == "tie" || name == "tied") {
        // A tie written both as a sound and as a notation is one tie.
        if (type == "start" && !tie_begun_) {
            tie_begun_ = true;
            begin_span(mark_key(mark, "tie"));
        } else if (type == "stop" && !tie_ended_) {
            tie_ended_ = true;
            spans_.end(mark_key(mark, "tie"), measure_);
        }
    } else if (begins_span(type)) {
        begin_span(mark_key(mark, name));
    } else if (ends_span(type)) {
        spans_.end(mark_key(mark, name), measure_);
    }
}

void MarkupCount::begin_span(const std::string& key) {
    spans_.begin(key, measure_);
    ++measure_spans_begun_;
}

void MarkupCount::read_tuplet(const pugi::xml_node& tuplet) {
    const std::string_view type = tuplet.attribute("type").value();
    if (type == "start") {
        tuplets_.begin(voice_);
    } else if (type == "stop") {
        bound_tuplet(tuplets_.end(voice_));
    }
}

void MarkupCount::bound_tuplet(std::uint64_t notes) const {
    if (notes > MAX_TUPLET_NOTES) {
        refuse_("a tuplet of more than " + std::to_string(MAX_TUPLET_NOTES) + " notes");
    }
}

// Which later end ends a mark: one of its kind and number in its part; a
// beam's in its voice too, and a tie's on its pitch.
std::string MarkupCount::mark_key(const pugi::xml_node& mark, std::string_view name) const {
    if (name == "tie") {
        return joined({part_, name, pitch_of(note_)});
    }
    const std::string_view number = mark.attribute("number").value();
    return joined({part_, name, number, name == "beam" ? std::string_view(voice_) : std::string_view()});
}

}  // namespace cantaro::score
