#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "score/input/engraving_refusal.hpp"
#include "score/input/markup_line_breaks.hpp"
#include "score/input/markup_spans.hpp"
#include "score/input/markup_tuplets.hpp"
#include "score/input/markup_voices.hpp"

namespace cantaro::score {

// What a score asks the engraving library to lay out besides the length of
// its notes. Each element costs the library time and memory, whatever its
// kind: a note, each element of its notations and lyrics, each direction,
// harmony, figured bass or other element of a measure and everything inside
// it, and the score's other elements; the elements that describe a note (its
// pitch, length, voice, stem, beams and the like) go with the note. Text
// between elements changes nothing. Some kinds cost more than their
// number: marks in notations, fingerings foremost; marks that span notes, by
// the notes they reach over; tuplets, by the cube of their notes; keys, times
// and clefs; notes or marks crowded into one measure, by the square of their
// number there, and marks that span notes begun where many notes begin, by
// the one times the other; marks on the notes of one chord, which the library weighs
// against each other; fingerings beside texts written at the end of a
// measure (after its last note), likewise; marks on the notes of a staff of
// many voices, by the voices; and measures the library cannot break into
// lines, by their number times what they hold. The largest
// concert scores stay far inside each limit.

// Elements as counted above, in the whole score.
inline constexpr std::size_t MAX_SCORE_ELEMENTS = 120000;
// Each element of a lyric counts as this many: the library lays a verse's
// syllables out against one another along the system, and at the bound a
// score of verses cost it half as much again as one of directions.
inline constexpr std::size_t LYRIC_ELEMENT_WEIGHT = 2;
// Elements of one note, those that describe it too.
inline constexpr std::size_t MAX_NOTE_ELEMENTS = 64;
// Marks in the notations of notes (articulations, ornaments, fingerings and
// the rest, those that span notes too), group elements not counted.
inline constexpr std::size_t MAX_NOTATION_MARKS = 10000;
// The notes all marks that span notes reach over, a note counted once for
// each mark over it (SpanTally).
inline constexpr std::uint64_t MAX_SPANNED_NOTES = 25'000'000;
// Notes in one tuplet; and the tuplets, weighed by the cube of their notes
// (TupletTally), as many as MAX_TUPLETS of up to TUPLET_WEIGHT_NOTES notes.
inline constexpr std::uint64_t MAX_TUPLET_NOTES = 128;
inline constexpr std::uint64_t MAX_TUPLETS = 1500;
inline constexpr std::uint64_t MAX_TUPLET_WEIGHT =
    MAX_TUPLETS * TupletTally::TUPLET_WEIGHT_NOTES * TupletTally::TUPLET_WEIGHT_NOTES * TupletTally::TUPLET_WEIGHT_NOTES;
// Keys, times and clefs written, those a score starts with too.
inline constexpr std::size_t MAX_ATTRIBUTE_CHANGES = 250;
// The notes begun (chord notes go with their chord) in each measure, all
// parts together, squared and summed; the elements besides notes likewise:
// as much as
// MAX_CROWDED_MEASURES measures of MAX_CROWDED_NOTES notes begun, or of
// MAX_CROWDED_MARKS marks.
inline constexpr std::uint64_t MAX_CROWDED_NOTES = 512;
inline constexpr std::uint64_t MAX_CROWDED_MARKS = 512;
inline constexpr std::uint64_t MAX_CROWDED_MEASURES = 16;
// The marks that span notes begun in each measure, all parts together, times
// the notes begun there, summed: as much as MAX_CROWDED_MEASURES measures of
// MAX_CROWDED_NOTES notes begun with MAX_CROWDED_SPANS marks begun among them.
inline constexpr std::uint64_t MAX_CROWDED_SPANS = 24;

// The marks in the notations of one chord's notes (a note alone counted as
// a chord) times its notes that hold one.
inline constexpr std::uint64_t MAX_CHORD_MARKS = 256;
// The marks in the notations of each staff's notes in each measure times
// the voices of that staff there, summed (VoiceMarkTally): at the limit,
// measures of a staff of 32 voices with a fermata each cost the library
// about 7 seconds.
inline constexpr std::uint64_t MAX_MARKS_BESIDE_VOICES = 40'000;
// Fingerings times the marks written at the end of a measure, after the
// last note of its staff or voice (directions other than the ends of marks
// that span notes, harmonies and figured bass).
inline constexpr std::uint64_t MAX_FINGERINGS_BESIDE_END_MARKS = 20000;
// The stretches of measures the library cannot break into lines, because
// their texts run on past their barlines, each weighed by its measures times
// its elements (as counted above, a direction as the marks it draws),
// summed (LineBreakTally). At the limit,
// the costliest stretch found (measures of many voices' chords crowded with
// marks) costs the library about 8 seconds more than the same measures
// broken into lines, and one of notes under the staff about one.
inline constexpr std::uint64_t MAX_UNBROKEN_LINE_WEIGHT = 200'000;

// Counts what a score asks the engraving library to lay out, given its
// elements in document order with their depth below the root, and holds it
// to the limits above; `refuse` names the limit passed.
class MarkupCount {
public:
    explicit MarkupCount(const LimitError& refuse) : refuse_(refuse) {}

