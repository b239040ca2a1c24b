#pragma once

// Generated scores just inside the engraving limits, each pressing on a
// different side of them: the measures, the notes crowded into measures, the
// notes and staff measures played out, the passes through repeats, what a
// score writes besides its notes, and the measures its texts keep on one line.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../tests/support/score_text.hpp"
#include "../tests/support/temporary_directory.hpp"
#include "score/input/score_input_limits.hpp"
#include "score/input/score_markup_limits.hpp"

namespace cantaro::bench {

using test_support::repeated_text;
using test_support::write_score_start;

// Parts of equal staves and measures. The first `repeated` measures of each
// part are sections of `section` measures, each played twice, holding
// `crowded_in_repeats` measures of MAX_MEASURE_NOTES notes spread evenly
// (in chords of `chord_notes`); the measures after hold `crowded_after` of
// them; every other measure holds `notes_per_staff` notes (or chords of
// `chord_notes`) in each of `voices` voices of each staff, after `silence`
// quarter notes that the engraving library fills in, in `octave` where one
// is named. Each such note holds `note_markup`
// `note_markup_times` over (inside a notations group when one is named), and
// each measure begins with `measure_markup` `measure_markup_times` over.
struct LimitShape {
    const char* name;
    std::size_t parts = 1;
    std::size_t staves = 2;
    std::size_t measures = 0;
    std::size_t repeated = 0;
    std::size_t section = 1;
    std::size_t crowded_in_repeats = 0;
    std::size_t crowded_after = 0;
    std::size_t chord_notes = 1;
    std::size_t notes_per_staff = 1;
    std::size_t voices = 1;
    int silence = 0;
    const char* note_markup = "";
    std::size_t note_markup_times = 1;
    const char* measure_markup = "";
    std::size_t measure_markup_times = 1;
    // The group of the note's notations the repeated note markup goes in.
    const char* note_markup_group = nullptr;
    // What the first and the last note of each voice of a measure hold besides.
    const char* first_note_markup = "";
    const char* last_note_markup = "";
    // The written value of every note, instead of that of its length.
    const char* note_type = nullptr;
    // What each measure ends with, after its notes.
    const char* measure_end_markup = "";
    // The measure markup goes in the first so many measures alone, when not 0.
    std::size_t marked_measures = 0;
    // The octave of every note that is no chord's upper note, instead of one
    // inside each staff.
    std::size_t octave = 0;
};

// The shapes at the limits: a piano score, and one of a single staff, at the
// measures, notes played out, passes and measures crowded with notes;
// sixteen staves at the notes and the notes played out on them; sixty-four
// staves at the staves and the measures played out; measures crowded with
// the largest chords, measures of the most voices and measures of long
// silences at the notes and the silence filled in; then scores of one staff
// of quarter notes at what a score asks besides them: ties, beams or octave
// shifts begun and never ended, as many as the notes they span allow;
// measures crowded with directions; directions, harmonies and elements of
// kinds no list names, as many as the elements allow; the most verses; the
// most fingerings, one on each note and forty, and fingerings beside a text
// at the end of every measure; a key, time and clef in every measure; and
// the most tuplets and the longest; and measures each ended by texts that run
// on into the next, as many as the library may lay out on one line, on a
// staff of sixteen voices, and of chords under the staff; and a fermata on
// every voice of a staff of 32. A score past a limit is refused, and its
// benchmark fails with the reason.
inline constexpr std::size_t PIANO_MEASURES = score::MAX_ENGRAVED_MEASURES / 2;
// Quarter notes of silence before a measure's notes: with them it reaches
// 254 quarters, just inside MAX_MEASURE_QUARTERS.
inline constexpr int LONG_SILENCE = 250;
inline constexpr std::size_t QUARTERS = 4;
// Measures of quarter notes each beginning a mark never ended, as many as
// MAX_SPANNED_NOTES allows: the marks of measure m (of M) span the 4 (M - m)
// notes from it to the end.
inline constexpr std::size_t most_marked_measures() {
    std::size_t measures = 0;
    while (2 * QUARTERS * QUARTERS * (measures + 1) * (measures + 2) / 2 <= score::MAX_SPANNED_NOTES) {
        ++measures;
    }
    return measures;
}
inline constexpr std::size_t MARKED_MEASURES = most_marked_measures();
// Elements of the kinds below (a note, a direction, a harmony, a lyric, two
// kinds no list names), as the bounds count them.
inline constexpr std::size_t DIRECTION_ELEMENTS = 3;
inline constexpr std::size_t HARMONY_ELEMENTS = 4;
inline constexpr std::size_t VERSE_ELEMENTS = 3 * score::LYRIC_ELEMENT_WEIGHT;
inline constexpr std::size_t UNNAMED_ELEMENTS = 3;
// Measures that hold `per_measure` elements as the bounds count them, as
// many as MAX_SCORE_ELEMENTS allows, each measure counted too, and the part
// and the first measure's attributes.
inline constexpr std::size_t FIRST_MEASURE_ELEMENTS = 16;
inline constexpr std::size_t measures_of(std::size_t per_measure) {
    return (score::MAX_SCORE_ELEMENTS - FIRST_MEASURE_ELEMENTS) / (per_measure + 1);
}
// Measures crowded with notes, as many as MAX_CROWDED_NOTES allows beside
// the others.
inline constexpr std::size_t CROWDED_MEASURES = score::MAX_CROWDED_MEASURES - 1;
// Marks each crowded measure holds, as many as MAX_CROWDED_MARKS allows.
inline constexpr std::size_t CROWDED_DIRECTIONS = score::MAX_CROWDED_MARKS / DIRECTION_ELEMENTS;
inline constexpr std::size_t MANY_DIRECTIONS = 8;
// Measures of the most voices, a note in each, as many as MAX_CROWDED_MARKS
// allows with the backups between the voices (two elements each), one left
// for the first measure's attributes.
inline constexpr std::size_t MOST_VOICES_MEASURES =
    std::min(score::MAX_ENGRAVED_NOTES / score::MAX_MEASURE_VOICES,
             score::MAX_CROWDED_MEASURES * score::MAX_CROWDED_MARKS * score::MAX_CROWDED_MARKS /
                     (4 * (score::MAX_MEASURE_VOICES - 1) * (score::MAX_MEASURE_VOICES - 1)) -
                 1);
inline constexpr std::size_t MANY_HARMONIES = 8;
inline constexpr std::size_t MANY_UNNAMED = 8;
inline constexpr std::size_t MANY_VERSES = 3;
inline constexpr std::size_t MANY_FINGERINGS = 40;
inline constexpr const char* OCTAVE_SHIFT =
    "<direction><direction-type><octave-shift type=\"down\" size=\"8\"/></direction-type></direction>";
// A word as wide as the room the four quarter notes after it make, so that
// the library can end a line after its measure; after the last note, it
// runs on into the next.
inline constexpr const char* DIRECTION = "<direction><direction-type><words>dim.</words></direction-type></direction>";
inline constexpr const char* TWO_WORDS =
    "<direction><direction-type><words>dim.</words></direction-type></direction>"
    "<direction><direction-type><words>poco</words></direction-type></direction>";
inline constexpr const char* HARMONY = "<harmony><root><root-step>C</root-step></root><kind>major</kind></harmony>";
inline constexpr const char* UNNAMED = "<grouping type=\"single\"><feature>motif</feature></grouping><bookmark id=\"b\"/>";
inline constexpr const char* VERSE = "<lyric><syllabic>single</syllabic><text>la</text></lyric>";
inline constexpr const char* FINGERING = "<fingering>1</fingering>";
// A tuplet of a measure's notes: 128 64th notes in the time of 64, or four
// quarter notes in the time of four.
inline constexpr std::size_t LONGEST_TUPLET = score::MAX_TUPLET_NOTES;
inline constexpr std::size_t longest_tuplets() {
    return score::MAX_TUPLET_WEIGHT / (LONGEST_TUPLET * LONGEST_TUPLET * LONGEST_TUPLET);
}
inline constexpr const char* TUPLET_BEGUN = "<notations><tuplet type=\"start\" bracket=\"yes\"/></notations>";
inline constexpr const char* TUPLET_ENDED = "<notations><tuplet type=\"stop\"/></notations>";
// Measures of a fingering on each of their quarter notes and a text at their
// end, as many as MAX_FINGERINGS_BESIDE_END_MARKS allows.
inline constexpr std::size_t most_fingered_measures_with_end_texts() {
    std::size_t measures = 0;
    while (QUARTERS * (measures + 1) * (measures + 1) <= score::MAX_FINGERINGS_BESIDE_END_MARKS) {
        ++measures;
    }
    return measures;
}
// Measures of `per_measure` elements as the bounds count them, each ended by
// texts that run on into the next, as many as MAX_UNBROKEN_LINE_WEIGHT
// allows on one line, the first measure's attributes with them.
inline constexpr std::size_t FIRST_ATTRIBUTES_ELEMENTS = 6;
inline constexpr std::size_t most_unbroken_measures(std::size_t per_measure) {
    std::size_t measures = 0;
    const auto weight = [&](std::size_t count) { return count * (count * per_measure + FIRST_ATTRIBUTES_ELEMENTS); };
    while (weight(measures + 1) <= score::MAX_UNBROKEN_LINE_WEIGHT) {
        ++measures;
    }
    return measures;
}
// Sixteen voices of four notes after a backup each, and two words after them.
inline constexpr std::size_t MANY_VOICES = 16;
inline constexpr std::size_t MANY_VOICES_ELEMENTS =
    MANY_VOICES * QUARTERS + (MANY_VOICES - 1) * 2 + 2 * DIRECTION_ELEMENTS;
// Four chords of eight notes under the treble staff, its ledger lines the
// most the library works through on a line, and two words after them.
inline constexpr std::size_t LOW_CHORD_NOTES = 8;
inline constexpr std::size_t LOW_OCTAVE = 2;
inline constexpr std::size_t LOW_CHORDS_ELEMENTS = QUARTERS * LOW_CHORD_NOTES + 2 * DIRECTION_ELEMENTS;
// Measures of a staff of the most voices, a fermata on the first note of
// each, as many as MAX_MARKS_BESIDE_VOICES allows.
inline constexpr const char* FERMATA = "<notations><fermata type=\"upright\"/></notations>";
inline constexpr std::size_t MARKED_VOICES_MEASURES =
    score::MAX_MARKS_BESIDE_VOICES / (score::MAX_MEASURE_VOICES * score::MAX_MEASURE_VOICES);
inline constexpr LimitShape LIMIT_SHAPES[] = {
    {.name = "piano", .parts = 1, .staves = 2, .measures = PIANO_MEASURES,
     .repeated = score::MAX_PERFORMED_MEASURES / 2 - PIANO_MEASURES, .section = 24,
     .crowded_in_repeats = CROWDED_MEASURES / 2, .crowded_after = CROWDED_MEASURES - CROWDED_MEASURES / 2},
    {.name = "one staff", .parts = 1, .staves = 1, .measures = score::MAX_ENGRAVED_MEASURES,
     .repeated = score::MAX_PERFORMED_MEASURES - score::MAX_ENGRAVED_MEASURES, .section = 48,
     .crowded_in_repeats = CROWDED_MEASURES / 2, .crowded_after = CROWDED_MEASURES - CROWDED_MEASURES / 2},
    {.name = "sixteen staves", .parts = 8, .staves = 2, .measures = score::MAX_ENGRAVED_MEASURES / 16,
     .repeated = score::MAX_REPEAT_PASSES, .section = 2, .notes_per_staff = 4},
    {.name = "sixty-four staves", .parts = score::MAX_ENGRAVED_STAVES, .staves = 1,
     .measures = score::MAX_ENGRAVED_MEASURES / score::MAX_ENGRAVED_STAVES,
     .repeated = (score::MAX_PERFORMED_MEASURES - score::MAX_ENGRAVED_MEASURES) / score::MAX_ENGRAVED_STAVES,
     .section = 2},
    {.name = "largest chords", .parts = 1, .staves = 2, .measures = score::MAX_ENGRAVED_NOTES / score::MAX_MEASURE_NOTES,
     .crowded_after = score::MAX_ENGRAVED_NOTES / score::MAX_MEASURE_NOTES, .chord_notes = score::MAX_CHORD_NOTES},
    {.name = "most voices", .parts = 1, .staves = 2, .measures = MOST_VOICES_MEASURES,
     .voices = score::MAX_MEASURE_VOICES / 2},
    {.name = "long silences", .parts = 1, .staves = 1,
     .measures = static_cast<std::size_t>(score::MAX_FILLED_QUARTERS) / LONG_SILENCE, .silence = LONG_SILENCE},
    {.name = "ties begun", .staves = 1, .measures = MARKED_MEASURES, .notes_per_staff = QUARTERS,
     .note_markup = "<tie type=\"start\"/><notations><tied type=\"start\"/></notations>"},
    {.name = "beams begun", .staves = 1, .measures = MARKED_MEASURES, .notes_per_staff = QUARTERS,
     .note_markup = "<beam number=\"1\">begin</beam>"},
    {.name = "octave shifts begun", .staves = 1, .measures = MARKED_MEASURES, .notes_per_staff = QUARTERS,
     .measure_markup = OCTAVE_SHIFT, .measure_markup_times = QUARTERS},
    {.name = "crowded directions", .staves = 1, .measures = score::MAX_CROWDED_MEASURES, .notes_per_staff = QUARTERS,
     .measure_markup = DIRECTION, .measure_markup_times = CROWDED_DIRECTIONS},
    {.name = "directions", .staves = 1, .measures = measures_of(QUARTERS + MANY_DIRECTIONS * DIRECTION_ELEMENTS),
     .notes_per_staff = QUARTERS, .measure_markup = DIRECTION, .measure_markup_times = MANY_DIRECTIONS},
    {.name = "harmonies", .staves = 1, .measures = measures_of(QUARTERS + MANY_HARMONIES * HARMONY_ELEMENTS),
     .notes_per_staff = QUARTERS, .measure_markup = HARMONY, .measure_markup_times = MANY_HARMONIES},
    {.name = "kinds no list names", .staves = 1, .measures = measures_of(QUARTERS + MANY_UNNAMED * UNNAMED_ELEMENTS),
     .notes_per_staff = QUARTERS, .measure_markup = UNNAMED, .measure_markup_times = MANY_UNNAMED},
    {.name = "lyrics", .staves = 1, .measures = measures_of(QUARTERS * (1 + MANY_VERSES * VERSE_ELEMENTS)),
     .notes_per_staff = QUARTERS, .note_markup = VERSE, .note_markup_times = MANY_VERSES},
    {.name = "fingerings", .staves = 1, .measures = score::MAX_NOTATION_MARKS / QUARTERS, .notes_per_staff = QUARTERS,
     .note_markup = "<notations><technical>\n<fingering>1</fingering></technical></notations>"},
    {.name = "forty fingerings a note", .staves = 1, .measures = score::MAX_NOTATION_MARKS / MANY_FINGERINGS / QUARTERS,
     .notes_per_staff = QUARTERS, .note_markup = FINGERING, .note_markup_times = MANY_FINGERINGS,
     .note_markup_group = "technical"},
    {.name = "fingerings beside end texts", .staves = 1, .measures = most_fingered_measures_with_end_texts(),
     .notes_per_staff = QUARTERS, .note_markup = FINGERING, .note_markup_group = "technical",
     .measure_end_markup = DIRECTION},
    {.name = "key, time and clef changes", .staves = 1, .measures = score::MAX_ATTRIBUTE_CHANGES / 3,
     .notes_per_staff = QUARTERS,
     .measure_markup = "<attributes><key><fifths>-2</fifths></key><time><beats>4</beats><beat-type>4</beat-type>"
                       "</time><clef><sign>F</sign><line>4</line></clef></attributes>"},
    {.name = "most tuplets", .staves = 1, .measures = score::MAX_TUPLETS, .notes_per_staff = QUARTERS,
     .note_markup = "<time-modification><actual-notes>4</actual-notes><normal-notes>4</normal-notes>"
                    "</time-modification>",
     .first_note_markup = TUPLET_BEGUN, .last_note_markup = TUPLET_ENDED},
    {.name = "longest tuplets", .staves = 1, .measures = longest_tuplets(), .notes_per_staff = LONGEST_TUPLET,
     .note_markup = "<time-modification><actual-notes>128</actual-notes><normal-notes>64</normal-notes>"
                    "</time-modification>",
     .first_note_markup = TUPLET_BEGUN, .last_note_markup = TUPLET_ENDED, .note_type = "64th"},
    {.name = "texts running on over sixteen voices", .staves = 1,
     .measures = most_unbroken_measures(MANY_VOICES_ELEMENTS), .notes_per_staff = QUARTERS, .voices = MANY_VOICES,
     .measure_end_markup = TWO_WORDS},
    {.name = "texts running on over chords under the staff", .staves = 1,
     .measures = most_unbroken_measures(LOW_CHORDS_ELEMENTS), .chord_notes = LOW_CHORD_NOTES,
     .notes_per_staff = QUARTERS, .measure_end_markup = TWO_WORDS, .octave = LOW_OCTAVE},
    {.name = "fermatas beside thirty-two voices", .staves = 1, .measures = MARKED_VOICES_MEASURES,
     .notes_per_staff = QUARTERS, .voices = score::MAX_MEASURE_VOICES, .first_note_markup = FERMATA},
};

// Scores whose first half carries their cost, as a score whose opening
// measures are thick with long texts does.
inline const std::string LONG_WORDS =
    "<direction><direction-type><words>" + std::string(1500, 'a') + "</words></direction-type></direction>";
inline constexpr std::size_t WORDS_A_MEASURE = 89;
inline const LimitShape COSTLY_OPENING_SHAPES[] = {
    {.name = "long words in the first half", .parts = 1, .staves = 2, .measures = 64, .notes_per_staff = QUARTERS,
     .measure_markup = LONG_WORDS.c_str(), .measure_markup_times = WORDS_A_MEASURE, .marked_measures = 32},
};

class LimitScore {
public:
    explicit LimitScore(const LimitShape& shape) : shape_(shape), path_(directory_.path() / "limit.musicxml") {
        std::ofstream out(path_);
        write_score_start(out, shape.parts);
        for (std::size_t part = 1; part <= shape.parts; ++part) {
            out << "<part id=\"P" << part << "\">";
            for (std::size_t index = 0; index < shape.measures; ++index) {
                out << measure(index);
            }
            out << "</part>";
        }
        out << "</score-partwise>";
    }

