/*
 * Builds and queries the in-memory tree of a score: parts hold measures, measures hold elements,
 * and chords hold their own notes. Building runs from the top down, since a part works out where a
 * new measure starts from the measures already in it, and an element has no position in the score
 * until a measure takes it in. Back pointers set during that step let an element add its measure's
 * offset to its own and check which part or score it belongs to. Clones carry content without
 * those back pointers, so they must be added to a measure again. The free functions at the end
 * walk the finished tree and return non-owning pointers into it.
 */
#include "practice/musicxml/score.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"
#include "practice/musicxml/score_text.hpp"

namespace cantaro::practice::musicxml {
namespace {

constexpr double NEUTRAL_DYNAMIC_LEVEL = 0.5;
// MusicXML writes no levels for dynamic marks; these follow the usual reading.
const std::map<std::string, double, std::less<>> DYNAMIC_LEVELS = {
    {"n", 0.0},   {"pppp", 0.1}, {"ppp", 0.15}, {"pp", 0.25}, {"p", 0.35}, {"mp", 0.45},
    {"mf", 0.55}, {"f", 0.7},    {"fp", 0.75},  {"sf", 0.85}, {"ff", 0.85}, {"fff", 0.9},
    {"ffff", 0.95},
};

// Order in which a key signature adds sharps (and, reversed, flats).
constexpr std::string_view SHARP_ORDER = "FCGDAEB";

}  // namespace

// Accepts either case. The table is indexed by distance from A, so its values start at 9 for A and
// drop to 0 at C, where the octave begins.
int Pitch::step_semitones(char step) {
    static constexpr std::array<int, 7> SEMITONES = {9, 11, 0, 2, 4, 5, 7};  // A..G
    // std::toupper is undefined for negative values other than EOF, so a char that may be signed
    // goes through unsigned char first.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(step)));
    if (upper < 'A' || upper > 'G') {
        throw ValidationError("Pitch step must be a letter from A to G.");
    }
    return SEMITONES[static_cast<std::size_t>(upper - 'A')];
}

// Octave -1 starts at 0, hence the added 1: C4 gives 12 * 5 + 0 = 60, and B3 with alter -1 gives
// 12 * 4 + 11 - 1 = 58. The result is not limited to 0..127.
int Pitch::midi() const {
    return 12 * (octave + 1) + step_semitones(step) + static_cast<int>(round_half_even_int(alter));
}

std::string Pitch::name_with_octave() const {
    // Rounds the same way as midi(), so name and number agree: an alter of 0.5 becomes 0 and
    // prints no accidental, while 1.5 becomes 2 and prints "##".
    const auto semitones = round_half_even_int(alter);
    const std::string accidental(static_cast<std::size_t>(semitones < 0 ? -semitones : semitones),
                                 semitones > 0 ? '#' : '-');
    return std::string{step} + accidental + std::to_string(octave);
}

// For a note inside a chord this works too, because the chord passes its measure on to its
// components; the note's own placement supplies the offset.
Rational Element::score_offset() const {
    if (measure_ == nullptr) {
        throw StateError("Element is not placed in a measure.");
    }
    return measure_->offset() + placement_.offset;
}

Rational Element::offset_in(const Measure& measure) const {
    if (measure_ != &measure) {
        throw StateError("Element is not in the given measure.");
    }
    return placement_.offset;
}

// Containment is decided by address, so an equal part of another score does not match. The null
// test comes first because measure_ is dereferenced next.
Rational Element::offset_in(const Part& part) const {
    if (measure_ == nullptr || measure_->part() != &part) {
        throw StateError("Element is not in the given part.");
    }
    return score_offset();
}

Rational Element::offset_in(const Score& score) const {
    if (measure_ == nullptr || measure_->part() == nullptr || measure_->part()->score() != &score) {
        throw StateError("Element is not in the given score.");
    }
    return score_offset();
}

std::optional<std::string> GeneralNote::first_beam_type() const {
    if (attributes_.beams.empty()) {
        return std::nullopt;
    }
    return attributes_.beams.front().type;
}

bool GeneralNote::has_articulation(std::string_view name) const {
    return std::ranges::find(attributes_.articulations, name) != attributes_.articulations.end();
}

// Compares the kind alone; an expression's type, such as the start or stop of a wavy line, plays
// no role.
bool GeneralNote::has_expression(std::string_view kind) const {
    return std::ranges::any_of(attributes_.expressions, [&](const Expression& e) { return e.kind == kind; });
}

Note::Note(Placement placement, NoteAttributes attributes, std::optional<Pitch> pitch,
           std::optional<std::string> tie)
    : GeneralNote(KIND, std::move(placement), std::move(attributes)), pitch_(pitch), tie_(std::move(tie)) {}

std::optional<int> Note::midi() const {
    if (!pitch_) {
        return std::nullopt;
    }
    return pitch_->midi();
}

// The copy has neither a measure nor a chord, even when the source is a chord component;
// Chord::clone restores the chord link by building a new chord.
std::unique_ptr<Element> Note::clone() const {
    return std::make_unique<Note>(placement(), attributes(), pitch_, tie_);
}

namespace {

// Duration, grace flag, beams, stem and the rest come from the first note, while expressions and
// articulations are gathered from all notes. An empty list gives default attributes, with a length
// of 0.
NoteAttributes chord_attributes(const std::vector<std::unique_ptr<Note>>& notes) {
    if (notes.empty()) {
        return {};
    }
    NoteAttributes merged = notes.front()->attributes();
    // The first note's lists are cleared because the loop visits that note again; this also
    // removes duplicates within its own lists.
    merged.expressions.clear();
    merged.articulations.clear();
    for (const auto& note : notes) {
        for (const auto& expression : note->expressions()) {
            // Matching is by kind, so the first one met wins: a "TrillExtension" of type "start"
            // on one note hides a "stop" on a later note of the chord.
            const bool known = std::ranges::any_of(
                merged.expressions, [&](const Expression& e) { return e.kind == expression.kind; });
            if (!known) {
                merged.expressions.push_back(expression);
            }
        }
        for (const auto& articulation : note->articulations()) {
            if (std::ranges::find(merged.articulations, articulation) == merged.articulations.end()) {
                merged.articulations.push_back(articulation);
            }
        }
    }
    return merged;
}

}  // namespace

// The base class is initialised before notes_, so chord_attributes still sees the full list before
// it is moved away. The address stored in the notes stays valid because elements can be neither
// copied nor moved.
Chord::Chord(Placement placement, std::vector<std::unique_ptr<Note>> notes)
    : GeneralNote(KIND, std::move(placement), chord_attributes(notes)), notes_(std::move(notes)) {
    for (auto& note : notes_) {
        note->chord_ = this;
    }
}

// Unpitched notes are skipped, so the result may be shorter than notes() and its positions need
// not match.
std::vector<Pitch> Chord::pitches() const {
    std::vector<Pitch> pitches;
    for (const auto& note : notes_) {
        if (note->pitch()) {
            pitches.push_back(*note->pitch());
        }
    }
    return pitches;
}

// Components are not in the measure's element list, so without this call their measure would stay
// null and score_offset() would throw.
void Chord::place_components(const Measure* measure) {
    for (auto& note : notes_) {
        note->measure_ = measure;
    }
}

// Copies the notes and lets the constructor merge the attributes again and point the copies at the
// new chord.
std::unique_ptr<Element> Chord::clone() const {
    std::vector<std::unique_ptr<Note>> copies;
    copies.reserve(notes_.size());
    for (const auto& note : notes_) {
        copies.push_back(std::make_unique<Note>(note->placement(), note->attributes(), note->pitch(), note->tie()));
    }
    return std::make_unique<Chord>(placement(), std::move(copies));
}

std::unique_ptr<Element> Rest::clone() const { return std::make_unique<Rest>(placement(), attributes()); }

// An exact match wins, so "sf" gives 0.85 straight from the table. Otherwise "sfz" becomes "fz",
// then "f", giving 0.7, and "sffz" becomes "ff", giving 0.85. "rfz" has no "s", becomes "rf", is
// not found and gives the neutral 0.5.
double dynamic_level(std::string_view kind) {
    if (const auto found = DYNAMIC_LEVELS.find(kind); found != DYNAMIC_LEVELS.end()) {
        return found->second;
    }
    std::string rewritten(kind);
    // The test finds an "s" anywhere, yet it is the first character that goes, whatever it is.
    if (rewritten.find('s') != std::string::npos && !rewritten.empty()) {
        rewritten.erase(0, 1);
    }
    if (!rewritten.empty() && rewritten.back() == 'z') {
        rewritten.pop_back();
    }
    const auto found = DYNAMIC_LEVELS.find(rewritten);
    return found != DYNAMIC_LEVELS.end() ? found->second : NEUTRAL_DYNAMIC_LEVEL;
}

double Dynamic::level() const { return dynamic_level(value_); }

std::unique_ptr<Element> Dynamic::clone() const { return std::make_unique<Dynamic>(placement(), value_); }

std::unique_ptr<Element> TextExpression::clone() const {
    return std::make_unique<TextExpression>(placement(), content_);
}

std::optional<double> MetronomeMark::quarter_bpm() const {
    const auto number = data_.number_sounding ? data_.number_sounding : data_.number;
    if (!number) {
        return std::nullopt;
    }
    if (*number == 0.0) {
        throw UnreadableScoreError(
            damaged_score_refusal(score_subject({}), "a tempo mark cannot be read", "its tempo is 0"));
    }
    return *number * data_.referent.to_double();
}

std::unique_ptr<Element> MetronomeMark::clone() const { return std::make_unique<MetronomeMark>(placement(), data_); }

std::unique_ptr<Element> TimeSignatureMark::clone() const {
    return std::make_unique<TimeSignatureMark>(placement(), numerator_, denominator_);
}

std::unique_ptr<Element> KeySignatureMark::clone() const {
    return std::make_unique<KeySignatureMark>(placement(), sharps_, mode_);
}

std::unique_ptr<Element> ClefMark::clone() const {
    return std::make_unique<ClefMark>(placement(), sign_);
}

// With 2 sharps, F (index 0) and C (index 1) are below 2 and give 1, while G (index 2) gives 0.
// Counts beyond 7 still give at most one semitone.
int key_alteration(int sharps, char step) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(step)));
    const auto position = SHARP_ORDER.find(upper);
    if (position == std::string_view::npos) {
        throw ValidationError("Pitch step must be a letter from A to G.");
    }
    const int index = static_cast<int>(position);
    if (sharps > 0) {
        return index < sharps ? 1 : 0;
    }
    // Flats are added from the other end, so the index is mirrored: with -3, B, E and A give 0, 1
    // and 2, all below 3, hence -1, while D gives 3, hence 0. A count of 0 also comes here and
    // gives 0.
    return (6 - index) < -sharps ? -1 : 0;
}

