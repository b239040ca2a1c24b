#include "score/input/engraving_text.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "practice/musicxml/element_reading.hpp"
#include "practice/musicxml/measure_positions.hpp"
#include "practice/musicxml/rational.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "score/input/library_layout.hpp"
#include "score/input/score_input_limits.hpp"
#include "score/input/score_parts.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

using practice::musicxml::ChordLead;
using practice::musicxml::MeasurePositions;
using practice::musicxml::Rational;
using practice::musicxml::VoiceKey;

// The most either number of a time modification given here may be.
constexpr std::int64_t MAX_MODIFICATION_NOTES = 10000;
// Tuplets given here are numbered apart from the score's own.
constexpr const char* HIDDEN_TUPLET_NUMBER = "16";
// The note value a filling rest is written as, whatever its time modification makes of it.
constexpr const char* FILLING_REST_TYPE = "whole";
constexpr std::int64_t WHOLE_NOTE_QUARTERS = 4;
// A voice left short by its tuplets' rounded durations backs up a division
// or two past the measure's start, which the library takes in its stride;
// where a note stands farther back than this (in quarter notes), as an
// exporter writes to place cue notes, it lengthens the measure.
const Rational FAR_BEFORE_THE_START(1, 16);
// A measure whose notes the library would start this far (in quarter notes)
// from where the lesson starts them lands its notes far before its start even
// where the rest of it cannot be mended: as written, it would be laid out
// that much longer than it reads.
const Rational FAR_MISLAID(WHOLE_NOTE_QUARTERS);
// Notes far before the start one measure may have landed, against a loop.
constexpr std::size_t MAX_LANDINGS = 64;
// Once a measure is mended, notes the lesson and the library start or time
// less than this apart (in quarter notes) stand alike: tuplets written in
// whole divisions, which the library times by their type, leave the notes
// after them a division or a few away, far less than the eye or the cursor
// tells. As written, even so small a gap can make the library time a voice
// a beat late, so a measure is given as written only where it lays exactly.
const Rational MENDED_ALIKE_WITHIN(1, 32);

bool alike(Rational lesson, Rational library, Rational within) {
    return (lesson > library ? lesson - library : library - lesson) <= within;
}

// A note element that starts an element of its own (not one of a chord
// after its first), where the lesson and the library start it, and what the
// library times it by.
struct PlacedNote {
    pugi::xml_node element;
    std::vector<pugi::xml_node> chord;
    // The library's layer it goes into.
    LayerKey layer;
    Rational duration;
    Rational lesson_start;
    Rational library_start;
    // What the library times it as, and its type and dots; none without a type.
    Rational library_length;
    std::optional<Rational> notated;
    // A tuplet written in the score (or a two-note tremolo) holds it: the
    // library counts its time modification.
    bool in_tuplet = false;
    bool grace = false;
    // The position as written where it stands, and the note, backup or
    // forward before it (directions and the like between take no time).
    Rational position;
    pugi::xml_node previous;
    // Where the position stood before the element before it, when that is a backup or forward.
    std::optional<Rational> before_move;
};

// One measure as the lesson and the library place its notes; none for a
// measure of a shape the library's layout is not known for (a note without a
// readable length or type, a chord note the lesson reads apart).
struct MeasureReading {
    std::vector<PlacedNote> notes;
    Rational divisions_after{1};
    // The divisions change after a note or move of the measure.
    bool divisions_change = false;
    // The first note written far before the measure's start (see
    // FAR_BEFORE_THE_START), if any, and where the position stood before
    // each backup and forward.
    const PlacedNote* far_before_start = nullptr;
    std::map<pugi::xml_node, Rational> before_move;
    // How far the library's longest layer reaches.
    Rational library_reach;
};

std::optional<Rational> number_of(const pugi::xml_node& element) {
    return Rational::from_decimal_text(practice::musicxml::text_of(element));
}

// How many of the note's notations of that name (at any depth) have that type.
int notations_of_type(const pugi::xml_node& note, std::string_view name, std::string_view type) {
    int count = 0;
    for (const pugi::xml_node& notations : note.children()) {
        if (local_name(notations) != "notations") {
            continue;
        }
        for (const pugi::xml_node& mark : elements_in_order(notations)) {
            count += local_name(mark) == name && std::string_view(mark.attribute("type").value()) == type;
        }
    }
    return count;
}

