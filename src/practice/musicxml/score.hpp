#pragma once

// Score object model of a MusicXML score.
//
// How to walk it:
//   Score  -> parts()       in score order (a MusicXML part on several staves is
//                           split into one Part per staff, id "<part id>-Staff<n>")
//   Part   -> measures()    in written (or, after unfolding, performed) order
//          -> spanners()    slurs, pedal marks and hairpins whose first element
//                           lies in this part
//   Measure-> elements()    walk order: the measure's attributes and directions by
//                           offset, then each voice (in order of first appearance)
//                           with its notes, chords and rests by offset
//   Chord  -> notes()       the component notes, in written order
//
// Every element is owned by exactly one container through a unique_ptr, so an
// element's address is its identity for the life of the Score: key maps by
// `const Element*` (or a derived pointer). Every walk yields the same objects.
// Repeat unfolding (repeat_unfolding.hpp) builds a new Score whose measure
// copies hold new element objects and keep the printed number of the written
// measure they copy.
//
// Positions are exact Rational quarter notes (a whole note is 4):
//   element.offset()        within its measure
//   element.score_offset()  from the start of the score (= offset within its part)
//   element.offset_in(x)    within a given measure, part or score; raises
//                           StateError when the element is not inside x
//   element.quarter_length()  written length (0 for grace notes and directions)
// Convert with .to_double() where a double is wanted.
//
// Walk helpers: elements_of<T>(score|part|measure), notes_and_chords(score|part),
// spanners_of(score|part, kind), hairpins_of(score), first_time_signature(score),
// first_key_signature(score); element_cast<T>(element) downcasts by kind.
//
// Where the rest lives: score_reader.hpp (read_score), repeat_unfolding.hpp
// (unfold_repeats), structure.hpp (expand_repeats, hand_from_part,
// beam_stem_directions), timing.hpp (ScoreTimeline), sections.hpp
// (performance_sections), key_analysis.hpp (estimate_key),
// notation_ornaments.hpp (ornament realisation) and notation_library.hpp (the
// facilities handed to score-reading and expressive-performance functions).

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "practice/musicxml/rational.hpp"

namespace cantaro::practice::musicxml {

class Measure;
class Part;
class Score;

enum class ElementKind {
    NOTE,
    CHORD,
    REST,
    DYNAMIC,
    TEXT_EXPRESSION,
    METRONOME_MARK,
    TIME_SIGNATURE,
    KEY_SIGNATURE,
    CLEF,
};

// A spelled pitch: step letter, chromatic alteration in semitones (may be
// fractional for microtones) and octave (C4 is middle C).
struct Pitch {
    char step = 'C';
    double alter = 0.0;
    int octave = 4;

    bool operator==(const Pitch&) const = default;

    // MIDI note number; a microtonal alteration rounds half to even.
    int midi() const;
    // "C#4", "B-3" (flats as "-"), "E4".
    std::string name_with_octave() const;
    // Semitones above C of a step letter; raises ValidationError for a non-letter.
    static int step_semitones(char step);
};

// One beam of a note: its level (1 = primary) and its type, "start",
// "continue", "stop" or "partial" (MusicXML begin, continue, end and hooks).
struct Beam {
    int number = 1;
    std::string type;

    bool operator==(const Beam&) const = default;
};

// A notation attached to a note: "Fermata", "Turn", "InvertedTurn", "Mordent",
// "InvertedMordent", "Trill", "TrillExtension" (a wavy line; `type` "start",
// "stop" or "continue").
struct Expression {
    std::string kind;
    std::optional<std::string> type;

    bool operator==(const Expression&) const = default;
};

inline constexpr std::string_view FERMATA_KIND = "Fermata";

// Between a written part's identifier and the staff number in the identifier
// of each of its staves' parts.
inline constexpr std::string_view STAFF_PART_MARKER = "-Staff";

// Where an element sits in its measure.
struct Placement {
    Rational offset;
    std::optional<std::string> voice;
};

class Element {
public:
    virtual ~Element() = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    ElementKind kind() const { return kind_; }
    // The enclosing measure; null only before the element is added to one.
    const Measure* measure() const { return measure_; }
    // Identifier of the enclosing voice; absent when the element is in no voice.
    const std::optional<std::string>& voice() const { return placement_.voice; }
    Rational offset() const { return placement_.offset; }
    virtual Rational quarter_length() const { return {}; }

