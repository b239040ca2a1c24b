/*
 * Reads a MusicXML score into flat lists of parts, measures and notes, and writes a numbered id
 * onto each measure and note of the document as it goes. The constructor loads the document, takes
 * the part list first and then walks each part measure by measure, with a running position in
 * quarter notes. A note's number is its index in the list and also the number in its id, so
 * instrumented_element can lead from an engraved id back to the written note. The document is
 * kept, so that the marked score can be handed on as text or as a file.
 */
#include "written_score.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>

#include "practice/musicxml/score_archive.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "score/input/played_staves.hpp"
#include "score/timing/timemap_entries.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::corpus {
namespace {

namespace fs = std::filesystem;
using score::local_name;

// None for a note without a pitch element or with a step outside A to G; a missing octave is read
// as 4.
std::optional<int> written_pitch(const pugi::xml_node& note) {
    const pugi::xml_node pitch = note.child("pitch");
    if (!pitch) {
        return std::nullopt;
    }
    const std::string_view step = pitch.child_value("step");
    if (step.size() != 1 || step[0] < 'A' || step[0] > 'G') {
        return std::nullopt;
    }
    // Semitones above C, listed from A, since the step letter less 'A' is the index. F sharp in
    // octave 4 gives (4 + 1) * 12 + 5 + 1 = 66, and middle C gives 60. An alteration of half a
    // semitone rounds away from zero.
    constexpr int STEP_SEMITONES[] = {9, 11, 0, 2, 4, 5, 7};
    const double alter = pitch.child("alter").text().as_double(0.0);
    const int octave = pitch.child("octave").text().as_int(4);
    return (octave + 1) * 12 + STEP_SEMITONES[step[0] - 'A'] + static_cast<int>(std::lround(alter));
}

// Whether the note ends a tie, and whether it starts one.
std::pair<bool, bool> tie_ends(const pugi::xml_node& note) {
    // A note in the middle of a tied run carries both a stop and a start, so the two are gathered
    // over all its tie elements.
    bool stop = false;
    bool start = false;
    for (const pugi::xml_node& tie : note.children("tie")) {
        const std::string_view type = tie.attribute("type").value();
        stop = stop || type == "stop";
        start = start || type == "start";
    }
    return {stop, start};
}

bool carries_ornament(const pugi::xml_node& note) {
    for (const pugi::xml_node& notations : note.children("notations")) {
        for (const pugi::xml_node& ornaments : notations.children("ornaments")) {
            // An ornaments element counts only if it holds an element of its own.
            if (ornaments.find_child([](const pugi::xml_node& mark) { return mark.type() == pugi::node_element; })) {
                return true;
            }
        }
    }
    return false;
}

// A staff that is missing, unreadable or below 1 becomes 1.
int staff_number(const pugi::xml_node& element, const char* child) {
    return std::max(1, element.child(child).text().as_int(1));
}

void set_id(pugi::xml_node element, std::string_view prefix, int number) {
    score::set_attribute(element, "id", (std::string(prefix) + std::to_string(number)).c_str());
}

// The document of a plain or compressed score file.
std::string score_document(const fs::path& source) {
    std::string bytes = practice::musicxml::read_score_bytes(source);
    // The contents decide whether the file is compressed, not its extension.
    return practice::musicxml::looks_like_archive(bytes) ? practice::musicxml::score_document_from_archive(bytes)
                                                         : bytes;
}

}  // namespace

// Each early return leaves the score unidentified with its lists empty; only a partwise score that
// was walked to the end is identified.
InstrumentedScore::InstrumentedScore(const fs::path& source) {
    const std::string text = score_document(source);
    if (!document_.load_buffer(text.data(), text.size())) {
        return;
    }
    const pugi::xml_node root = document_.document_element();
    if (local_name(root) != "score-partwise") {
        return;
    }
    // Read before the parts, so that part indices follow the part list and the names are in place.
    read_part_list(root);
    for (pugi::xml_node part : root.children()) {
        if (local_name(part) == "part") {
            read_part(part);
        }
    }
    identified_ = true;
}

std::string InstrumentedScore::text() const {
    // The staves are marked on a copy, so the kept document, which write saves, stays without the
    // marks.
    pugi::xml_document copy;
    copy.append_copy(document_.document_element());
    score::mark_unplayed_staves(copy.document_element());
    return score::serialize_xml(copy.document_element());
}

fs::path InstrumentedScore::write(const fs::path& folder, const fs::path& source) const {
    fs::path target = folder / source.filename();
    // The file is written as plain XML, so "piece.mxl" becomes "piece.musicxml"; other extensions
    // stay.
    if (target.extension() == ".mxl") {
        target.replace_extension(".musicxml");
    }
    if (!document_.save_file(target.c_str(), "", pugi::format_raw)) {
        throw std::runtime_error("Could not write " + target.string());
    }
    return target;
}

void InstrumentedScore::read_part_list(const pugi::xml_node& root) {
    for (const pugi::xml_node& entry : score::child_named(root, "part-list").children("score-part")) {
        parts_.push_back({.id = entry.attribute("id").value(), .name = entry.child_value("part-name")});
    }
}