// A note of a two-note tremolo, whose time modification the library counts
// with its partner's.
bool in_tremolo(const pugi::xml_node& note) {
    return notations_of_type(note, "tremolo", "start") + notations_of_type(note, "tremolo", "stop") > 0;
}

bool is_move(const pugi::xml_node& element) {
    return local_name(element) == "backup" || local_name(element) == "forward";
}

bool takes_time(const pugi::xml_node& element) {
    return is_move(element) || local_name(element) == "note";
}

// Walks one measure, placing its notes as the lesson and as the library do.
class MeasureWalk {
public:
    explicit MeasureWalk(Rational divisions) : divisions_(divisions), library_(divisions) {}

    std::optional<MeasureReading> read(const pugi::xml_node& measure) {
        pugi::xml_node previous;
        for (const pugi::xml_node& element : measure.children()) {
            if (element.type() != pugi::node_element) {
                continue;
            }
            if (!step(element, previous)) {
                return std::nullopt;
            }
            if (takes_time(element)) {
                previous = element;
            }
        }
        MeasureReading reading{std::move(notes_), divisions_, divisions_change_, nullptr,
                               std::move(before_move_), library_.reach()};
        const auto far = std::find_if(reading.notes.begin(), reading.notes.end(), [](const PlacedNote& note) {
            return note.position < -FAR_BEFORE_THE_START;
        });
        reading.far_before_start = far == reading.notes.end() ? nullptr : &*far;
        return reading;
    }

private:
    bool step(const pugi::xml_node& element, const pugi::xml_node& previous) {
        const std::string_view name = local_name(element);
        if (name == "attributes") {
            if (const auto divisions = number_of(child_named(element, "divisions"));
                divisions && *divisions > 0) {
                divisions_change_ = divisions_change_ || (timed_ && *divisions != divisions_);
                divisions_ = *divisions;
                library_.set_divisions(divisions_);
            }
            return true;
        }
        timed_ = timed_ || name == "note" || name == "backup" || name == "forward";
        if (name == "backup" || name == "forward") {
            const auto length = number_of(child_named(element, "duration"));
            if (!length) {
                return false;
            }
            // A move of a negative duration moves nothing, for the lesson and the library.
            const Rational quarters = std::max(Rational(0), *length / divisions_);
            move_start_ = lesson_.position();
            name == "forward" ? lesson_.forward(quarters) : lesson_.backup(quarters);
            name == "forward" ? library_.forward(quarters) : library_.backup(quarters);
            before_move_.emplace(element, move_start_);
            return true;
        }
        return name != "note" || place(element, previous);
    }

    bool place(const pugi::xml_node& note, const pugi::xml_node& previous) {
        const bool grace = static_cast<bool>(child_named(note, "grace"));
        const bool rest = static_cast<bool>(child_named(note, "rest"));
        const bool written_as_chord = static_cast<bool>(child_named(note, "chord"));
        const std::string voice_text(practice::musicxml::text_of(child_named(note, "voice")));
        int& tuplets = open_tuplets_[voice_text];
        tuplets += notations_of_type(note, "tuplet", "start");
        const bool in_tuplet = tuplets > 0 || in_tremolo(note);
        tuplets = std::max(0, tuplets - notations_of_type(note, "tuplet", "stop"));
        if (written_as_chord && !notes_.empty()) {
            // The library sounds it with the note before it; so must the
            // lesson, but for a grace note, which takes no time.
            notes_.back().chord.push_back(note);
            if (lesson_.joins_chord(true, {rest, grace})) {
                return true;
            }
            lesson_.place_note(VoiceKey::of(voice_text), Rational(0), {rest, grace});
            return grace;
        }
        const auto duration = grace ? std::optional(Rational(0)) : written_duration(note);
        const std::optional<Rational> notated = library_notated_length(note);
        const bool whole_measure_rest =
            rest && std::string_view(child_named(note, "rest").attribute("measure").value()) == "yes";
        if (!duration || (!notated && !grace && !whole_measure_rest)) {
            return false;
        }
        const Rational library_length =
            grace ? Rational(0)
                  : (notated ? *notated *
                                   (in_tuplet
                                        ? practice::musicxml::time_modification_of(note).value_or(Rational(1))
                                        : Rational(1))
                             : *duration);
        const VoiceKey key = VoiceKey::of(voice_text);
        PlacedNote placed{
            note,    {},        {},    *duration,          {},       {},          library_length,
            notated, in_tuplet, grace, lesson_.position(), previous, std::nullopt};
        if (is_move(previous)) {
            placed.before_move = move_start_;
        }
        placed.lesson_start = lesson_.place_note(key, *duration, {rest, grace});
        placed.library_start = library_.place_note({staff_of(note), key}, *duration, library_length);
        placed.layer = library_.last_layer();
        notes_.push_back(std::move(placed));
        return true;
    }