    const std::filesystem::path& path() const { return path_; }

private:
    // A whole 4/4 measure in divisions of a 128th note; a crowded measure
    // runs over it in 32nd notes, as a written-out cadenza does.
    static constexpr int QUARTER_DIVISIONS = 32;
    static constexpr int MEASURE_DIVISIONS = 4 * QUARTER_DIVISIONS;
    static constexpr int CROWDED_NOTE_DIVISIONS = 4;
    static constexpr const char* STEPS[] = {"C", "D", "E", "F", "G", "A", "B"};
    static constexpr std::size_t STEP_COUNT = std::size(STEPS);
    static constexpr std::size_t CHORD_OCTAVES = 8;

    // Whether the measure at `offset` of `span` measures is one of `count` spread evenly over them.
    static bool spread(std::size_t offset, std::size_t span, std::size_t count) {
        if (count == 0) {
            return false;
        }
        const std::size_t spacing = std::max<std::size_t>(1, span / count);
        return offset % spacing == 0 && offset / spacing < count;
    }

    bool crowded(std::size_t index) const {
        if (index < shape_.repeated) {
            return spread(index, shape_.repeated, shape_.crowded_in_repeats);
        }
        return spread(index - shape_.repeated, shape_.measures - shape_.repeated, shape_.crowded_after);
    }

