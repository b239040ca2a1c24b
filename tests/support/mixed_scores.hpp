#pragma once

// Seeded scores that mix every kind of element the engraving library lays
// out: a few measures' pattern of notes, chords, grace and cue notes,
// voices and tuplets with their notations (trills with their wavy lines
// among them) and lyrics, and directions, harmonies (with fret frames),
// figured bass, keys, times, clefs, repeats and elements of kinds no list
// names, words, chord symbols and rehearsal marks at the ends of measures,
// on up to as many parts, staves and voices as the bounds allow, at
// densities drawn at random up to what the engraving bounds allow, repeated
// as often as the bounds let the score grow.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "score/input/score_input_limits.hpp"
#include "score/input/score_markup_limits.hpp"
#include "score/verovio_service.hpp"
#include "score_text.hpp"

namespace cantaro::test_support {

// What one pattern holds: its parts, staves and measures; each staff's
// voices of notes (chords, grace notes, tuplets) with what each note
// carries; and what each measure of each staff holds besides its notes.
struct MixedShape {
    std::uint64_t seed = 0;
    std::size_t parts = 1;
    std::size_t staves = 2;
    std::size_t pattern_measures = 1;
    std::size_t voices = 1;
    // Notes of each voice in a measure, in tuplets of `tuplet` notes when not 0.
    std::size_t notes = 4;
    std::size_t tuplet = 0;
    bool nested_tuplets = false;
    std::size_t chord_notes = 1;
    std::size_t grace_notes = 0;
    // Every `cue_every`th note of a voice is a cue note, when not 0.
    std::size_t cue_every = 0;
    // Carried by every `marked_every`th note of a voice.
    std::size_t marked_every = 1;
    std::size_t articulations = 0;
    std::size_t ornaments = 0;
    std::size_t fingerings = 0;
    std::size_t technical = 0;
    std::size_t fermatas = 0;
    // A trill with its wavy line to the next note.
    bool trills = false;
    std::size_t verses = 0;
    // A slur over every `slur_notes` notes of a voice, a tie from every
    // `tie_every`th note to the next, beams over the short notes.
    std::size_t slur_notes = 0;
    std::size_t tie_every = 0;
    bool beams = false;
    // Marks begun in each measure of each staff and never ended.
    std::size_t open_marks = 0;
    // In the first measure of the pattern, on each staff.
    std::size_t words = 0;
    std::size_t dynamics = 0;
    std::size_t wedges = 0;
    std::size_t pedals = 0;
    std::size_t octave_shifts = 0;
    std::size_t harmonies = 0;
    // Each harmony with a fret frame of six strings.
    bool frames = false;
    std::size_t figured_basses = 0;
    std::size_t unnamed = 0;
    // At the end of a measure of each staff, after its notes: words, chord
    // symbols and rehearsal marks; in every measure of the pattern where
    // `ends_every_measure`, else in its first.
    std::size_t end_texts = 0;
    std::size_t end_harmonies = 0;
    std::size_t end_rehearsals = 0;
    bool ends_every_measure = false;
    // In the first measure of each repetition of the pattern.
    bool key_change = false;
    bool time_change = false;
    bool clef_change = false;
    // Every `repeat_every` repetitions form a section played `repeat_times`.
    std::size_t repeat_every = 0;
    int repeat_times = 2;

    bool operator==(const MixedShape&) const = default;