    Rational score_offset() const;
    Rational offset_in(const Measure& measure) const;
    Rational offset_in(const Part& part) const;
    Rational offset_in(const Score& score) const;

    // A new, unplaced element equal in content (repeat unfolding).
    virtual std::unique_ptr<Element> clone() const = 0;

protected:
    Element(ElementKind kind, Placement placement) : kind_(kind), placement_(std::move(placement)) {}
    const Placement& placement() const { return placement_; }

private:
    friend class Measure;
    friend class Chord;
    ElementKind kind_;
    Placement placement_;
    const Measure* measure_ = nullptr;
};

// What notes, chords and rests share.
struct NoteAttributes {
    Rational duration;  // written length in quarter notes; 0 for grace notes
    bool grace = false;
    bool chord = false;  // written with <chord/>, sounding with the note written before it
    bool cue = false;
    bool printed = true;  // false for print-object="no"
    std::vector<Beam> beams;
    std::optional<std::string> stem;  // "up", "down", "double", "none"
    std::vector<std::string> articulations;  // MusicXML names: "staccato", "accent", ...
    std::vector<Expression> expressions;
    // Loudness 0..1 from the note's MusicXML dynamics attribute; absent otherwise.
    std::optional<double> realized_loudness;
    // The number of the <note> element read (see written_notes.hpp); absent
    // for elements not read from a document.
    std::optional<int> written_number;
};

class GeneralNote : public Element {
public:
    Rational quarter_length() const override { return attributes_.duration; }
    bool is_grace() const { return attributes_.grace; }
    bool is_cue() const { return attributes_.cue; }
    bool is_printed() const { return attributes_.printed; }
    const std::vector<Beam>& beams() const { return attributes_.beams; }
    // Type of the first listed beam, absent without beams.
    std::optional<std::string> first_beam_type() const;
    const std::optional<std::string>& stem_direction() const { return attributes_.stem; }
    const std::vector<std::string>& articulations() const { return attributes_.articulations; }
    bool has_articulation(std::string_view name) const;
    const std::vector<Expression>& expressions() const { return attributes_.expressions; }
    bool has_expression(std::string_view kind) const;
    bool has_fermata() const { return has_expression(FERMATA_KIND); }
    const std::optional<double>& realized_loudness() const { return attributes_.realized_loudness; }
    const NoteAttributes& attributes() const { return attributes_; }

protected:
    GeneralNote(ElementKind kind, Placement placement, NoteAttributes attributes)
        : Element(kind, std::move(placement)), attributes_(std::move(attributes)) {}

private:
    NoteAttributes attributes_;
};

class Chord;

// A single note: pitched, or unpitched (no pitch). Also a chord's component.
class Note final : public GeneralNote {
public:
    static constexpr ElementKind KIND = ElementKind::NOTE;

    Note(Placement placement, NoteAttributes attributes, std::optional<Pitch> pitch,
         std::optional<std::string> tie);

    const std::optional<Pitch>& pitch() const { return pitch_; }
    std::optional<int> midi() const;
    // "start", "continue", "stop" (or "let-ring"); absent without a tie.
    const std::optional<std::string>& tie() const { return tie_; }
    // The chord this note is a component of; null for a free-standing note.
    const Chord* chord() const { return chord_; }

    std::unique_ptr<Element> clone() const override;

private:
    friend class Chord;
    std::optional<Pitch> pitch_;
    std::optional<std::string> tie_;
    const Chord* chord_ = nullptr;
};

// Notes sounding together in one voice. Its attributes are those of the first
// component; its expressions hold its notes' expressions, one of each kind.
class Chord final : public GeneralNote {
public:
    static constexpr ElementKind KIND = ElementKind::CHORD;

    Chord(Placement placement, std::vector<std::unique_ptr<Note>> notes);

    const std::vector<std::unique_ptr<Note>>& notes() const { return notes_; }
    std::vector<Pitch> pitches() const;

    std::unique_ptr<Element> clone() const override;

private:
    friend class Measure;
    void place_components(const Measure* measure);
    std::vector<std::unique_ptr<Note>> notes_;
};

class Rest final : public GeneralNote {
public:
    static constexpr ElementKind KIND = ElementKind::REST;

    Rest(Placement placement, NoteAttributes attributes)
        : GeneralNote(KIND, std::move(placement), std::move(attributes)) {}

