#pragma once

// Generated scores just inside the engraving limits, each pressing on a
// different side of them: the measures, the notes crowded into measures, the
// notes and staff measures played out, the passes through repeats, and what
// a score writes besides its notes.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../tests/support/temporary_directory.hpp"
#include "score/score_input_limits.hpp"
#include "score/score_markup_limits.hpp"

namespace cantaro::bench {

// Parts of equal staves and measures. The first `repeated` measures of each
// part are sections of `section` measures, each played twice, holding
// `crowded_in_repeats` measures of MAX_MEASURE_NOTES notes spread evenly
// (in chords of `chord_notes`); the measures after hold `crowded_after` of
// them; every other measure holds `notes_per_staff` notes in each of
// `voices` voices of each staff, after `silence` quarter notes that the
// engraving library fills in. Each such note holds `note_markup`
// `note_markup_times` over, and each measure begins with `measure_markup`
// `measure_markup_times` over.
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
};

// The shapes at the limits: a piano score, and one of a single staff, at the
// measures, notes, crowded measures, notes and measures played out and
// passes; sixteen staves at the notes played out on them; sixty-four staves
// at the staves and the notes played out on them; measures crowded with the
// largest chords, measures of the most voices and measures of long silences
// at the notes and the silence filled in; then scores of one staff of
// quarter notes at what a score writes besides them: a tie or a beam begun
// on each note, or an octave shift before it, as many as the marks times the
// notes allow; measures crowded with directions; the most lyrics in the most
// verses; the most fingerings; a key, time and clef in every measure; and
// tuplets of the most notes on every note. The crowded measures bring the
// notes and the notes played out to just under their limits; a score past a
// limit is refused, and its benchmark fails with the reason.
inline constexpr std::size_t PIANO_MEASURES = score::MAX_ENGRAVED_MEASURES / 2;
// Quarter notes of silence before a measure's notes: with them it reaches
// 254 quarters, just inside MAX_MEASURE_QUARTERS.
inline constexpr int LONG_SILENCE = 250;
// Quarter notes each beginning a mark, as many as MAX_SPANNING_MARK_NOTES allows.
inline constexpr std::size_t MARKED_MEASURES = 14142 / 4;
inline constexpr const char* OCTAVE_SHIFT =
    "<direction><direction-type><octave-shift type=\"down\" size=\"8\"/></direction-type></direction>";