    std::string measure(std::size_t index) const {
        std::string xml = "<measure number=\"" + std::to_string(index + 1) + "\">";
        if (index == 0) {
            xml += "<attributes><divisions>" + std::to_string(QUARTER_DIVISIONS) +
                   "</divisions><time><beats>4</beats><beat-type>4</beat-type></time><staves>" +
                   std::to_string(shape_.staves) + "</staves></attributes>";
        }
        const bool repeats = index < shape_.repeated;
        if (repeats && index % shape_.section == 0) {
            xml += "<barline location=\"left\"><repeat direction=\"forward\"/></barline>";
        }
        if (shape_.marked_measures == 0 || index < shape_.marked_measures) {
            xml += repeated_text(shape_.measure_markup, shape_.measure_markup_times);
        }
        xml += crowded(index) ? crowded_staves(index) : plain_staves(index);
        xml += shape_.measure_end_markup;
        if (repeats && index % shape_.section == shape_.section - 1) {
            xml += "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
        }
        return xml + "</measure>";
    }

    // MAX_MEASURE_NOTES notes shared by the staves, in 32nd-note chords.
    std::string crowded_staves(std::size_t index) const {
        const std::size_t chords = score::MAX_MEASURE_NOTES / shape_.staves / shape_.chord_notes;
        std::string xml;
        for (std::size_t staff = 1; staff <= shape_.staves; ++staff) {
            xml += backup_to_start(staff, static_cast<int>(chords) * CROWDED_NOTE_DIVISIONS);
            for (std::size_t chord = 0; chord < chords; ++chord) {
                xml += chord_xml(index + chord, staff, staff, CROWDED_NOTE_DIVISIONS);
            }
        }
        return xml;
    }