    // Not printed (MusicXML print-object="no").
    bool is_hidden() const { return !is_printed(); }

    std::unique_ptr<Element> clone() const override;
};

// A dynamic mark. `value` is the MusicXML dynamics element name ("p", "sfz",
// ...), "other-dynamics" for free text.
class Dynamic final : public Element {
public:
    static constexpr ElementKind KIND = ElementKind::DYNAMIC;

    Dynamic(Placement placement, std::string value) : Element(KIND, std::move(placement)), value_(std::move(value)) {}

    const std::string& value() const { return value_; }
    // Loudness level 0..1 of the mark's kind (see dynamic_level).
    double level() const;

    std::unique_ptr<Element> clone() const override;

private:
    std::string value_;
};

// Level 0..1 of a dynamic mark's kind: the table of common marks; a kind not
// in it is looked up once more after dropping a leading character when it
// contains "s" and then a trailing "z"; still unknown gives 0.5.
double dynamic_level(std::string_view kind);

// A text direction (MusicXML words).
class TextExpression final : public Element {
public:
    static constexpr ElementKind KIND = ElementKind::TEXT_EXPRESSION;

    TextExpression(Placement placement, std::string content)
        : Element(KIND, std::move(placement)), content_(std::move(content)) {}

    const std::string& content() const { return content_; }

    std::unique_ptr<Element> clone() const override;

private:
    std::string content_;
};

// A tempo mark: a MusicXML metronome element, or a sound element's tempo.
struct MetronomeData {
    std::optional<double> number;           // written per-minute number
    std::optional<double> number_sounding;  // sounding per-minute number
    Rational referent{1};                   // beat unit in quarter notes (dotted quarter = 3/2)
};

// The tempos a lesson is played by, in quarter notes a minute: a mark
// outside them (0, 0.001 a minute, 1e39) is no tempo at all, so that the
// music goes on at the tempo before it.
inline constexpr double MIN_USABLE_TEMPO_BPM = 5.0;
inline constexpr double MAX_USABLE_TEMPO_BPM = 1000.0;

// The quarter-note tempo a mark's data give: the sounding (else written)
// number times the beat unit's quarter length; none without a number or
// where it is not a usable tempo. One rule for metronome marks and sound
// tempos, in the lesson and in the text the engraving library is given.
std::optional<double> usable_quarter_tempo(const MetronomeData& data);

class MetronomeMark final : public Element {
public:
    static constexpr ElementKind KIND = ElementKind::METRONOME_MARK;

    MetronomeMark(Placement placement, MetronomeData data) : Element(KIND, std::move(placement)), data_(data) {}

    const MetronomeData& data() const { return data_; }
    // Quarter notes per minute (usable_quarter_tempo); absent without a usable one.
    std::optional<double> quarter_bpm() const { return usable_quarter_tempo(data_); }

    std::unique_ptr<Element> clone() const override;

private:
    MetronomeData data_;
};

class TimeSignatureMark final : public Element {
public:
    static constexpr ElementKind KIND = ElementKind::TIME_SIGNATURE;

    TimeSignatureMark(Placement placement, int numerator, int denominator)
        : Element(KIND, std::move(placement)), numerator_(numerator), denominator_(denominator) {}

    int numerator() const { return numerator_; }
    int denominator() const { return denominator_; }
    Rational bar_length() const { return Rational(4 * numerator_, denominator_); }

    std::unique_ptr<Element> clone() const override;

private:
    int numerator_;
    int denominator_;
};

class KeySignatureMark final : public Element {
public:
    static constexpr ElementKind KIND = ElementKind::KEY_SIGNATURE;

    KeySignatureMark(Placement placement, int sharps, std::optional<std::string> mode = std::nullopt)
        : Element(KIND, std::move(placement)), sharps_(sharps), mode_(std::move(mode)) {}

    // Signed count of sharps; flats are negative.
    int sharps() const { return sharps_; }
    const std::optional<std::string>& mode() const { return mode_; }

    std::unique_ptr<Element> clone() const override;

private:
    int sharps_;
    std::optional<std::string> mode_;
};

// A clef of a staff: its MusicXML sign ("G", "F", "C", "percussion", ...).
class ClefMark final : public Element {
public:
    static constexpr ElementKind KIND = ElementKind::CLEF;

    ClefMark(Placement placement, std::string sign)
        : Element(KIND, std::move(placement)), sign_(std::move(sign)) {}