    // A short account of the mix, for a benchmark's label.
    std::string describe() const {
        std::string text = "seed " + std::to_string(seed) + ": " + std::to_string(parts) + "x" +
                           std::to_string(staves) + " staves, " + std::to_string(pattern_measures) + " m, " +
                           std::to_string(voices) + "v x " + std::to_string(notes) + "n";
        const auto add = [&](const char* what, std::size_t count) {
            if (count > 0) {
                text += " " + std::string(what) + std::to_string(count);
            }
        };
        add("every", marked_every > 1 ? marked_every : 0);
        add("tup", tuplet);
        add("nest", nested_tuplets ? 1 : 0);
        add("chord", chord_notes > 1 ? chord_notes : 0);
        add("grace", grace_notes);
        add("cue", cue_every);
        add("art", articulations);
        add("orn", ornaments);
        add("fing", fingerings);
        add("tech", technical);
        add("ferm", fermatas);
        add("trill", trills ? 1 : 0);
        add("lyr", verses);
        add("slur", slur_notes);
        add("tie", tie_every);
        add("beam", beams ? 1 : 0);
        add("open", open_marks);
        add("words", words);
        add("dyn", dynamics);
        add("wedge", wedges);
        add("ped", pedals);
        add("8va", octave_shifts);
        add("harm", harmonies);
        add("frame", frames ? 1 : 0);
        add("fb", figured_basses);
        add("other", unnamed);
        add("end", end_texts);
        add("endh", end_harmonies);
        add("endr", end_rehearsals);
        add("endall", ends_every_measure ? 1 : 0);
        add("key", key_change ? 1 : 0);
        add("time", time_change ? 1 : 0);
        add("clef", clef_change ? 1 : 0);
        add("rep", repeat_every);
        return text;
    }
};

// What a mix presses on hardest: a kind drawn at random, or measures the
// library cannot break into lines (a staff of many voices whose measures
// each end with texts), drawn now and then among the others too.
enum class MixPress { drawn, unbroken_lines };

// Draws a mix: each kind at a random density, one of them (or the notes
// crowded into measures, or the parts, staves or voices) pressed to what the
// bounds allow, the rest lighter; the staves kept within the score's, the
// voices within a measure's and the marks on each note within one note's
// elements.
inline MixedShape draw_mixed_shape(std::uint64_t seed, MixPress press = MixPress::drawn) {
    std::mt19937_64 random(seed);
    const auto pick = [&](std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random);
    };
    const auto chance = [&](double probability) { return std::bernoulli_distribution(probability)(random); };
    const auto light = [&](std::size_t most) { return chance(0.5) ? pick(0, most) : 0; };
    MixedShape shape;
    shape.seed = seed;
    shape.parts = chance(0.1) ? pick(2, score::MAX_ENGRAVED_STAVES) : chance(0.2) ? pick(2, 16) : pick(1, 2);
    shape.staves = chance(0.1) ? pick(3, practice::musicxml::MAX_STAVES_PER_PART) : pick(1, 2);
    shape.pattern_measures = pick(1, 4);
    shape.voices = chance(0.1) ? pick(5, score::MAX_MEASURE_VOICES) : chance(0.2) ? pick(2, 4) : pick(1, 2);
    static constexpr std::array<std::size_t, 6> PLAIN_NOTES = {1, 2, 4, 4, 8, 16};
    static constexpr std::array<std::size_t, 4> TUPLETS = {3, 5, 6, 7};
    if (chance(0.3)) {
        shape.tuplet = TUPLETS[pick(0, TUPLETS.size() - 1)];
        shape.notes = shape.tuplet << pick(0, 2);
        shape.nested_tuplets = chance(0.3);
    } else {
        shape.notes = PLAIN_NOTES[pick(0, PLAIN_NOTES.size() - 1)];
    }
    shape.chord_notes = chance(0.3) ? pick(2, 4) : 1;
    shape.marked_every = std::size_t{1} << pick(0, 3);
    shape.grace_notes = light(2);
    shape.cue_every = chance(0.2) ? pick(1, 4) : 0;
    shape.articulations = light(2);
    shape.ornaments = light(1);
    shape.fingerings = light(2);
    shape.technical = light(1);
    shape.fermatas = light(1);
    shape.trills = chance(0.2);
    shape.verses = light(2);
    shape.slur_notes = chance(0.5) ? pick(2, 8) : 0;
    shape.tie_every = chance(0.3) ? pick(1, 4) : 0;
    shape.beams = chance(0.6);
    shape.open_marks = chance(0.2) ? pick(1, 4) : 0;
    shape.words = light(2);
    shape.dynamics = light(2);
    shape.wedges = light(1);
    shape.pedals = light(1);
    shape.octave_shifts = light(1);
    shape.harmonies = light(2);
    shape.frames = chance(0.3);
    shape.figured_basses = light(2);
    shape.unnamed = light(3);
    shape.end_texts = chance(0.2) ? pick(1, 2) : 0;
    shape.key_change = chance(0.15);
    shape.time_change = chance(0.1);
    shape.clef_change = chance(0.15);
    shape.repeat_every = chance(0.3) ? pick(1, 8) : 0;
    shape.repeat_times = static_cast<int>(pick(2, 4));
    // The kind pressed hardest.
    switch (pick(0, 13)) {
        case 0: shape.notes = 32; shape.voices = pick(2, 4); break;
        case 10: shape.voices = score::MAX_MEASURE_VOICES; shape.staves = pick(1, 2); break;
        case 11: shape.staves = practice::musicxml::MAX_STAVES_PER_PART; break;
        case 12: shape.parts = score::MAX_ENGRAVED_STAVES; shape.staves = 1; break;
        case 13:
            shape.harmonies = pick(4, 64);
            shape.frames = true;
            shape.trills = true;
            shape.cue_every = pick(1, 2);
            break;
        case 1: shape.fingerings = pick(8, 40); break;
        case 2: shape.articulations = pick(8, 40); break;
        case 3: shape.verses = pick(4, 16); break;
        case 4: shape.words = pick(4, 64); shape.dynamics = pick(2, 16); break;
        case 5: shape.harmonies = pick(4, 64); shape.figured_basses = pick(2, 16); break;
        case 6: shape.unnamed = pick(8, 128); break;
        case 7: shape.open_marks = pick(4, 32); break;
        case 8: shape.tuplet = 3; shape.notes = 12; shape.nested_tuplets = true; break;
        default: shape.chord_notes = pick(8, 32); shape.notes = 8; break;
    }
    shape.end_harmonies = light(1);
    shape.end_rehearsals = chance(0.1) ? 1 : 0;
    shape.ends_every_measure = chance(0.3);
    // One staff of many voices of a few notes, no slur nor mark left going
    // on, whose measures each end with two short words, chord symbols or a
    // rehearsal mark.
    if (chance(0.1) || press == MixPress::unbroken_lines) {
        shape.parts = 1;
        shape.staves = 1;
        shape.voices = pick(13, score::MAX_MEASURE_VOICES);
        shape.notes = PLAIN_NOTES[pick(0, 3)];
        shape.tuplet = 0;
        shape.slur_notes = 0;
        shape.open_marks = 0;
        shape.ends_every_measure = true;
        switch (pick(0, 2)) {
            case 0: shape.end_texts = 2; break;
            case 1: shape.end_harmonies = 2; break;
            default: shape.end_rehearsals = 1; break;
        }
    }
    // The score holds at most MAX_ENGRAVED_STAVES staves; a measure of a part
    // at most MAX_MEASURE_VOICES voices and MAX_MEASURE_NOTES notes.
    shape.parts = std::max<std::size_t>(1, std::min(shape.parts, score::MAX_ENGRAVED_STAVES / shape.staves));
    shape.voices = std::max<std::size_t>(1, std::min(shape.voices, score::MAX_MEASURE_VOICES / shape.staves));
    while (shape.notes * shape.chord_notes * shape.voices * shape.staves > score::MAX_MEASURE_NOTES) {
        (shape.chord_notes > 1 ? shape.chord_notes : shape.voices > 1 ? shape.voices : shape.staves) -= 1;
    }
    // A note's own elements, its tuplet and slur marks leave this many for the rest.
    const std::size_t free = score::MAX_NOTE_ELEMENTS - 16;
    while (shape.articulations + shape.ornaments + shape.fingerings + shape.technical + shape.fermatas +
               3 * shape.verses + 3 * (shape.trills ? 1 : 0) > free) {
        std::size_t* largest = &shape.articulations;
        for (std::size_t* count : {&shape.ornaments, &shape.fingerings, &shape.technical, &shape.fermatas}) {
            largest = *count > *largest ? count : largest;
        }
        if (3 * shape.verses > *largest) {
            largest = &shape.verses;
        }
        --*largest;
    }
    return shape;
}