// The element must not be null. It is appended without sorting by offset, so callers add elements
// in walk order. The returned reference survives later additions, because the list holds pointers
// and growing it does not move the element.
const Element& Measure::add_element(std::unique_ptr<Element> element) {
    element->measure_ = this;
    if (element->kind() == ElementKind::CHORD) {
        static_cast<Chord&>(*element).place_components(this);
    }
    elements_.push_back(std::move(element));
    return *elements_.back();
}

Rational Part::quarter_length() const {
    if (measures_.empty()) {
        return {};
    }
    return measures_.back()->offset() + measures_.back()->quarter_length();
}

// The start is fixed from the lengths known now; with lengths 4 and 3 already present, the new
// measure starts at 7. It must be read before the push, after which the last measure would be the
// new one.
Measure& Part::add_measure(MeasureInfo info) {
    const Rational offset = quarter_length();
    measures_.push_back(std::make_unique<Measure>(this, offset, std::move(info)));
    measures_.back()->index_ = measures_.size() - 1;
    return *measures_.back();
}

// Measures past the end of the list keep their length but still move: three measures of 4 given
// the single length 1 start at 0, 1 and 5. Offsets of elements within their measures are left
// alone.
void Part::set_measure_lengths(const std::vector<Rational>& lengths) {
    Rational offset;
    for (std::size_t index = 0; index < measures_.size(); ++index) {
        Measure& measure = *measures_[index];
        measure.offset_ = offset;
        if (index < lengths.size()) {
            measure.info_.quarter_length = lengths[index];
        }
        offset += measure.info_.quarter_length;
    }
}

