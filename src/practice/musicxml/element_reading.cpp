/*
 * Turns single MusicXML nodes into plain values: lengths, pitches, ties, metronome marks, time
 * signatures and jump flags. Nothing is kept between calls; the constant tables at the top supply
 * the fixed vocabulary, and lengths are exact fractions of a quarter note. Unreadable input mostly
 * comes back as an empty optional or a default, whereas a damaged pitch throws through
 * fail_measure. The navigation readers differ in that they add to a MeasureNavigation owned by the
 * caller, so barlines, sounds and directions of one measure can be fed in one after another.
 */
#include "practice/musicxml/element_reading.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/score_text.hpp"
#include "practice/musicxml/text_markup.hpp"

namespace cantaro::practice::musicxml {
namespace {

// Bounds a summed time signature numerator, and also both numbers of a tuplet ratio in
// time_modification_of.
constexpr int MAX_TIME_NUMERATOR = 1000;
constexpr int MAX_TIME_DENOMINATOR = 1024;
constexpr int MIN_OCTAVE = -1;
constexpr int MAX_OCTAVE = 9;
constexpr double MAX_ALTER = 3.0;
constexpr int MAX_DOTS = 4;
// MusicXML's note dynamics attribute is a percentage of this forte velocity.
constexpr double FORTE_VELOCITY = 90.0;
constexpr double MAX_VELOCITY = 127.0;

// Lengths in quarter notes, shared by notes and metronome beat units. No two names have the same
// length, so type_of_value can search the table backwards without ambiguity. The transparent
// comparator lets a string_view be looked up without building a string.
const std::map<std::string, Rational, std::less<>> TYPE_LENGTHS = {
    {"maxima", Rational(32)}, {"long", Rational(16)},     {"breve", Rational(8)},     {"whole", Rational(4)},
    {"half", Rational(2)},    {"quarter", Rational(1)},   {"eighth", Rational(1, 2)}, {"16th", Rational(1, 4)},
    {"32nd", Rational(1, 8)}, {"64th", Rational(1, 16)},  {"128th", Rational(1, 32)}, {"256th", Rational(1, 64)},
    {"512th", Rational(1, 128)}, {"1024th", Rational(1, 256)},
};

// Both hooks become "partial", so the side a hook points to is not kept.
const std::map<std::string, std::string, std::less<>> BEAM_TYPES = {
    {"begin", "start"}, {"continue", "continue"}, {"end", "stop"},
    {"forward hook", "partial"}, {"backward hook", "partial"},
};

const std::map<std::string, std::string, std::less<>> ORNAMENT_KINDS = {
    {"turn", "Turn"},
    {"inverted-turn", "InvertedTurn"},
    {"delayed-turn", "DelayedTurn"},
    {"delayed-inverted-turn", "DelayedInvertedTurn"},
    {"vertical-turn", "VerticalTurn"},
    {"mordent", "Mordent"},
    {"inverted-mordent", "InvertedMordent"},
    {"trill-mark", "Trill"},
    {"shake", "Shake"},
    {"wavy-line", "TrillExtension"},
};

// Splits at commas and blanks, so "1, 2" gives 1 and 2. A piece that is no integer or is out of
// range is dropped by itself, and the result may be empty.
std::vector<int> ending_numbers(std::string_view text) {
    std::vector<int> numbers;
    std::string current;
    const auto flush = [&] {
        if (const auto value = parse_integer(current); value && *value > 0 && *value <= MAX_REPEAT_TIMES * 4) {
            numbers.push_back(static_cast<int>(*value));
        }
        current.clear();
    };
    for (const char c : text) {
        if (c == ',' || c == ' ') {
            flush();
        } else {
            current.push_back(c);
        }
    }
    // The last number has no separator after it, so it must be flushed here.
    flush();
    return numbers;
}

// Splits "3+2" into 3 and 2. One unreadable piece empties the whole result, which
// read_time_signature then sums to 0 and refuses, rather than counting a part of the bar.
std::vector<long long> plus_addends(std::string_view text) {
    std::vector<long long> addends;
    std::size_t start = 0;
    // The comparison includes the end of the text so that a trailing plus still yields an empty
    // last piece for parse_integer to judge, instead of being dropped unnoticed.
    while (start <= text.size()) {
        const auto plus = text.find('+', start);
        const auto piece = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        const auto value = parse_integer(piece);
        if (!value) {
            return {};
        }
        addends.push_back(*value);
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    return addends;
}

// Appends to what the attributes already hold. Within one notations element fermatas come before
// ornaments, whatever their order in the document.
void read_notations(const pugi::xml_node& note, NoteAttributes& attributes) {
    for (const auto& notations : note.children("notations")) {
        for (const auto& fermata : notations.children("fermata")) {
            (void)fermata;
            attributes.expressions.push_back({std::string(FERMATA_KIND), std::nullopt});
        }
        for (const auto& ornaments : notations.children("ornaments")) {
            for (const auto& ornament : ornaments.children()) {
                const auto kind = ORNAMENT_KINDS.find(std::string_view(ornament.name()));
                // Children of an ornaments element that the table does not list are passed over.
                // The type attribute is kept where written, so the start and stop of a wavy-line
                // stay distinguishable.
                if (kind != ORNAMENT_KINDS.end()) {
                    attributes.expressions.push_back(
                        {kind->second, optional_text(ornament.attribute("type").as_string())});
                }
            }
        }
        for (const auto& articulations : notations.children("articulations")) {
            for (const auto& articulation : articulations.children()) {
                // Child nodes can also be comments or text, which have no element name to record.
                if (articulation.type() == pugi::node_element) {
                    attributes.articulations.emplace_back(articulation.name());
                }
            }
        }
    }
}

}  // namespace

int written_staff(std::string_view staff_text, int staves) {
    const auto staff = parse_integer(staff_text);
    return staff && *staff >= 1 && *staff <= staves ? static_cast<int>(*staff) : 1;
}

std::string_view text_of(const pugi::xml_node& node) { return trim_text(node.child_value()); }

std::optional<std::string> optional_text(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

[[noreturn]] void fail_measure(std::string_view reason, std::string_view measure_number) {
    throw UnreadableScoreError(damaged_measure_refusal(trim_text(measure_number), reason));
}

// Each dot adds half of what the one before added: a quarter with two dots is 1 + 1/2 + 1/4 = 7/4.
// Dots beyond MAX_DOTS are ignored, which keeps the fraction's denominator small.
Rational dotted_length(const pugi::xml_node& note, Rational value) {
    Rational length = value;
    Rational dot = value;
    int dots = 0;
    for ([[maybe_unused]] const auto& unused : note.children("dot")) {
        if (++dots > MAX_DOTS) {
            break;
        }
        dot = dot * Rational(1, 2);
        length += dot;
    }
    return length;
}

// Length of a note from its written type and dots when no duration is given.
std::optional<Rational> notated_length(const pugi::xml_node& note) {
    // A note without a type element looks up the empty text, which is not in the table, and so has
    // no notated length.
    const auto found = TYPE_LENGTHS.find(text_of(note.child("type")));
    if (found == TYPE_LENGTHS.end()) {
        return std::nullopt;
    }
    return dotted_length(note, found->second);
}

// The returned view points into the constant table's key, not into a temporary, so callers may
// keep it. A dotted value such as 3/2 matches no entry.
std::optional<std::string_view> type_of_value(Rational value) {
    const auto found = std::find_if(TYPE_LENGTHS.begin(), TYPE_LENGTHS.end(),
                                    [&](const auto& entry) { return entry.second == value; });
    return found == TYPE_LENGTHS.end() ? std::nullopt : std::optional<std::string_view>(found->first);
}

std::optional<Rational> time_modification_of(const pugi::xml_node& note) {
    const auto modification = note.child("time-modification");
    // A missing time-modification needs no check of its own: its children are null nodes as well,
    // and their text is empty.
    const auto actual = parse_integer(text_of(modification.child("actual-notes")));
    const auto normal = parse_integer(text_of(modification.child("normal-notes")));
    if (actual && normal && *actual > 0 && *normal > 0 && *actual <= MAX_TIME_NUMERATOR &&
        *normal <= MAX_TIME_NUMERATOR) {
        // The ratio is normal over actual because it multiplies the written length: three eighths
        // in the time of two give 2/3, and each lasts 1/2 * 2/3 = 1/3 of a quarter.
        return Rational(*normal, *actual);
    }
    return std::nullopt;
}

std::optional<Rational> type_length(const pugi::xml_node& note) {
    const std::optional<Rational> length = notated_length(note);
    if (!length) {
        return std::nullopt;
    }
    // Without a usable tuplet ratio the notated length stands unchanged.
    return *length * time_modification_of(note).value_or(Rational(1));
}

// Passes the raw content rather than text_of, so blanks at either end reach markup_reading. They
// can matter when direction_words joins neighbouring pieces.
std::string read_words(const pugi::xml_node& words) { return markup_reading(words.child_value()); }

std::optional<std::string> direction_words(const pugi::xml_node& direction) {
    std::optional<std::string> text;
    for (const auto& type : direction.children("direction-type")) {
        for (const auto& words : type.children("words")) {
            // The first words element makes the optional present, even if its text is empty.
            // Pieces are joined with no separator added.
            text = text.value_or("") + read_words(words);
        }
    }
    return text;
}

// At most one branch applies per text, and the order decides which: "D.C. al Coda" is a da capo,
// not a "to coda". Other flags are left as they were, so calls for several texts add up.
void apply_navigation_words(std::string_view words, MeasureNavigation& navigation) {
    std::string text = lower_text(collapse_blanks(words));
    // Stripping the end lets "Fine." equal "fine". It also turns "d.c." into "d.c", which is why
    // the abbreviations below are searched without their last dot.
    while (!text.empty() && (text.back() == '.' || text.back() == '!')) {
        text.pop_back();
    }
    if (text.find("d.c") != std::string::npos || text.find("da capo") != std::string::npos) {
        // "dal segno" contains "al segno" as a substring, so it has to be excluded explicitly. The
        // flag to_segno is assigned, not merged, so a later da capo text replaces its value.
        navigation.da_capo = true;
        // "al segno" (as far as the sign), not "dal segno" (from it).
        navigation.to_segno =
            text.find("al segno") != std::string::npos && text.find("dal segno") == std::string::npos;
    } else if (text.find("d.s") != std::string::npos || text.find("dal segno") != std::string::npos) {
        navigation.dal_segno = true;
    } else if (text.find("to coda") != std::string::npos) {
        // "fine" must be the whole text, unlike the other instructions, because it also occurs
        // inside phrases such as "D.C. al Fine", which name a jump rather than the end.
        navigation.to_coda = true;
    } else if (text == "fine") {
        navigation.fine = true;
    }
}

// A missing pitch element is normal and gives no value; one that is present but malformed throws.
// The measure number serves the error message.
std::optional<Pitch> read_pitch(const pugi::xml_node& note, std::string_view measure_number) {
    const auto pitch = note.child("pitch");
    if (!pitch) {
        return std::nullopt;
    }
    const std::string_view step = text_of(pitch.child("step"));
    const auto octave = parse_integer(text_of(pitch.child("octave")));
    const std::string_view alter_text = text_of(pitch.child("alter"));
    // A missing or empty alter means an unaltered note, while text that cannot be read as a
    // decimal counts as damage.
    const auto alter = alter_text.empty() ? std::optional<Rational>(Rational(0)) : Rational::from_decimal_text(alter_text);
    // The size test comes first so that step[0] is not read from an empty view. As fail_measure
    // does not return, octave and alter are known to hold values below.
    if (step.size() != 1 || step[0] < 'A' || step[0] > 'G' || !octave || *octave < MIN_OCTAVE ||
        *octave > MAX_OCTAVE || !alter || std::abs(alter->to_double()) > MAX_ALTER) {
        fail_measure(INVALID_PITCH, measure_number);
    }
    return Pitch{step[0], alter->to_double(), static_cast<int>(*octave)};
}

// Collects the types of all matching elements before deciding, because a note in the middle of a
// tied chain carries a stop and a start in separate elements, which together read as "continue".
std::optional<std::string> read_tie(const pugi::xml_node& note) {
    bool start = false;
    bool stop = false;
    std::optional<std::string> other;
    const auto collect = [&](const pugi::xml_node& tie) {
        const std::string_view type = tie.attribute("type").as_string();
        if (type == "start") {
            start = true;
        } else if (type == "stop") {
            stop = true;
        } else if (type == "continue") {
            start = stop = true;
        } else if (!type.empty()) {
            other = std::string(type);
        }
    };
    for (const auto& tie : note.children("tie")) {
        collect(tie);
    }
    // The tied notations are a fallback, consulted when the tie elements gave neither a start nor
    // a stop.
    if (!start && !stop) {
        for (const auto& notations : note.children("notations")) {
            for (const auto& tied : notations.children("tied")) {
                collect(tied);
            }
        }
    }
    if (start && stop) {
        return "continue";
    }
    if (start) {
        return "start";
    }
    if (stop) {
        return "stop";
    }
    // Any other type is returned as written, the last one read winning, but only where no start or
    // stop was found.
    return other;
}


NoteAttributes read_note_attributes(const pugi::xml_node& note, Rational duration) {
    NoteAttributes attributes;
    attributes.duration = duration;
    attributes.grace = static_cast<bool>(note.child("grace"));
    attributes.cue = static_cast<bool>(note.child("cue"));
    // A missing attribute reads as empty text, so notes are printed unless they say "no".
    attributes.printed = std::string_view(note.attribute("print-object").as_string()) != "no";
    // A note that is not printed draws no beam.
    for (const auto& beam : note.children("beam")) {
        const auto type = BEAM_TYPES.find(text_of(beam));
        if (attributes.printed && type != BEAM_TYPES.end()) {
            // A beam without a number belongs to level 1.
            attributes.beams.push_back({beam.attribute("number").as_int(1), type->second});
        }
    }
    attributes.stem = optional_text(text_of(note.child("stem")));
    read_notations(note, attributes);
    if (const auto dynamics = find_number(note.attribute("dynamics").as_string());
        dynamics && note.attribute("dynamics")) {
        // Converts the percentage to a velocity and then to a share of the maximum: 100 gives 90 /
        // 127, about 0.71. Values above about 141 would exceed 1 and are clamped.
        attributes.realized_loudness = std::clamp(*dynamics / 100.0 * FORTE_VELOCITY / MAX_VELOCITY, 0.0, 1.0);
    }
    return attributes;
}

std::vector<SlurEvent> read_slurs(const pugi::xml_node& note) {
    std::vector<SlurEvent> events;
    for (const auto& notations : note.children("notations")) {
        for (const auto& slur : notations.children("slur")) {
            // A slur without a number gets 1, the default in MusicXML, so its start and stop can
            // still be paired. The type is passed on unchecked and may be empty.
            events.push_back({slur.attribute("type").as_string(), slur.attribute("number").as_int(1)});
        }
    }
    return events;
}

MetronomeData read_metronome(const pugi::xml_node& metronome) {
    MetronomeData data;
    const auto units = metronome.children("beat-unit");
    // No beat unit at all is turned away here too, leaving the data at its defaults.
    if (std::distance(units.begin(), units.end()) != 1) {
        return data;  // metric modulations and texts carry no number
    }
    const auto unit = TYPE_LENGTHS.find(text_of(metronome.child("beat-unit")));
    if (unit == TYPE_LENGTHS.end()) {
        return data;
    }
    // Builds the dotted unit as dotted_length does for notes: a dotted quarter is 1 + 1/2 = 3/2.
    Rational referent = unit->second;
    Rational dot = unit->second;
    for ([[maybe_unused]] const auto& unused : metronome.children("beat-unit-dot")) {
        dot = dot * Rational(1, 2);
        referent += dot;
    }
    data.referent = referent;
    // Without a per-minute element the referent is still returned, with the number left unset.
    if (const auto per_minute = metronome.child("per-minute")) {
        data.number = find_plain_number(per_minute.child_value());
    }
    return data;
}

std::optional<double> sound_tempo(std::string_view text) {
    const std::optional<Rational> tempo = Rational::from_decimal_text(text);
    // The value already counts quarters, so it is wrapped as a metronome mark with a quarter as
    // its unit. That puts it under the same usability rule as printed marks.
    return tempo ? usable_quarter_tempo(MetronomeData{tempo->to_double(), std::nullopt, Rational(1)}) : std::nullopt;
}

// Sums the parts as exact lengths and then expresses the total in the largest denominator. For 3/4
// plus 3/8 the bar is 3 + 3/2 = 9/2 quarters, the denominator is 8, and the numerator is 9/2 * 8/4
// = 9.
std::optional<TimeSignatureValue> read_time_signature(const pugi::xml_node& time) {
    // Composite signatures (3+2, or several beats/beat-type pairs) add up.
    Rational bar;
    int denominator = 0;
    // Pairs are matched by position, so this iterator advances once per beats element. Running out
    // of beat types rejects the signature.
    auto beat_type = time.children("beat-type").begin();
    for (const auto& beats : time.children("beats")) {
        if (beat_type == time.children("beat-type").end()) {
            return std::nullopt;
        }
        long long numerator = 0;
        for (const auto& addend : plus_addends(text_of(beats))) {
            numerator += addend;
        }
        const auto type = parse_integer(text_of(*beat_type));
        ++beat_type;
        if (numerator <= 0 || numerator > MAX_TIME_NUMERATOR || !type || *type <= 0 ||
            *type > MAX_TIME_DENOMINATOR) {
            return std::nullopt;
        }
        // Multiplying by 4 turns the fraction of a whole note into quarters: 3+2 over 8 gives 20/8
        // = 5/2.
        bar += Rational(4 * numerator, *type);
        denominator = std::max(denominator, static_cast<int>(*type));
    }
    // No beats element was read, as in senza misura.
    if (denominator == 0) {
        return std::nullopt;
    }
    // The largest denominator need not be a multiple of the others: 1/3 plus 1/4 gives 7/3 over 4,
    // which has no whole numerator and is refused. The limit is checked again because the sum can
    // exceed it although each part did not.
    const Rational numerator = bar * Rational(denominator, 4);
    if (numerator.denominator() != 1 || numerator.numerator() > MAX_TIME_NUMERATOR) {
        return std::nullopt;
    }
    return TimeSignatureValue{static_cast<int>(numerator.numerator()), denominator, bar};
}

// Flags are set but not cleared, so a measure's left and right barlines can be read into the same
// object.
void read_barline_navigation(const pugi::xml_node& barline, MeasureNavigation& navigation) {
    if (const auto repeat = barline.child("repeat")) {
        const std::string_view direction = repeat.attribute("direction").as_string();
        if (direction == "forward") {
            navigation.repeat_forward = true;
        } else if (direction == "backward") {
            navigation.repeat_backward = true;
            if (const auto times = parse_integer(repeat.attribute("times").as_string())) {
                // Clamping happens before the narrowing to int, so a huge count cannot overflow.
                // Unreadable text leaves repeat_times as it was.
                navigation.repeat_times = static_cast<int>(std::clamp<long long>(*times, 1, MAX_REPEAT_TIMES));
            }
        }
    }
    if (const auto ending = barline.child("ending")) {
        const std::string_view type = ending.attribute("type").as_string();
        if (type == "start") {
            // The ending counts as started even when no number could be read; its list is then
            // empty.
            navigation.ending_start = EndingStart{ending_numbers(ending.attribute("number").as_string())};
        } else if (type == "stop" || type == "discontinue") {
            navigation.ending_stop = true;
        }
    }
    navigation.segno = navigation.segno || static_cast<bool>(barline.child("segno"));
    navigation.coda = navigation.coda || static_cast<bool>(barline.child("coda"));
}

// In MusicXML dacapo is a yes-or-no value, so "no" must not set the flag. The other attributes
// count by being present, whatever their text.
void read_sound_navigation(const pugi::xml_node& sound, MeasureNavigation& navigation) {
    navigation.da_capo = navigation.da_capo || std::string_view(sound.attribute("dacapo").as_string()) == "yes";
    navigation.dal_segno = navigation.dal_segno || static_cast<bool>(sound.attribute("dalsegno"));
    navigation.segno = navigation.segno || static_cast<bool>(sound.attribute("segno"));
    navigation.coda = navigation.coda || static_cast<bool>(sound.attribute("coda"));
    navigation.to_coda = navigation.to_coda || static_cast<bool>(sound.attribute("tocoda"));
    navigation.fine = navigation.fine || static_cast<bool>(sound.attribute("fine"));
}

void read_direction_navigation(const pugi::xml_node& direction, MeasureNavigation& navigation) {
    // The words are joined before matching, so an instruction split over several words elements is
    // still recognised.
    if (const std::optional<std::string> words = direction_words(direction)) {
        apply_navigation_words(*words, navigation);
    }
    for (const auto& type : direction.children("direction-type")) {
        for (const auto& mark : type.children()) {
            const std::string_view name = mark.name();
            navigation.segno = navigation.segno || name == "segno";
            navigation.coda = navigation.coda || name == "coda";
        }
    }
}

}  // namespace cantaro::practice::musicxml
