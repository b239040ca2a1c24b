#pragma once

// Piano scores written note by note, grace notes among them, that know what
// each written <note> element is: its hand, voice and measure, its place in
// the measure, and the grace run it belongs to. The same score can be
// written without its grace notes, which a lesson must otherwise play alike.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace cantaro::test_support {

// One written <note> element, by its number in the document.
struct WrittenPianoNote {
    int number = 0;
    // Its number in the document written without grace notes; none for a grace note.
    std::optional<int> plain_number;
    std::optional<int> pitch;  // none for a rest
    std::string hand;
    std::string voice;
    int measure = 0;   // from 0
    int position = 0;  // divisions from the measure's start
    bool grace = false;
    bool chord = false;  // sounds with the note written before it
    // The grace notes written at one place of one voice share a run.
    std::optional<int> run;
};

class PianoScoreWriter {
public:
    static constexpr int DIVISIONS = 4;  // per quarter note
    static constexpr int MEASURE = 4 * DIVISIONS;

    explicit PianoScoreWriter(int quarter_bpm) : quarter_bpm_(quarter_bpm) {}

    double seconds_per_quarter() const { return 60.0 / quarter_bpm_; }

    // A new 4/4 measure; its voices start at its beginning.
    void measure() {
        ++measure_;
        position_ = 0;
        elements_.push_back({measure_ == 0 ? opening() : "", measure_});
    }

    // Where the next notes go: a voice of staff 1 (the right hand) or 2, from the measure's start.
    void voice(int staff, int voice) {
        if (position_ > 0) {
            elements_.push_back({"<backup><duration>" + std::to_string(position_) + "</duration></backup>"});
            position_ = 0;
        }
        staff_ = staff;
        voice_ = voice;
    }

    // The voice's next notes stand on another staff.
    void cross_to(int staff) { staff_ = staff; }

    void note(int pitch, int divisions, const std::string& notations = "") {
        add(pitch, divisions, false, false, notations);
    }
    // Sounds with the note before it, as long.
    void chord(int pitch, const std::string& notations = "") { add(pitch, last_length_, false, true, notations); }
    void rest(int divisions) { add(std::nullopt, divisions, false, false, ""); }
    void grace(int pitch, const std::string& notations = "") { add(pitch, 0, true, false, notations); }
    void grace_chord(int pitch) { add(pitch, 0, true, true, ""); }

    // The score, with or without its grace notes.
    std::string document(bool with_graces = true) const {
        std::string part;
        for (const Element& element : elements_) {
            if (element.opens_measure) {
                part += (*element.opens_measure > 0 ? "</measure>" : "") + std::string("<measure number=\"") +
                        std::to_string(*element.opens_measure + 1) + "\">";
            }
            if (with_graces || !element.grace) {
                part += element.xml;
            }
        }
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"4.0\"><part-list>"
               "<score-part id=\"P1\"><part-name>Piano</part-name></score-part></part-list><part id=\"P1\">" +
               part + "</measure></part></score-partwise>";
    }

    const std::vector<WrittenPianoNote>& notes() const { return notes_; }

private:
    struct Element {
        std::string xml;
        std::optional<int> opens_measure;
        bool grace = false;
    };

    std::string opening() const {
        return "<attributes><divisions>" + std::to_string(DIVISIONS) +
               "</divisions><time><beats>4</beats><beat-type>4</beat-type></time><staves>2</staves>"
               "<clef number=\"1\"><sign>G</sign><line>2</line></clef><clef number=\"2\"><sign>F</sign><line>4</line>"
               "</clef></attributes><direction><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>" +
               std::to_string(quarter_bpm_) + "</per-minute></metronome></direction-type><sound tempo=\"" +
               std::to_string(quarter_bpm_) + "\"/></direction>";
    }

    static std::string pitch_xml(int midi) {
        static constexpr std::array<const char*, 12> STEPS{"C", "C", "D", "D", "E", "F", "F", "G", "G", "A", "A", "B"};
        static constexpr std::array<bool, 12> SHARP{false, true, false, true, false, false,
                                                    true,  false, true, false, true, false};
        const int degree = midi % 12;
        return std::string("<pitch><step>") + STEPS[degree] + "</step>" + (SHARP[degree] ? "<alter>1</alter>" : "") +
               "<octave>" + std::to_string(midi / 12 - 1) + "</octave></pitch>";
    }