    // A chord of `chord_notes` (a note alone when 1), the first of them
    // holding `markup`; chord notes climb the octaves from the lowest, or
    // the steps from the shape's octave.
    std::string chord_xml(std::size_t step, std::size_t staff, std::size_t voice, int duration,
                          const std::string& markup = "") const {
        std::string xml;
        for (std::size_t note = 0; note < shape_.chord_notes; ++note) {
            std::size_t octave = note == 0 ? staff_octave(staff) : 1 + note / STEP_COUNT % CHORD_OCTAVES;
            if (shape_.octave > 0) {
                octave = shape_.octave + (step + 2 * note) / STEP_COUNT - step / STEP_COUNT;
            }
            xml += note_xml(shape_.octave > 0 ? step + 2 * note : step + note, octave, voice, staff, duration,
                            note > 0, note == 0 ? markup : "");
        }
        return xml;
    }

    // Each staff's voices, each after its silence, holding a whole measure of notes.
    std::string plain_staves(std::size_t index) const {
        const int duration = MEASURE_DIVISIONS / static_cast<int>(shape_.notes_per_staff);
        const int voice_length = shape_.silence * QUARTER_DIVISIONS + MEASURE_DIVISIONS;
        std::string xml;
        std::size_t voice = 0;
        for (std::size_t staff = 1; staff <= shape_.staves; ++staff) {
            for (std::size_t staff_voice = 0; staff_voice < shape_.voices; ++staff_voice) {
                xml += backup_to_start(++voice, voice_length);
                if (shape_.silence > 0) {
                    xml += "<forward><duration>" + std::to_string(shape_.silence * QUARTER_DIVISIONS) +
                           "</duration></forward>";
                }
                for (std::size_t note = 0; note < shape_.notes_per_staff; ++note) {
                    xml += chord_xml(index + note + staff_voice, staff, voice, duration, note_markup(note));
                }
            }
        }
        return xml;
    }