    // A note's duration in quarter notes: as written, else its type's.
    std::optional<Rational> written_duration(const pugi::xml_node& note) const {
        const pugi::xml_node duration = child_named(note, "duration");
        if (!duration) {
            return practice::musicxml::type_length(note);
        }
        const auto length = number_of(duration);
        return length && *length >= Rational(0) ? std::optional(*length / divisions_) : std::nullopt;
    }

    Rational divisions_;
    MeasurePositions<Rational> lesson_;
    LibraryLayout<Rational> library_;
    Rational move_start_;
    bool timed_ = false;
    bool divisions_change_ = false;
    std::map<pugi::xml_node, Rational> before_move_;
    std::map<std::string, int> open_tuplets_;
    std::vector<PlacedNote> notes_;
};

bool placed_alike(const MeasureReading& reading, Rational within) {
    for (const PlacedNote& note : reading.notes) {
        if (!note.grace && !alike(note.lesson_start, note.library_start, within)) {
            return false;
        }
    }
    return true;
}

// The notes a measure's library is to time otherwise, each with its length.
struct Mend {
    std::vector<std::pair<const PlacedNote*, Rational>> retimed;
};

// Each note of a layer is to last, for the library, up to where the lesson
// starts the layer's next note, where that comes before its written end
// (and more than a rounding away from what the library times it by); a
// layer that goes back before a note's start cannot be laid so.
std::optional<Mend> retimings(const MeasureReading& reading) {
    std::map<LayerKey, std::vector<const PlacedNote*>> layers;
    for (const PlacedNote& note : reading.notes) {
        if (!note.grace) {
            layers[note.layer].push_back(&note);
        }
    }
    Mend mend;
    for (const auto& [layer, notes] : layers) {
        for (std::size_t index = 0; index < notes.size(); ++index) {
            const PlacedNote& note = *notes[index];
            Rational length = note.duration;
            if (index + 1 < notes.size()) {
                const Rational next = notes[index + 1]->lesson_start;
                if (next <= note.lesson_start) {
                    return std::nullopt;
                }
                length = std::min(length, next - note.lesson_start);
            }
            if (length == note.library_length) {
                continue;
            }
            if (note.notated && !note.in_tuplet) {
                mend.retimed.emplace_back(&note, length);
            } else if (!alike(length, note.library_length, MENDED_ALIKE_WITHIN)) {
                return std::nullopt;
            }
        }
    }
    return mend;
}

void set_text_child(pugi::xml_node parent, const std::string& prefix, const char* name,
                    const std::string& text) {
    parent.append_child((prefix + name).c_str()).text().set(text.c_str());
}

std::string prefix_of(const pugi::xml_node& element) {
    const std::string_view name = element.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1));
}

// A new time modification, after the note's type, dots and accidental.
pugi::xml_node new_time_modification(pugi::xml_node note, const std::string& prefix) {
    pugi::xml_node after;
    for (const pugi::xml_node& child : note.children()) {
        const std::string_view name = local_name(child);
        if (name == "type" || name == "dot" || name == "accidental") {
            after = child;
        }
    }
    const std::string name = prefix + "time-modification";
    return after ? note.insert_child_after(name.c_str(), after) : note.append_child(name.c_str());
}