// The mix with every density halved, for a pattern the bounds refuse even once.
inline MixedShape lighter(MixedShape shape) {
    for (std::size_t* count :
         {&shape.voices, &shape.notes, &shape.chord_notes, &shape.pattern_measures, &shape.parts, &shape.staves}) {
        *count = std::max<std::size_t>(1, *count / 2);
    }
    if (shape.tuplet > 0) {
        shape.notes = shape.tuplet;
    }
    for (std::size_t* count :
         {&shape.grace_notes, &shape.articulations, &shape.ornaments, &shape.fingerings, &shape.technical,
          &shape.fermatas, &shape.verses, &shape.open_marks, &shape.words, &shape.dynamics, &shape.wedges,
          &shape.pedals, &shape.octave_shifts, &shape.harmonies, &shape.figured_basses, &shape.unnamed,
          &shape.end_texts, &shape.end_harmonies, &shape.end_rehearsals}) {
        *count /= 2;
    }
    return shape;
}

// A mixed score in a file: its pattern repeated `repetitions` times.
class MixedScore {
public:
    MixedScore(const MixedShape& shape, std::size_t repetitions, const std::filesystem::path& path)
        : shape_(shape), path_(path) {
        std::ofstream out(path_);
        write_score_start(out, shape.parts);
        for (std::size_t part = 1; part <= shape.parts; ++part) {
            out << "<part id=\"P" << part << "\">";
            for (std::size_t repetition = 0; repetition < repetitions; ++repetition) {
                for (std::size_t index = 0; index < shape.pattern_measures; ++index) {
                    out << measure(repetition, index);
                }
            }
            out << "</part>";
        }
        out << "</score-partwise>";
    }