inline constexpr const char* DIRECTION = "<direction><direction-type><words>dolce</words></direction-type></direction>";
inline constexpr const char* VERSE = "<lyric><syllabic>single</syllabic><text>la</text></lyric>";
inline constexpr std::size_t QUARTERS = 4;
inline constexpr LimitShape LIMIT_SHAPES[] = {
    {.name = "piano", .parts = 1, .staves = 2, .measures = PIANO_MEASURES,
     .repeated = score::MAX_PERFORMED_MEASURES / 2 - PIANO_MEASURES, .section = 24, .crowded_in_repeats = 28,
     .crowded_after = 30},
    {.name = "one staff", .parts = 1, .staves = 1, .measures = score::MAX_ENGRAVED_MEASURES,
     .repeated = score::MAX_PERFORMED_MEASURES - score::MAX_ENGRAVED_MEASURES, .section = 48,
     .crowded_in_repeats = 28, .crowded_after = 30},
    {.name = "sixteen staves", .parts = 8, .staves = 2, .measures = score::MAX_ENGRAVED_MEASURES / 16,
     .repeated = 250, .section = 2, .notes_per_staff = 4},
    {.name = "sixty-four staves", .parts = score::MAX_ENGRAVED_STAVES, .staves = 1,
     .measures = score::MAX_ENGRAVED_MEASURES / score::MAX_ENGRAVED_STAVES, .repeated = 88, .section = 2},
    {.name = "largest chords", .parts = 1, .staves = 2, .measures = score::MAX_ENGRAVED_NOTES / score::MAX_MEASURE_NOTES,
     .crowded_after = score::MAX_ENGRAVED_NOTES / score::MAX_MEASURE_NOTES, .chord_notes = score::MAX_CHORD_NOTES},
    {.name = "most voices", .parts = 1, .staves = 2, .measures = score::MAX_ENGRAVED_NOTES / score::MAX_MEASURE_VOICES,
     .voices = score::MAX_MEASURE_VOICES / 2},
    {.name = "long silences", .parts = 1, .staves = 1,
     .measures = static_cast<std::size_t>(score::MAX_FILLED_QUARTERS) / LONG_SILENCE, .silence = LONG_SILENCE},
    {.name = "ties begun", .staves = 1, .measures = MARKED_MEASURES, .notes_per_staff = QUARTERS,
     .note_markup = "<tie type=\"start\"/><notations><tied type=\"start\"/></notations>"},
    {.name = "beams begun", .staves = 1, .measures = MARKED_MEASURES, .notes_per_staff = QUARTERS,
     .note_markup = "<beam number=\"1\">begin</beam>"},
    {.name = "octave shifts begun", .staves = 1, .measures = MARKED_MEASURES, .notes_per_staff = QUARTERS,
     .measure_markup = OCTAVE_SHIFT, .measure_markup_times = QUARTERS},
    {.name = "crowded directions", .staves = 1, .measures = score::MAX_DIRECTIONS / score::MAX_MEASURE_DIRECTIONS,
     .notes_per_staff = QUARTERS, .measure_markup = DIRECTION, .measure_markup_times = score::MAX_MEASURE_DIRECTIONS},
    {.name = "lyrics", .staves = 1, .measures = score::MAX_LYRICS / score::MAX_NOTE_LYRICS / QUARTERS,
     .notes_per_staff = QUARTERS, .note_markup = VERSE, .note_markup_times = score::MAX_NOTE_LYRICS},
    {.name = "fingerings", .staves = 1, .measures = score::MAX_NOTATIONS / QUARTERS, .notes_per_staff = QUARTERS,
     .note_markup = "<notations><technical><fingering>1</fingering></technical></notations>"},
    {.name = "key, time and clef changes", .staves = 1, .measures = score::MAX_ATTRIBUTE_CHANGES / 3,
     .notes_per_staff = QUARTERS,
     .measure_markup = "<attributes><key><fifths>-2</fifths></key><time><beats>4</beats><beat-type>4</beat-type>"
                       "</time><clef><sign>F</sign><line>4</line></clef></attributes>"},
    {.name = "largest tuplets", .staves = 1, .measures = score::MAX_ENGRAVED_MEASURES, .notes_per_staff = QUARTERS,
     .note_markup = "<time-modification><actual-notes>128</actual-notes><normal-notes>1</normal-notes>"
                    "</time-modification>"},
};

class LimitScore {
public:
    explicit LimitScore(const LimitShape& shape) : shape_(shape), path_(directory_.path() / "limit.musicxml") {
        std::ofstream out(path_);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"4.0\"><part-list>";
        for (std::size_t part = 1; part <= shape.parts; ++part) {
            out << "<score-part id=\"P" << part << "\"><part-name>P" << part << "</part-name></score-part>";
        }
        out << "</part-list>";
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
        xml += repeated(shape_.measure_markup, shape_.measure_markup_times);
        xml += crowded(index) ? crowded_staves(index) : plain_staves(index);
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
                for (std::size_t note = 0; note < shape_.chord_notes; ++note) {
                    // Chord notes climb the octaves from the lowest.
                    const std::size_t octave = note == 0 ? staff_octave(staff) : 1 + note / STEP_COUNT % CHORD_OCTAVES;
                    xml += note_xml(index + chord + note, octave, staff, staff, CROWDED_NOTE_DIVISIONS, note > 0);
                }
            }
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
                    xml += note_xml(index + note + staff_voice, staff_octave(staff), voice, staff, duration, false,
                                    repeated(shape_.note_markup, shape_.note_markup_times));
                }
            }
        }
        return xml;
    }

    // Back to the measure's start before every voice but the first.
    static std::string backup_to_start(std::size_t voice, int length) {
        return voice > 1 ? "<backup><duration>" + std::to_string(length) + "</duration></backup>" : "";
    }

    static std::size_t staff_octave(std::size_t staff) { return staff % 2 == 1 ? 5 : 3; }

    static std::string repeated(const char* unit, std::size_t times) {
        std::string text;
        for (std::size_t time = 0; time < times; ++time) {
            text += unit;
        }
        return text;
    }

    static std::string note_xml(std::size_t step, std::size_t octave, std::size_t voice, std::size_t staff,
                                int duration, bool in_chord, const std::string& markup = "") {
        return std::string("<note>") + (in_chord ? "<chord/>" : "") + "<pitch><step>" + STEPS[step % STEP_COUNT] +
               "</step><octave>" + std::to_string(octave) + "</octave></pitch><duration>" + std::to_string(duration) +
               "</duration><voice>" + std::to_string(voice) + "</voice><type>" + note_type(duration) +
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