void set_time_modification(pugi::xml_node note, Rational ratio) {
    const std::string prefix = prefix_of(note);
    pugi::xml_node modification = child_named(note, "time-modification");
    if (modification) {
        modification.remove_children();
    } else {
        modification = new_time_modification(note, prefix);
    }
    set_text_child(modification, prefix, "actual-notes", std::to_string(ratio.denominator()));
    set_text_child(modification, prefix, "normal-notes", std::to_string(ratio.numerator()));
}

// A tuplet of the note alone, which the library times and draws nothing of.
void add_hidden_tuplet(pugi::xml_node note) {
    const std::string prefix = prefix_of(note);
    pugi::xml_node notations = child_named(note, "notations");
    if (!notations) {
        notations = note.append_child((prefix + "notations").c_str());
    }
    pugi::xml_node start = notations.prepend_child((prefix + "tuplet").c_str());
    start.append_attribute("type") = "start";
    start.append_attribute("number") = HIDDEN_TUPLET_NUMBER;
    start.append_attribute("bracket") = "no";
    start.append_attribute("show-number") = "none";
    pugi::xml_node stop = notations.insert_child_after((prefix + "tuplet").c_str(), start);
    stop.append_attribute("type") = "stop";
    stop.append_attribute("number") = HIDDEN_TUPLET_NUMBER;
}

bool modification_fits(Rational ratio) {
    return ratio.numerator() > 0 && ratio.numerator() <= MAX_MODIFICATION_NOTES &&
           ratio.denominator() <= MAX_MODIFICATION_NOTES;
}

// Gives a note written without a type the type the library is to time it
// by: the value of `length` where that is a note value and the note has no
// dots (so that it needs no time modification), else the quarter the library
// takes it for. Returns whether that type is `length`'s.
bool give_type(pugi::xml_node note, Rational length) {
    const auto value = child_named(note, "dot") ? std::nullopt : practice::musicxml::type_of_value(length);
    const pugi::xml_node voice = child_named(note, "voice");
    pugi::xml_node type = voice ? note.insert_child_after((prefix_of(note) + "type").c_str(), voice)
                                : note.append_child((prefix_of(note) + "type").c_str());
    type.text().set(std::string(value.value_or(*practice::musicxml::type_of_value(LIBRARY_UNTYPED_NOTE_VALUE))).c_str());
    return value.has_value();
}

// A note without a written duration lasts, for the lesson too, what its type
// and time modification say: it is not retimed. A note without a type is
// given one (give_type), with a time modification only where that is not
// its length.
bool retime(const PlacedNote& note, Rational length) {
    const Rational ratio = length / *note.notated;
    const auto undurated = [](const pugi::xml_node& element) { return !child_named(element, "duration"); };
    if (!modification_fits(ratio) || undurated(note.element) ||
        std::any_of(note.chord.begin(), note.chord.end(), undurated)) {
        return false;
    }
    if (!child_named(note.element, "type")) {
        bool typed_as_its_length = give_type(note.element, length);
        for (const pugi::xml_node& member : note.chord) {
            if (!child_named(member, "type")) {
                typed_as_its_length = give_type(member, length) && typed_as_its_length;
            }
        }
        if (typed_as_its_length) {
            return true;
        }
    }
    set_time_modification(note.element, ratio);
    for (const pugi::xml_node& member : note.chord) {
        set_time_modification(member, ratio);
    }
    add_hidden_tuplet(note.element);
    return true;
}

void set_duration(pugi::xml_node element, Rational written) {
    child_named(element, "duration").text().set(written.to_string().c_str());
}