    const std::string& sign() const { return sign_; }

    std::unique_ptr<Element> clone() const override;

private:
    std::string sign_;
};

// Alteration in semitones that a key signature of `sharps` gives a step letter.
int key_alteration(int sharps, char step);

enum class SpannerKind { SLUR, PEDAL_MARK, CRESCENDO, DIMINUENDO };

// A slur, a sustain-pedal mark or a hairpin, spanning notes and chords. Its
// first or last element may be missing (an unterminated mark).
class Spanner {
public:
    Spanner(SpannerKind kind, const GeneralNote* first, const GeneralNote* last)
        : kind_(kind), first_(first), last_(last) {}
    Spanner(const Spanner&) = delete;
    Spanner& operator=(const Spanner&) = delete;

    SpannerKind kind() const { return kind_; }
    bool is_hairpin() const { return kind_ == SpannerKind::CRESCENDO || kind_ == SpannerKind::DIMINUENDO; }
    const GeneralNote* first() const { return first_; }
    const GeneralNote* last() const { return last_; }

private:
    SpannerKind kind_;
    const GeneralNote* first_;
    const GeneralNote* last_;
};

// A volta bracket starting in a measure: the passes it is played on.
struct EndingStart {
    std::vector<int> numbers;

    bool operator==(const EndingStart&) const = default;
};

// Repeat barlines, volta brackets and jumps written in a measure.
struct MeasureNavigation {
    bool repeat_forward = false;             // |: at the left
    bool repeat_backward = false;            // :| at the right
    std::optional<int> repeat_times;         // times="n" of the backward repeat
    std::optional<EndingStart> ending_start; // a bracket begins here
    bool ending_stop = false;                // a bracket ends here
    bool segno = false;
    bool coda = false;      // a coda sign (jump target, or the jump point when no "To Coda" is written)
    bool to_coda = false;   // "To Coda": leave for the coda on the pass after a jump
    bool fine = false;
    bool da_capo = false;
    bool to_segno = false;  // the da capo goes as far as the segno ("Da Capo al Segno")
    bool dal_segno = false;

    bool operator==(const MeasureNavigation&) const = default;
};

struct MeasureInfo {
    std::optional<int> number;  // printed number (leading integer of the written text)
    std::string number_text;    // the written "number" attribute
    bool implicit = false;      // a pickup or other measure not counted in numbering
    Rational quarter_length;
    MeasureNavigation navigation;
    // Position of the written measure a performed copy was made from; absent
    // in a written score.
    std::optional<std::size_t> written_index;
    // False where the part writes nothing in the measure (no note, rest or
    // forward): its length is then only the bar's, which the parts that do
    // write the measure decide (measure_lengths.hpp).
    bool written = true;
};

class Measure {
public:
    Measure(const Part* part, Rational offset, MeasureInfo info)
        : part_(part), offset_(offset), info_(std::move(info)) {}
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;

    const Part* part() const { return part_; }
    // Offset of the measure within its part (and score).
    Rational offset() const { return offset_; }
    Rational quarter_length() const { return info_.quarter_length; }
    const std::optional<int>& number() const { return info_.number; }
    const std::string& number_text() const { return info_.number_text; }
    bool is_implicit() const { return info_.implicit; }
    const MeasureNavigation& navigation() const { return info_.navigation; }
    const MeasureInfo& info() const { return info_; }
    // Position in the part's measure list.
    std::size_t index() const { return index_; }
    // Position of the written measure this one plays: its own in a written score.
    std::size_t written_index() const { return info_.written_index.value_or(index_); }

    const std::vector<std::unique_ptr<Element>>& elements() const { return elements_; }

    // Builder: takes ownership, places the element in this measure, keeps order.
    const Element& add_element(std::unique_ptr<Element> element);

private:
    friend class Part;
    const Part* part_;
    Rational offset_;
    MeasureInfo info_;
    std::size_t index_ = 0;
    std::vector<std::unique_ptr<Element>> elements_;
};

// What the score writes of a part beside its name and notes.
struct PartDescription {
    // Every name the part list gives the part: its name and abbreviation,
    // then its instruments' names and abbreviations, as written.
    std::vector<std::string> names;
    // The staff types written for its staff ("ossia", "cue", "regular", ...).
    std::set<std::string> staff_types;