// The spanner does not own its ends, so the notes must outlive it; either end may be null.
const Spanner& Part::add_spanner(SpannerKind kind, const GeneralNote* first, const GeneralNote* last) {
    spanners_.push_back(std::make_unique<Spanner>(kind, first, last));
    return *spanners_.back();
}

Rational Score::quarter_length() const {
    Rational longest;
    for (const auto& part : parts_) {
        longest = std::max(longest, part->quarter_length());
    }
    return longest;
}

Part& Score::add_part(std::string id, std::optional<std::string> name, std::optional<int> staff,
                      std::optional<std::string> written_id) {
    // Taken before id is moved into the new part, since the fallback copies id.
    std::string written = written_id.value_or(id);
    parts_.push_back(std::make_unique<Part>(this, std::move(id), std::move(name), staff, std::move(written)));
    return *parts_.back();
}

const GeneralNote* as_note_or_chord(const Element* element) {
    if (element == nullptr || (element->kind() != ElementKind::NOTE && element->kind() != ElementKind::CHORD)) {
        return nullptr;
    }
    return static_cast<const GeneralNote*>(element);
}

std::vector<const GeneralNote*> notes_and_chords(const Part& part) {
    std::vector<const GeneralNote*> found;
    for (const auto& measure : part.measures()) {
        for (const auto& element : measure->elements()) {
            if (const auto* note = as_note_or_chord(element.get())) {
                found.push_back(note);
            }
        }
    }
    return found;
}