// Makes a move go `displacement` quarter notes on (back where negative). A
// backup stays one, since after it the library picks the next note's layer
// anew: one that is to go on backs up by nothing and is followed by a
// forward. A forward of none is taken out.
bool set_move(pugi::xml_node move, Rational displacement, Rational divisions) {
    const Rational written = (displacement < Rational(0) ? -displacement : displacement) * divisions;
    if (written.denominator() != 1) {
        return false;
    }
    const bool backup = local_name(move) == "backup";
    if (backup && displacement > Rational(0)) {
        set_duration(move, Rational(0));
        pugi::xml_node forward = move.parent().insert_copy_after(move, move);
        forward.set_name((prefix_of(move) + "forward").c_str());
        set_duration(forward, written);
        return true;
    }
    if (!backup && written == Rational(0)) {
        move.parent().remove_child(move);
        return true;
    }
    move.set_name((prefix_of(move) + (displacement > Rational(0) ? "forward" : "backup")).c_str());
    set_duration(move, written);
    return true;
}

// A rest of `silence` quarter notes in the note's voice and on its staff,
// drawn as nothing, put in right after the backup or forward before the
// note (so that directions between stay with the note): the move is made to
// end where the voice had got to, and the rest goes on from there.
bool fill_before(const PlacedNote& note, Rational silence, Rational divisions) {
    const Rational ratio = silence / Rational(WHOLE_NOTE_QUARTERS);
    if ((silence * divisions).denominator() != 1 || !modification_fits(ratio)) {
        return false;
    }
    const std::string prefix = prefix_of(note.element);
    pugi::xml_node measure = note.element.parent();
    pugi::xml_node rest = measure.insert_child_after((prefix + "note").c_str(), note.previous);
    rest.append_attribute("print-object") = "no";
    rest.append_child((prefix + "rest").c_str());
    set_text_child(rest, prefix, "duration", (silence * divisions).to_string());
    if (const pugi::xml_node voice = child_named(note.element, "voice")) {
        rest.append_copy(voice);
    }
    set_text_child(rest, prefix, "type", FILLING_REST_TYPE);
    set_time_modification(rest, ratio);
    if (const pugi::xml_node staff = child_named(note.element, "staff")) {
        rest.append_copy(staff);
    }
    add_hidden_tuplet(rest);
    return set_move(note.previous, note.lesson_start - silence - *note.before_move, divisions);
}

// The silences the library cannot time before a note, once retimed, each
// filled by way of the backup or forward before it; none where one cannot be.
std::optional<std::vector<std::pair<const PlacedNote*, Rational>>> fillings(const MeasureReading& reading,
                                                                            Rational divisions) {
    std::vector<std::pair<const PlacedNote*, Rational>> filled;
    // Where each layer's last note ends as written.
    std::map<LayerKey, Rational> ends;
    for (const PlacedNote& note : reading.notes) {
        const Rational end = ends.contains(note.layer) ? ends[note.layer] : Rational(0);
        const Rational gap = note.lesson_start - end;
        ends[note.layer] = note.position + note.duration;
        if (note.grace) {
            continue;
        }
        if (gap <= Rational(0) || LibraryLayout<Rational>(divisions).silence_of(gap) == gap) {
            continue;
        }
        if (!note.before_move || note.position != note.lesson_start) {
            return std::nullopt;
        }
        filled.emplace_back(&note, gap);
    }
    return filled;
}

// The first note written far before the measure's start made to stand where
// the lesson starts it (where its voice has got to): the backups and
// forwards since the note before it (directions and the like between take
// no time) land there, and the next one after it brings the position back
// as written, so that the notes and marks between stand where the lesson
// reads them too.
bool land_far_before_start(const MeasureReading& reading, Rational divisions) {
    const PlacedNote& note = *reading.far_before_start;
    std::vector<pugi::xml_node> moves;
    for (pugi::xml_node before = note.element.previous_sibling(); before && local_name(before) != "note";
         before = before.previous_sibling()) {
        if (is_move(before)) {
            moves.insert(moves.begin(), before);
        }
    }
    if (moves.empty()) {
        return false;
    }
    const Rational shift = note.lesson_start - note.position;
    pugi::xml_node next = note.element.next_sibling();
    while (next && !is_move(next)) {
        next = next.next_sibling();
    }
    if (next) {
        const auto length = number_of(child_named(next, "duration"));
        const Rational moved = length ? std::max(Rational(0), *length) : Rational(0);
        if (!length ||
            !set_move(next, (local_name(next) == "forward" ? moved : -moved) / divisions - shift, divisions)) {
            return false;
        }
    }
    // Each move lands where the lesson reads what is written after it (a
    // mark, the note): as written, or where the lesson starts the note while
    // the position stands before the measure's start. A backup stays one, so
    // that the library picks the note's layer anew.
    Rational reached = reading.before_move.at(moves.front());
    for (std::size_t index = 0; index < moves.size(); ++index) {
        const Rational written = index + 1 < moves.size() ? reading.before_move.at(moves[index + 1]) : note.position;
        const Rational target = written < Rational(0) ? note.lesson_start : written;
        if (!set_move(moves[index], target - reached, divisions)) {
            return false;
        }
        reached = target;
    }
    return true;
}