void InstrumentedScore::read_part(pugi::xml_node part) {
    const std::string id = part.attribute("id").value();
    auto listed = std::ranges::find(parts_, id, &WrittenPart::id);
    // A part the list does not name is added at the end, with its id and no name.
    if (listed == parts_.end()) {
        listed = parts_.insert(parts_.end(), WrittenPart{.id = id});
    }
    const int part_index = static_cast<int>(listed - parts_.begin());
    int measure_index = 0;
    // Divisions hold from one measure to the next until changed, but each part starts afresh.
    double divisions = 1.0;
    for (pugi::xml_node measure : part.children()) {
        if (local_name(measure) != "measure") {
            continue;
        }
        set_id(measure, MEASURE_ID_PREFIX, measure_index);
        // Parts share measures by their place in the part, so the first part to reach a place
        // gives the printed number, and the same place has the same id in every part.
        if (measures_.size() <= static_cast<std::size_t>(measure_index)) {
            measures_.push_back({measure.attribute("number").value(), 0.0});
        }
        read_measure(measure, part_index, measure_index++, divisions);
    }
}

void InstrumentedScore::read_measure(const pugi::xml_node& measure, int part, int index, double& divisions) {
    double position = 0.0;
    double chord_start = 0.0;
    double reach = 0.0;
    // Kept by voice, so that notes of another voice in between do not end a grace note's lead. It
    // starts empty in each measure.
    std::map<std::string, bool> led_by_grace;
    for (pugi::xml_node element : measure.children()) {
        const std::string_view name = local_name(element);
        if (name == "attributes") {
            if (element.child("divisions")) {
                // The floor keeps the division below from dividing by zero.
                divisions = std::max(element.child("divisions").text().as_double(1.0), 1e-9);
            }
        }
        // With 4 divisions to the quarter, a duration of 6 is 1.5 quarters. An element without a
        // duration gives zero.
        const double length = element.child("duration").text().as_double(0.0) / divisions;
        if (name == "backup") {
            position -= length;
        } else if (name == "forward") {
            position += length;
        } else if (name == "note") {
            const bool grace = static_cast<bool>(element.child("grace"));
            const bool chord = static_cast<bool>(element.child("chord"));
            const std::string voice = element.child_value("voice");
            bool& led = led_by_grace[voice];
            const int number = static_cast<int>(notes_.size());
            const auto [tie_stop, tie_start] = tie_ends(element);
            set_id(element, NOTE_ID_PREFIX, number);
            // A chord member takes its head from the note just before it, so a chord of notes 5, 6
            // and 7 has head 5 throughout.
            notes_.push_back({.part = part,
                              .measure = index,
                              .staff = staff_number(element, "staff"),
                              .voice = voice,
                              .pitch = element.child("rest") ? std::nullopt : written_pitch(element),
                              .grace = grace,
                              .chord = chord,
                              .after_grace = led && !grace,
                              .chord_head = chord && number > 0 ? notes_.back().chord_head : number,
                              .tie_stop = tie_stop,
                              .tie_continuation = tie_stop && !tie_start,
                              .cue = static_cast<bool>(element.child("cue")),
                              .ornamented = carries_ornament(element),
                              .position = chord ? chord_start : position,
                              .duration = grace ? 0.0 : length});
            // Only a chord's first note moves the position. A quarter-note chord at 0 moves it to
            // 1, and its other notes still take 0 from chord_start. A grace note moves nothing.
            if (!chord) {
                led = grace;
                chord_start = position;
                position += grace ? 0.0 : length;
            }
        }
        // A backup lowers the position, so the furthest point is kept: four quarters in one voice,
        // then a backup and two in another, still make four.
        reach = std::max(reach, position);
    }
    // The longest part sets the measure's length.
    measures_[static_cast<std::size_t>(index)].quarters =
        std::max(measures_[static_cast<std::size_t>(index)].quarters, reach);
}

std::optional<std::pair<int, int>> instrumented_element(std::string_view id, std::string_view prefix) {
    // Kept in a string of its own, since the digits below are a view into it.
    const std::string first_pass = score::engraved_id(id);
    if (!std::string_view(first_pass).starts_with(prefix)) {
        return std::nullopt;
    }
    int number = 0;
    const std::string_view digits = std::string_view(first_pass).substr(prefix.size());
    if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc{}) {
        return std::nullopt;
    }
    int pass = 0;
    if (id.size() > first_pass.size()) {
        const std::string_view rest = id.substr(first_pass.size());
        const std::size_t digit = rest.find_first_of("0123456789");
        // The number in the remainder counts passes from 1, so a 2 there gives pass 1. An id with
        // no remainder, or none with a digit, is of pass 0.
        if (digit != std::string_view::npos) {
            std::from_chars(rest.data() + digit, rest.data() + rest.size(), pass);
            pass = std::max(0, pass - 1);
        }
    }
    return std::pair{number, pass};
}

}  // namespace cantaro::corpus