    void add(std::optional<int> pitch, int divisions, bool grace, bool chord, const std::string& notations) {
        const bool in_run = grace && !notes_.empty() && notes_.back().grace && notes_.back().voice == voice_name() &&
                            notes_.back().measure == measure_ && notes_.back().position == position_;
        if (grace && !in_run) {
            ++runs_;
        }
        if (chord && !grace) {
            position_ -= last_length_;
        }
        notes_.push_back({static_cast<int>(notes_.size()), grace ? std::nullopt : std::optional(plain_notes_++), pitch,
                          staff_ == 1 ? "right" : "left", voice_name(), measure_, position_, grace, chord,
                          grace ? std::optional(runs_) : std::nullopt});
        std::string xml = "<note>" + std::string(grace ? "<grace/>" : "") + (chord ? "<chord/>" : "") +
                          (pitch ? pitch_xml(*pitch) : "<rest/>") +
                          (grace ? "" : "<duration>" + std::to_string(divisions) + "</duration>") + "<voice>" +
                          std::to_string(voice_) + "</voice><type>" + (grace ? "16th" : "quarter") +
                          "</type><staff>" + std::to_string(staff_) + "</staff>" + notations + "</note>";
        elements_.push_back({std::move(xml), std::nullopt, grace});
        position_ += divisions;
        if (!grace) {
            last_length_ = divisions;
        }
    }

    std::string voice_name() const { return std::to_string(voice_); }

    int quarter_bpm_;
    int measure_ = -1;
    int position_ = 0;
    int staff_ = 1;
    int voice_ = 1;
    int last_length_ = 0;
    int plain_notes_ = 0;
    int runs_ = 0;
    std::vector<Element> elements_;
    std::vector<WrittenPianoNote> notes_;
};

// A seeded piano score of a few measures: in both hands one or two voices of
// notes, rests and chords, with grace notes before notes (also at a
// measure's start), after a voice's last note of a measure, and as chords.
// Each voice keeps to its own octave, so that no two voices share a pitch.
class GraceScoreGenerator {
public:
    explicit GraceScoreGenerator(std::uint64_t seed) : random_(seed) {}

    PianoScoreWriter score() {
        static constexpr std::array<int, 3> TEMPI{60, 90, 144};
        PianoScoreWriter writer(TEMPI[pick(0, 2)]);
        const int measures = pick(2, 4);
        const std::array<int, 2> voices{pick(1, 2), pick(1, 2)};
        for (int measure = 0; measure < measures; ++measure) {
            writer.measure();
            for (int staff = 1; staff <= 2; ++staff) {
                for (int voice = 0; voice < voices[staff - 1]; ++voice) {
                    const int number = (staff - 1) * 4 + voice + 1;
                    writer.voice(staff, number);
                    write_voice(writer, lowest_pitch(staff, voice), measure == 0);
                }
            }
        }
        return writer;
    }

private:
    static constexpr std::array<int, 4> LENGTHS{1, 2, 4, 8};
    static constexpr int OCTAVE = 12;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }

    static int lowest_pitch(int staff, int voice) { return staff == 1 ? 72 - OCTAVE * voice : 48 - OCTAVE * voice; }

    int pitch(int lowest) { return lowest + pick(0, OCTAVE - 1); }

    void graces(PianoScoreWriter& writer, int lowest) {
        std::array<int, OCTAVE> degrees{};
        std::iota(degrees.begin(), degrees.end(), 0);
        std::shuffle(degrees.begin(), degrees.end(), random_);
        const int count = pick(1, 4);
        writer.grace(lowest + degrees[0]);
        for (int i = 1; i < count; ++i) {
            const int next = lowest + degrees[static_cast<std::size_t>(i)];
            if (chance(0.3)) {
                writer.grace_chord(next);
            } else {
                writer.grace(next);
            }
        }
    }

    // Notes filling the measure, the lesson's first note led into by none.
    void write_voice(PianoScoreWriter& writer, int lowest, bool first_measure) {
        int position = 0;
        bool sounding = false;
        while (position < PianoScoreWriter::MEASURE) {
            int length = LENGTHS[static_cast<std::size_t>(pick(0, 3))];
            length = std::min(length, PianoScoreWriter::MEASURE - position);
            if (chance(0.1)) {
                writer.rest(length);
                sounding = false;
            } else {
                if (chance(0.35) && !(first_measure && position == 0)) {
                    graces(writer, lowest);
                }
                const int principal = pitch(lowest);
                writer.note(principal, length);
                if (chance(0.2)) {
                    writer.chord(lowest + (principal - lowest + pick(1, OCTAVE - 1)) % OCTAVE);
                }
                sounding = true;
            }
            position += length;
        }
        if (sounding && chance(0.4)) {
            graces(writer, lowest);
        }
    }

    std::mt19937_64 random_;
};

}  // namespace cantaro::test_support