// Whether the library, given the notes as written, draws them where they
// stand: notes the lesson starts together in one column, each later note in
// a later column, across every staff of the measure, no note far before
// the measure's start (which lengthens the measure) and no layer reaching
// past the measure's written end. Where it does, a difference between the two
// is one of timing alone, which the page does not show; the measure is
// given as written.
bool drawn_as_written(const std::vector<const MeasureReading*>& readings) {
    std::vector<std::pair<Rational, Rational>> starts;
    for (const MeasureReading* reading : readings) {
        Rational written_end(0);
        for (const PlacedNote& note : reading->notes) {
            if (!note.grace) {
                starts.emplace_back(note.lesson_start, note.library_start);
                written_end = std::max(written_end, note.lesson_start + note.duration);
            }
        }
        if (reading->far_before_start != nullptr || reading->library_reach > written_end + MENDED_ALIKE_WITHIN) {
            return false;
        }
    }
    std::sort(starts.begin(), starts.end());
    for (std::size_t index = 1; index < starts.size(); ++index) {
        const auto& [lesson_before, library_before] = starts[index - 1];
        const auto& [lesson, library] = starts[index];
        if (lesson == lesson_before ? library != library_before : library <= library_before) {
            return false;
        }
    }
    return true;
}

bool printed(const pugi::xml_node& note) { return std::string_view(note.attribute("print-object").value()) != "no"; }

// The primary beam's value a note carries ("begin", "continue", "end", a
// hook), empty for none.
std::string_view primary_beam(const pugi::xml_node& note) {
    for (const pugi::xml_node& beam : note.children()) {
        const std::string_view number = beam.attribute("number").value();
        if (local_name(beam) == "beam" && (number.empty() || number == "1")) {
            return practice::musicxml::text_of(beam);
        }
    }
    return {};
}

// One beam of a voice, as far as a measure has written it: what stands
// inside it, and the staves its notes stand on.
struct BeamRun {
    std::vector<std::string> inside;
    std::set<int> staves;
};

// What stands inside the beams of a measure's voices that cross the staves,
// in order: each backup and forward (as exporters write one to move a
// beamed run across the staves) with its duration, and each note. The
// library ties such a beam to the moves as written: one moved or added
// inside it, or a rest put in, breaks its timing of the measures after. A
// beam on one staff it times as it is given.
std::vector<std::string> inside_beams(const pugi::xml_node& measure) {
    std::vector<std::string> inside;
    std::map<std::string, BeamRun> open_beams;
    const auto close = [&](const std::string& voice) {
        const BeamRun& run = open_beams[voice];
        if (run.staves.size() > 1) {
            inside.insert(inside.end(), run.inside.begin(), run.inside.end());
        }
        open_beams.erase(voice);
    };
    for (const pugi::xml_node& element : measure.children()) {
        const bool note = local_name(element) == "note";
        for (auto& [voice, run] : open_beams) {
            if (note || is_move(element)) {
                run.inside.push_back(note ? "note" : std::string(local_name(element)) + " " +
                                                         std::string(practice::musicxml::text_of(child_named(element, "duration"))));
            }
        }
        if (!note || child_named(element, "chord")) {
            continue;
        }
        const std::string voice(practice::musicxml::text_of(child_named(element, "voice")));
        const std::string_view value = primary_beam(element);
        if (value == "begin") {
            open_beams[voice] = BeamRun{};
        }
        if (const auto run = open_beams.find(voice); run != open_beams.end()) {
            run->second.staves.insert(staff_of(element));
        }
        if (value == "end") {
            close(voice);
        }
    }
    for (auto run = open_beams.begin(); run != open_beams.end(); run = open_beams.begin()) {
        close(run->first);
    }
    return inside;
}