    const std::filesystem::path& path() const { return path_; }

    // The most repetitions of the pattern that the engraving bounds accept
    // (0 when they refuse even one), and what they refuse one more for;
    // the scores are written in `directory`.
    struct Fit {
        std::size_t repetitions = 0;
        std::string refusal;
    };
    static Fit fitted(const MixedShape& shape, const std::filesystem::path& directory) {
        const std::filesystem::path path = directory / "fitting.musicxml";
        Fit fit;
        const auto accepted = [&](std::size_t repetitions) {
            MixedScore score(shape, repetitions, path);
            try {
                score::VerovioScoreService::_musicxml_with_page_breaks(path, std::nullopt);
                return true;
            } catch (const ResourceError& error) {
                fit.refusal = error.message().substr(error.message().find(": it has ") + 2);
                return false;
            }
        };
        std::size_t past = 1;
        while (accepted(past)) {
            fit.repetitions = past;
            past *= 2;
        }
        while (past - fit.repetitions > 1) {
            const std::size_t middle = fit.repetitions + (past - fit.repetitions) / 2;
            (accepted(middle) ? fit.repetitions : past) = middle;
        }
        accepted(past);
        std::filesystem::remove(path);
        return fit;
    }

private:
    // A whole 4/4 measure in divisions every note length below divides.
    static constexpr int QUARTER_DIVISIONS = 1680;
    static constexpr int MEASURE_DIVISIONS = 4 * QUARTER_DIVISIONS;
    static constexpr const char* STEPS[] = {"C", "D", "E", "F", "G", "A", "B"};
    static constexpr std::size_t STEP_COUNT = std::size(STEPS);
    static constexpr const char* FRET_FRAME =
        "<frame><frame-strings>6</frame-strings><frame-frets>4</frame-frets>"
        "<frame-note><string>6</string><fret>0</fret></frame-note><frame-note><string>5</string><fret>3</fret>"
        "</frame-note><frame-note><string>4</string><fret>2</fret></frame-note><frame-note><string>3</string>"
        "<fret>0</fret></frame-note><frame-note><string>2</string><fret>1</fret></frame-note><frame-note>"
        "<string>1</string><fret>0</fret></frame-note></frame>";