    void visit(const pugi::xml_node& element, int depth);
    // The totals, once the whole score is visited.
    void bound_totals();

private:
    // What an open element holds what follows it in: a part, the music of
    // one part's measure (the measure, or in a time-wise score the part
    // inside it), a note, or the notations or a lyric of a note.
    enum class Holder { part, measure, note, note_content };
    struct Open {
        Holder holder;
        int depth;
    };

    void close_deeper(int depth);
    void close(Holder holder);
    void open(Holder holder, int depth) { open_.push_back({holder, depth}); }
    bool inside(Holder holder) const;
    bool takes_room_on_line(const pugi::xml_node& element, std::string_view name, int depth);

    void read_part(const pugi::xml_node& part, int depth);
    void read_measure(int depth);
    void open_measure(int depth);
    void read_note(const pugi::xml_node& note, int depth);
    void count_note_element();
    void read_mark(const pugi::xml_node& element, std::string_view name);
    void read_spanning_mark(const pugi::xml_node& mark, std::string_view name);
    void begin_span(const std::string& key);
    void read_tuplet(const pugi::xml_node& tuplet);
    void read_measure_child(const pugi::xml_node& element, std::string_view name);
    void read_move(const pugi::xml_node& move, std::string_view name);
    void bound_unbroken_lines() const;
    void count_notation_mark(std::string_view name);
    void bound_tuplet(std::uint64_t notes) const;
    std::string mark_key(const pugi::xml_node& mark, std::string_view name) const;

    const LimitError& refuse_;
    std::vector<Open> open_;
    SpanTally spans_;
    TupletTally tuplets_;
    LineBreakTally line_breaks_;
    VoiceMarkTally voice_marks_;
    std::string part_;
    std::size_t part_measures_ = 0;
    std::size_t score_measures_ = 0;
    std::size_t measure_ = 0;
    pugi::xml_node note_;
    std::string voice_;
    bool in_notations_ = false;
    bool tie_begun_ = false;
    bool tie_ended_ = false;
    std::size_t elements_ = 0;
    // The elements of the measure under way that take room on its line.
    std::size_t measure_line_elements_ = 0;
    // The depth of the direction being read, if any.
    std::optional<int> direction_depth_;
    std::size_t note_elements_ = 0;
    std::size_t notation_marks_ = 0;
    std::size_t attribute_changes_ = 0;
    std::uint64_t fingerings_ = 0;
    std::uint64_t chord_marks_ = 0;
    std::uint64_t marked_chord_notes_ = 0;
    bool note_marked_ = false;
    std::uint64_t end_marks_ = 0;
    std::uint64_t marks_after_notes_ = 0;
    std::uint64_t measure_notes_begun_ = 0;
    std::uint64_t measure_marks_ = 0;
    std::uint64_t measure_spans_begun_ = 0;
    // What each measure holds in all parts together, which the library lays
    // out side by side.
    struct MeasureColumn {
        std::uint64_t notes_begun = 0;
        std::uint64_t marks = 0;
        std::uint64_t spans_begun = 0;
    };
    std::vector<MeasureColumn> columns_;
};

}  // namespace cantaro::score