    bool operator==(const PartDescription&) const = default;
};

class Part {
public:
    Part(const Score* score, std::string id, std::optional<std::string> name, std::optional<int> staff,
         std::string written_id)
        : score_(score), id_(std::move(id)), name_(std::move(name)), staff_(staff), written_id_(std::move(written_id)) {}
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;

    const Score* score() const { return score_; }
    const std::string& id() const { return id_; }
    // Trimmed part name with line breaks as blanks; absent when none is written.
    const std::optional<std::string>& name() const { return name_; }
    // The staff it holds of a part written on several staves, counted from 1;
    // absent for a part written on one.
    const std::optional<int>& staff() const { return staff_; }
    // The identifier of the MusicXML part it is read from, which the parts
    // of its staves share.
    const std::string& written_id() const { return written_id_; }
    const std::vector<std::unique_ptr<Measure>>& measures() const { return measures_; }
    const std::vector<std::unique_ptr<Spanner>>& spanners() const { return spanners_; }
    const PartDescription& description() const { return description_; }
    // End of the last measure.
    Rational quarter_length() const;

    void set_description(PartDescription description) { description_ = std::move(description); }

    // Builders. A measure starts where the previous one ends.
    Measure& add_measure(MeasureInfo info);
    // Gives measure k the length `lengths[k]` (where there is one), each
    // measure starting where the one before ends.
    void set_measure_lengths(const std::vector<Rational>& lengths);
    const Spanner& add_spanner(SpannerKind kind, const GeneralNote* first, const GeneralNote* last);

private:
    const Score* score_;
    std::string id_;
    std::optional<std::string> name_;
    std::optional<int> staff_;
    std::string written_id_;
    PartDescription description_;
    std::vector<std::unique_ptr<Measure>> measures_;
    std::vector<std::unique_ptr<Spanner>> spanners_;
};

class Score {
public:
    Score() = default;
    Score(const Score&) = delete;
    Score& operator=(const Score&) = delete;

    const std::vector<std::unique_ptr<Part>>& parts() const { return parts_; }
    const std::optional<std::string>& title() const { return title_; }
    // Total length in quarter notes: the end of the longest part.
    Rational quarter_length() const;

    // `written_id` is the identifier of the MusicXML part it is read from,
    // its own `id` when not given.
    Part& add_part(std::string id, std::optional<std::string> name, std::optional<int> staff = std::nullopt,
                   std::optional<std::string> written_id = std::nullopt);
    void set_title(std::optional<std::string> title) { title_ = std::move(title); }

private:
    std::vector<std::unique_ptr<Part>> parts_;
    std::optional<std::string> title_;
};

// Downcast by kind; null when the element is of another kind.
template <typename T>
const T* element_cast(const Element* element) {
    return element != nullptr && element->kind() == T::KIND ? static_cast<const T*>(element) : nullptr;
}

// A note or a chord (not a rest); null otherwise.
const GeneralNote* as_note_or_chord(const Element* element);

template <typename T>
std::vector<const T*> elements_of(const Measure& measure) {
    std::vector<const T*> found;
    for (const auto& element : measure.elements()) {
        if (const T* typed = element_cast<T>(element.get())) {
            found.push_back(typed);
        }
    }
    return found;
}

template <typename T>
std::vector<const T*> elements_of(const Part& part) {
    std::vector<const T*> found;
    for (const auto& measure : part.measures()) {
        for (const T* typed : elements_of<T>(*measure)) {
            found.push_back(typed);
        }
    }
    return found;
}

template <typename T>
std::vector<const T*> elements_of(const Score& score) {
    std::vector<const T*> found;
    for (const auto& part : score.parts()) {
        for (const T* typed : elements_of<T>(*part)) {
            found.push_back(typed);
        }
    }
    return found;
}

// Notes and chords (one element per chord; rests excluded), in walk order.
std::vector<const GeneralNote*> notes_and_chords(const Part& part);
std::vector<const GeneralNote*> notes_and_chords(const Score& score);

std::vector<const Spanner*> spanners_of(const Part& part, SpannerKind kind);
std::vector<const Spanner*> spanners_of(const Score& score, SpannerKind kind);
// Crescendo and diminuendo hairpins together, in walk order.
std::vector<const Spanner*> hairpins_of(const Score& score);

// First mark met walking the score depth first; null when there is none.
const TimeSignatureMark* first_time_signature(const Score& score);
const KeySignatureMark* first_key_signature(const Score& score);

}  // namespace cantaro::practice::musicxml