    static std::string direction(const std::string& type, std::size_t staff) {
        return "<direction><direction-type>" + type + "</direction-type><staff>" + std::to_string(staff) +
               "</staff></direction>";
    }

    // The written value of a note of `quarters`, as a MusicXML type.
    static const char* note_type(double quarters) {
        static constexpr std::array<std::pair<double, const char*>, 8> TYPES = {
            {{4.0, "whole"}, {2.0, "half"}, {1.0, "quarter"}, {0.5, "eighth"}, {0.25, "16th"}, {0.125, "32nd"},
             {0.0625, "64th"}, {0.03125, "128th"}}};
        for (const auto& [length, name] : TYPES) {
            if (quarters >= length) {
                return name;
            }
        }
        return "128th";
    }

    static std::size_t normal_notes(std::size_t tuplet) {
        std::size_t normal = 1;
        while (normal * 2 < tuplet) {
            normal *= 2;
        }
        return normal;
    }

    std::string measure(std::size_t repetition, std::size_t index) const {
        const bool first_of_pattern = index == 0;
        const bool last_of_pattern = index + 1 == shape_.pattern_measures;
        std::string xml =
            "<measure number=\"" + std::to_string(repetition * shape_.pattern_measures + index + 1) + "\">";
        if (repetition == 0 && first_of_pattern) {
            xml += "<attributes><divisions>" + std::to_string(QUARTER_DIVISIONS) +
                   "</divisions><key><fifths>0</fifths></key><time><beats>4</beats><beat-type>4</beat-type>"
                   "</time><staves>" + std::to_string(shape_.staves) + "</staves>";
            for (std::size_t staff = 1; staff <= shape_.staves; ++staff) {
                xml += clef(staff, false);
            }
            xml += "</attributes>";
        } else if (first_of_pattern && (shape_.key_change || shape_.time_change || shape_.clef_change)) {
            xml += "<attributes>";
            if (shape_.key_change) {
                xml += "<key><fifths>" + std::to_string(static_cast<int>(repetition % 7) - 3) + "</fifths></key>";
            }
            if (shape_.time_change) {
                xml += "<time><beats>4</beats><beat-type>4</beat-type></time>";
            }
            for (std::size_t staff = 1; shape_.clef_change && staff <= shape_.staves; ++staff) {
                xml += clef(staff, repetition % 2 == 1);
            }
            xml += "</attributes>";
        }
        const bool repeats = shape_.repeat_every > 0;
        if (repeats && first_of_pattern && repetition % shape_.repeat_every == 0) {
            xml += "<barline location=\"left\"><repeat direction=\"forward\"/></barline>";
        }
        for (std::size_t staff = 1; staff <= shape_.staves; ++staff) {
            for (std::size_t voice = 0; voice < shape_.voices; ++voice) {
                if (staff > 1 || voice > 0) {
                    xml += "<backup><duration>" + std::to_string(MEASURE_DIVISIONS) + "</duration></backup>";
                }
                xml += first_of_pattern && voice == 0 ? staff_marks(staff) : "";
                xml += voice_notes(staff, voice, index);
            }
            xml += first_of_pattern || shape_.ends_every_measure ? staff_end_marks(staff) : "";
            xml += first_of_pattern ? staff_ends(staff) : "";
        }
        if (repeats && last_of_pattern && repetition % shape_.repeat_every == shape_.repeat_every - 1) {
            xml += "<barline location=\"right\"><repeat direction=\"backward\" times=\"" +
                   std::to_string(shape_.repeat_times) + "\"/></barline>";
        }
        return xml + "</measure>";
    }