// One measure of a part as written: the divisions it begins with, and how
// the lesson and the library place its notes (none for a measure of a shape
// the library's layout is not known for, or past exact arithmetic).
struct WrittenMeasure {
    pugi::xml_node measure;
    Rational divisions;
    std::optional<MeasureReading> reading;
};

// The divisions of the measure's last attributes that set them.
Rational divisions_after(const pugi::xml_node& measure, Rational divisions) {
    for (const pugi::xml_node& element : measure.children()) {
        if (local_name(element) == "attributes") {
            if (const auto value = number_of(child_named(element, "divisions")); value && *value > 0) {
                divisions = *value;
            }
        }
    }
    return divisions;
}

std::vector<WrittenMeasure> read_part(const std::vector<pugi::xml_node>& measures) {
    std::vector<WrittenMeasure> read;
    Rational divisions(1);
    for (const pugi::xml_node& measure : measures) {
        WrittenMeasure& written = read.emplace_back(WrittenMeasure{measure, divisions, std::nullopt});
        try {
            written.reading = MeasureWalk(divisions).read(measure);
            divisions = written.reading ? written.reading->divisions_after : divisions_after(measure, divisions);
        } catch (const std::exception&) {
            written.reading.reset();  // numbers past what exact arithmetic holds
        }
    }
    return read;
}

// Whether the library places the measure's notes otherwise than the lesson.
bool misplaced(const MeasureReading& reading) {
    return !placed_alike(reading, Rational(0)) || reading.far_before_start != nullptr;
}

// Mends a measure and keeps the mend only where the library then places
// every note as the lesson does and the beams hold what they held.
class MeasureMend {
public:
    explicit MeasureMend(Rational divisions) : divisions_(divisions) {}

    // Mends the measure and keeps the mend only where the library then
    // places every note as the lesson does and the beams hold what they
    // held. Short of that, in a measure the library would lay far out as
    // written (see FAR_MISLAID), notes written far before its start still
    // land where the lesson starts them, so that the library lays them inside
    // the measure, not as far on as they were written back.
    void mend(pugi::xml_node measure, const MeasureReading& reading) const {
        pugi::xml_document original;
        original.append_copy(measure);
        const std::vector<std::string> beamed = inside_beams(measure);
        const auto beams_hold = [&] { return inside_beams(measure) == beamed; };
        if (attempt([&] { return apply(measure, reading) && lays_alike(measure) && beams_hold(); })) {
            return;
        }
        restore(measure, original.first_child());
        if (placed_alike(reading, FAR_MISLAID)) {
            return;
        }
        // The restored measure's elements are new: it is read anew.
        const std::optional<MeasureReading> restored = MeasureWalk(divisions_).read(measure);
        if (!restored || restored->far_before_start == nullptr ||
            !attempt([&] { return landed(measure, *restored).has_value() && beams_hold(); })) {
            restore(measure, original.first_child());
        }
    }

private:
    // False also for numbers past what exact arithmetic holds.
    template <typename Step>
    static bool attempt(Step step) {
        try {
            return step();
        } catch (const std::exception&) {
            return false;
        }
    }

    // The measure read again once every note written far before its start
    // has landed; none where one cannot land. A measure that changes its
    // divisions among its notes is left as written.
    std::optional<MeasureReading> landed(pugi::xml_node measure, MeasureReading reading) const {
        if (reading.divisions_change) {
            return std::nullopt;
        }
        for (std::size_t landings = 0; reading.far_before_start != nullptr; ++landings) {
            std::optional<MeasureReading> landed_reading;
            if (landings == MAX_LANDINGS || !land_far_before_start(reading, reading.divisions_after) ||
                !(landed_reading = MeasureWalk(divisions_).read(measure))) {
                return std::nullopt;
            }
            reading = std::move(*landed_reading);
        }
        return reading;
    }