// Goes through one part after another, so the result is not in time order across parts.
std::vector<const GeneralNote*> notes_and_chords(const Score& score) {
    std::vector<const GeneralNote*> found;
    for (const auto& part : score.parts()) {
        const auto of_part = notes_and_chords(*part);
        found.insert(found.end(), of_part.begin(), of_part.end());
    }
    return found;
}

std::vector<const Spanner*> spanners_of(const Part& part, SpannerKind kind) {
    std::vector<const Spanner*> found;
    for (const auto& spanner : part.spanners()) {
        if (spanner->kind() == kind) {
            found.push_back(spanner.get());
        }
    }
    return found;
}

std::vector<const Spanner*> spanners_of(const Score& score, SpannerKind kind) {
    std::vector<const Spanner*> found;
    for (const auto& part : score.parts()) {
        const auto of_part = spanners_of(*part, kind);
        found.insert(found.end(), of_part.begin(), of_part.end());
    }
    return found;
}

// Tests both hairpin kinds in one pass, which keeps them in the order they were added; joining two
// spanners_of results would group them by kind.
std::vector<const Spanner*> hairpins_of(const Score& score) {
    std::vector<const Spanner*> found;
    for (const auto& part : score.parts()) {
        for (const auto& spanner : part->spanners()) {
            if (spanner->is_hairpin()) {
                found.push_back(spanner.get());
            }
        }
    }
    return found;
}

// Part order counts before time: a mark late in the first part is returned ahead of one at the
// start of the second.
const TimeSignatureMark* first_time_signature(const Score& score) {
    const auto marks = elements_of<TimeSignatureMark>(score);
    return marks.empty() ? nullptr : marks.front();
}

const KeySignatureMark* first_key_signature(const Score& score) {
    const auto marks = elements_of<KeySignatureMark>(score);
    return marks.empty() ? nullptr : marks.front();
}

}  // namespace cantaro::practice::musicxml