    static std::string clef(std::size_t staff, bool moved) {
        const bool treble = (staff % 2 == 1) != moved;
        return "<clef number=\"" + std::to_string(staff) + "\"><sign>" + (treble ? "G" : "F") + "</sign><line>" +
               (treble ? "2" : "4") + "</line></clef>";
    }

    // What a measure of a staff holds besides its notes, before them.
    std::string staff_marks(std::size_t staff) const {
        std::string xml;
        xml += repeated_text(direction("<words>dolce</words>", staff), shape_.words);
        xml += repeated_text(direction("<dynamics><mf/></dynamics>", staff), shape_.dynamics);
        xml += repeated_text(direction("<wedge type=\"crescendo\"/>", staff), shape_.wedges);
        xml += repeated_text(direction("<pedal type=\"start\" line=\"yes\"/>", staff), shape_.pedals);
        xml += repeated_text(direction("<octave-shift type=\"down\" size=\"8\"/>", staff), shape_.octave_shifts);
        xml += repeated_text("<harmony><root><root-step>F</root-step></root><kind>major-seventh</kind>" +
                                 std::string(shape_.frames ? FRET_FRAME : "") + "<staff>" + std::to_string(staff) +
                                 "</staff></harmony>",
                             shape_.harmonies);
        xml += repeated_text("<figured-bass><figure><figure-number>6</figure-number></figure><figure><figure-number>4"
                        "</figure-number></figure></figured-bass>",
                        shape_.figured_basses);
        // Kinds no list of the bounds names.
        xml += repeated_text("<grouping type=\"single\"><feature>motif</feature></grouping><bookmark id=\"b\"/>",
                        shape_.unnamed);
        xml += repeated_text(direction("<octave-shift type=\"up\" size=\"15\" number=\"6\"/>", staff), shape_.open_marks);
        return xml;
    }

    // Texts at the measure's end, after the staff's notes.
    std::string staff_end_marks(std::size_t staff) const {
        std::string xml = repeated_text(direction("<words>rit.</words>", staff), shape_.end_texts);
        xml += repeated_text("<harmony><root><root-step>G</root-step></root><kind>dominant</kind><staff>" +
                                 std::to_string(staff) + "</staff></harmony>",
                             shape_.end_harmonies);
        return xml + repeated_text(direction("<rehearsal>A</rehearsal>", staff), shape_.end_rehearsals);
    }

    // The ends of the marks begun before the staff's notes.
    std::string staff_ends(std::size_t staff) const {
        std::string xml = repeated_text(direction("<wedge type=\"stop\"/>", staff), shape_.wedges);
        xml += repeated_text(direction("<pedal type=\"stop\" line=\"yes\"/>", staff), shape_.pedals);
        xml += repeated_text(direction("<octave-shift type=\"stop\" size=\"8\"/>", staff), shape_.octave_shifts);
        return xml;
    }