    bool apply(pugi::xml_node measure, const MeasureReading& written) const {
        const std::optional<MeasureReading> landed_reading = landed(measure, written);
        if (!landed_reading) {
            return false;
        }
        const MeasureReading& reading = *landed_reading;
        const Rational divisions = reading.divisions_after;
        const std::optional<Mend> mend = retimings(reading);
        const auto filled = mend ? fillings(reading, divisions) : std::nullopt;
        if (!filled) {
            return false;
        }
        for (const auto& [note, length] : mend->retimed) {
            if (!retime(*note, length)) {
                return false;
            }
        }
        for (const auto& [note, silence] : *filled) {
            if (!fill_before(*note, silence, divisions)) {
                return false;
            }
        }
        return true;
    }

    bool lays_alike(const pugi::xml_node& measure) const {
        const std::optional<MeasureReading> reading = MeasureWalk(divisions_).read(measure);
        return reading && placed_alike(*reading, MENDED_ALIKE_WITHIN);
    }

    static void restore(pugi::xml_node measure, const pugi::xml_node& original) {
        while (measure.first_child()) {
            measure.remove_child(measure.first_child());
        }
        for (const pugi::xml_node& child : original.children()) {
            measure.append_copy(child);
        }
    }

    Rational divisions_;
};

void remove_beams(const std::vector<pugi::xml_node>& notes) {
    for (pugi::xml_node note : notes) {
        for (pugi::xml_node beam = child_named(note, "beam"); beam; beam = child_named(note, "beam")) {
            note.remove_child(beam);
        }
    }
}

// The library draws a beam over notes that are not printed. A beam none of
// whose notes is printed draws nothing in the score (nor does the lesson
// read a beam of a note not printed), and is taken out, each voice's beams
// followed through the part's measures.
void unbeam_unprinted_runs(const std::vector<pugi::xml_node>& measures) {
    std::map<std::string, std::vector<pugi::xml_node>> open;
    for (const pugi::xml_node& measure : measures) {
        for (const pugi::xml_node& note : measure.children()) {
            const std::string_view beam = local_name(note) == "note" ? primary_beam(note) : std::string_view();
            if (beam.empty()) {
                continue;
            }
            std::vector<pugi::xml_node>& run = open[std::string(practice::musicxml::text_of(child_named(note, "voice")))];
            if (beam == "begin") {
                run.clear();
            }
            run.push_back(note);
            if (beam != "begin" && beam != "continue") {
                if (std::none_of(run.begin(), run.end(), printed)) {
                    remove_beams(run);
                }
                run.clear();
            }
        }
    }
}

// The measures at one place of every part, mended where the library would
// draw them otherwise than the lesson reads them.
void mend_measures(const std::vector<std::vector<WrittenMeasure>>& parts, std::size_t index,
                   const std::vector<const MeasureReading*>& readings) {
    if (drawn_as_written(readings)) {
        return;
    }
    for (const auto& part : parts) {
        if (index >= part.size() || !part[index].reading) {
            continue;
        }
        const WrittenMeasure& written = part[index];
        // Past MAX_MEASURE_NOTES the engraving bounds refuse the measure.
        if (misplaced(*written.reading) && written.reading->notes.size() <= MAX_MEASURE_NOTES) {
            MeasureMend(written.divisions).mend(written.measure, *written.reading);
        }
    }
}

}  // namespace

void rewrite_for_engraving(const pugi::xml_node& root) {
    std::vector<std::vector<WrittenMeasure>> parts;
    std::size_t longest = 0;
    for (const auto& [part, measures] : measures_by_part(root)) {
        unbeam_unprinted_runs(measures);
        parts.push_back(read_part(measures));
        longest = std::max(longest, measures.size());
    }
    for (std::size_t index = 0; index < longest; ++index) {
        std::vector<const MeasureReading*> readings;
        for (const auto& part : parts) {
            if (index < part.size() && part[index].reading) {
                readings.push_back(&*part[index].reading);
            }
        }
        try {
            mend_measures(parts, index, readings);
        } catch (const std::exception&) {
            // Numbers past what exact arithmetic holds: the measures stay as written.
        }
    }
}

}  // namespace cantaro::score