    // What the note at `note` of its voice holds besides its pitch and length.
    std::string note_markup(std::size_t note) const {
        std::string markup = repeated_text(shape_.note_markup, shape_.note_markup_times);
        if (shape_.note_markup_group != nullptr) {
            markup = std::string("<notations><") + shape_.note_markup_group + ">" + markup + "</" +
                     shape_.note_markup_group + "></notations>";
        }
        markup += note == 0 ? shape_.first_note_markup : "";
        return markup + (note + 1 == shape_.notes_per_staff ? shape_.last_note_markup : "");
    }

    // Back to the measure's start before every voice but the first.
    static std::string backup_to_start(std::size_t voice, int length) {
        return voice > 1 ? "<backup><duration>" + std::to_string(length) + "</duration></backup>" : "";
    }

    static std::size_t staff_octave(std::size_t staff) { return staff % 2 == 1 ? 5 : 3; }


    std::string note_xml(std::size_t step, std::size_t octave, std::size_t voice, std::size_t staff, int duration,
                         bool in_chord, const std::string& markup = "") const {
        return std::string("<note>") + (in_chord ? "<chord/>" : "") + "<pitch><step>" + STEPS[step % STEP_COUNT] +
               "</step><octave>" + std::to_string(octave) + "</octave></pitch><duration>" + std::to_string(duration) +
               "</duration><voice>" + std::to_string(voice) + "</voice><type>" +
               (shape_.note_type != nullptr ? shape_.note_type : note_type(duration)) +
               "</type><staff>" + std::to_string(staff) + "</staff>" + markup + "</note>";
    }

    static std::string note_type(int duration) {
        switch (duration) {
            case 1: return "128th";
            case 2: return "64th";
            case 4: return "32nd";
            case 8: return "16th";
            case 32: return "quarter";
            case 64: return "half";
            default: return "whole";
        }
    }

    LimitShape shape_;
    cantaro::test_support::TemporaryDirectory directory_;
    std::filesystem::path path_;
};

}  // namespace cantaro::bench