    std::string voice_notes(std::size_t staff, std::size_t voice, std::size_t index) const {
        const std::size_t notes = shape_.notes;
        const int duration = MEASURE_DIVISIONS / static_cast<int>(notes);
        const std::size_t normal = shape_.tuplet > 0 ? normal_notes(shape_.tuplet) : 1;
        // A tuplet's notes are written as its normal notes, which fill the measure.
        const double written = 4.0 / static_cast<double>(shape_.tuplet > 0 ? notes / shape_.tuplet * normal : notes);
        const char* type = note_type(written);
        const std::string voice_number = std::to_string((staff - 1) * shape_.voices + voice + 1);
        const std::size_t octave = staff % 2 == 1 ? 5 : 3;
        std::string xml;
        for (std::size_t grace = 0; grace < shape_.grace_notes; ++grace) {
            xml += "<note><grace slash=\"yes\"/>" + pitch(index + grace, octave) + "<voice>" + voice_number +
                   "</voice><type>eighth</type><staff>" + std::to_string(staff) + "</staff></note>";
        }
        const bool beamed = shape_.beams && std::string_view(type) != "whole" && std::string_view(type) != "half" &&
                            std::string_view(type) != "quarter";
        std::size_t step = index;
        for (std::size_t note = 0; note < notes; ++note) {
            const bool tied_on = shape_.tie_every > 0 && note % shape_.tie_every == 0 && note + 1 < notes;
            const bool tied_off = shape_.tie_every > 0 && note > 0 && (note - 1) % shape_.tie_every == 0;
            // A cue note carries no tie.
            const bool cue = shape_.cue_every > 0 && note % shape_.cue_every == 0 && !tied_on && !tied_off;
            // A tie ends on the pitch it begins on.
            step += tied_off ? 0 : 1;
            for (std::size_t chord = 0; chord < shape_.chord_notes; ++chord) {
                std::string xml_note = "<note>";
                xml_note += cue ? "<cue/>" : "";
                xml_note += chord > 0 ? "<chord/>" : "";
                xml_note += pitch(step + 2 * chord, octave + chord / STEP_COUNT % 3);
                xml_note += "<duration>" + std::to_string(duration) + "</duration>";
                xml_note += tied_off ? "<tie type=\"stop\"/>" : "";
                xml_note += tied_on ? "<tie type=\"start\"/>" : "";
                xml_note += "<voice>" + voice_number + "</voice><type>" + type + "</type>";
                if (shape_.tuplet > 0) {
                    const bool inner = shape_.nested_tuplets && note % shape_.tuplet < 3;
                    xml_note += "<time-modification><actual-notes>" +
                                std::to_string(inner ? shape_.tuplet * 3 : shape_.tuplet) +
                                "</actual-notes><normal-notes>" + std::to_string(inner ? normal * 2 : normal) +
                                "</normal-notes></time-modification>";
                }
                xml_note += "<staff>" + std::to_string(staff) + "</staff>";
                if (chord == 0 && beamed) {
                    xml_note += "<beam number=\"1\">" + beam_value(note, notes) + "</beam>";
                }
                const bool marked = note % shape_.marked_every == 0;
                xml_note += notations(note, chord, tied_on, tied_off, marked);
                for (std::size_t verse = 1; marked && chord == 0 && verse <= shape_.verses; ++verse) {
                    xml_note += "<lyric number=\"" + std::to_string(verse) +
                                "\"><syllabic>single</syllabic><text>la</text></lyric>";
                }
                xml += xml_note + "</note>";
            }
        }
        return xml;
    }

    static std::string beam_value(std::size_t note, std::size_t notes) {
        const std::size_t group = std::min<std::size_t>(4, notes);
        const std::size_t place = note % group;
        return place == 0 ? "begin" : place + 1 == group ? "end" : "continue";
    }

    static std::string pitch(std::size_t step, std::size_t octave) {
        return "<pitch><step>" + std::string(STEPS[step % STEP_COUNT]) + "</step><octave>" + std::to_string(octave) +
               "</octave></pitch>";
    }

    std::string notations(std::size_t note, std::size_t chord, bool tied_on, bool tied_off, bool marked) const {
        std::string marks;
        marks += tied_off ? "<tied type=\"stop\"/>" : "";
        marks += tied_on ? "<tied type=\"start\"/>" : "";
        if (chord == 0) {
            if (shape_.slur_notes > 1) {
                const std::size_t place = note % shape_.slur_notes;
                marks += place == 0 && note + 1 < shape_.notes ? "<slur number=\"1\" type=\"start\"/>" : "";
                marks += place + 1 == shape_.slur_notes || (place > 0 && note + 1 == shape_.notes)
                             ? "<slur number=\"1\" type=\"stop\"/>"
                             : "";
            }
            if (shape_.tuplet > 0) {
                const std::size_t place = note % shape_.tuplet;
                marks += place == 0 ? "<tuplet number=\"1\" type=\"start\" bracket=\"yes\"/>" : "";
                marks += shape_.nested_tuplets && place == 0 ? "<tuplet number=\"2\" type=\"start\"/>" : "";
                marks += shape_.nested_tuplets && place == 2 ? "<tuplet number=\"2\" type=\"stop\"/>" : "";
                marks += place + 1 == shape_.tuplet ? "<tuplet number=\"1\" type=\"stop\"/>" : "";
            }
            marks += repeated_text("<slur number=\"5\" type=\"start\"/>", note == 0 ? shape_.open_marks : 0);
            marks += trill(note);
        }
        static constexpr std::array<const char*, 4> ARTICULATIONS = {"<accent/>", "<staccato/>", "<tenuto/>",
                                                                     "<strong-accent/>"};
        static constexpr std::array<const char*, 3> ORNAMENTS = {"<trill-mark/>", "<mordent/>", "<turn/>"};
        static constexpr std::array<const char*, 2> TECHNICAL = {"<up-bow/>", "<stopped/>"};
        const auto group = [](const char* name, const auto& kinds, std::size_t count, bool numbered) {
            if (count == 0) {
                return std::string();
            }
            // Text before the marks, as some programs write it.
            std::string xml = std::string("<") + name + ">\n ";
            for (std::size_t mark = 0; mark < count; ++mark) {
                xml += numbered ? "<fingering>" + std::to_string(mark % 5 + 1) + "</fingering>"
                                : std::string(kinds[mark % kinds.size()]);
            }
            return xml + "</" + name + ">";
        };
        if (marked) {
            marks += group("articulations", ARTICULATIONS, shape_.articulations, false);
            marks += group("ornaments", ORNAMENTS, shape_.ornaments, false);
            marks += group("technical", TECHNICAL, shape_.technical, false);
            marks += group("technical", TECHNICAL, shape_.fingerings, true);
            marks += repeated_text("<fermata type=\"upright\"/>", shape_.fermatas);
        }
        return marks.empty() ? "" : "<notations>" + marks + "</notations>";
    }

    // A trill on a marked note with its wavy line to the next note.
    std::string trill(std::size_t note) const {
        if (!shape_.trills) {
            return "";
        }
        std::string ornaments;
        if (note > 0 && (note - 1) % shape_.marked_every == 0) {
            ornaments += "<wavy-line type=\"stop\" number=\"1\"/>";
        }
        if (note % shape_.marked_every == 0 && note + 1 < shape_.notes) {
            ornaments += "<trill-mark/><wavy-line type=\"start\" number=\"1\"/>";
        }
        return ornaments.empty() ? "" : "<ornaments>" + ornaments + "</ornaments>";
    }

    MixedShape shape_;
    std::filesystem::path path_;
};

// A mix drawn from `seed` and fitted to the bounds in `directory`, its
// densities halved until the bounds accept one pattern.
struct FittedMix {
    MixedShape shape;
    MixedScore::Fit fit;

    std::string describe() const {
        return shape.describe() + " x" + std::to_string(fit.repetitions) + " (one more: " + fit.refusal + ")";
    }
};

inline FittedMix fitted_mix(std::uint64_t seed, const std::filesystem::path& directory,
                            MixPress press = MixPress::drawn) {
    FittedMix mix{draw_mixed_shape(seed, press), {}};
    for (mix.fit = MixedScore::fitted(mix.shape, directory); mix.fit.repetitions == 0;
         mix.fit = MixedScore::fitted(mix.shape, directory)) {
        mix.shape = lighter(mix.shape);
    }
    return mix;
}

}  // namespace cantaro::test_support
