#pragma once

// A score as its file writes it, read apart from the program's own readers:
// its parts, measures and notes, with an id on every measure and note so that
// the engraving names the written element it draws.

#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace cantaro::corpus {

// The ids given to the score's measures and notes. The program names the
// written notes so itself where it pairs them with the lesson's notes.
inline constexpr std::string_view MEASURE_ID_PREFIX = "cm";
inline constexpr std::string_view NOTE_ID_PREFIX = "cn-";

// One note element of the score as written.
struct WrittenNote {
    // Its part, among the score's parts, and its measure, among the part's.
    int part = 0;
    int measure = 0;
    int staff = 1;
    std::string voice;
    std::optional<int> pitch;
    bool grace = false;
    // A note sounding with the one before it (which the library may spread
    // out, as an arpeggio), and one that grace notes lead into (which the
    // library starts late by what they take).
    bool chord = false;
    bool after_grace = false;
    // The first note of its chord (itself, if it starts one).
    int chord_head = 0;
    // The note ends a tie; one that starts none continues it and starts
    // nothing the lesson plays.
    bool tie_stop = false;
    bool tie_continuation = false;
    // A cue note, which shows another part's music and is not played.
    bool cue = false;
    // The note carries an ornament (a trill, turn, mordent and the like),
    // which the lesson plays as notes of their own.
    bool ornamented = false;
    // Quarter notes from the measure's start, counted as written, and how
    // long it lasts (none for a grace note).
    double position = 0.0;
    double duration = 0.0;
};

struct WrittenMeasure {
    std::string number;
    double quarters = 0.0;
};

// What a part says of itself: its id and name.
struct WrittenPart {
    std::string id;
    std::string name;
};

class InstrumentedScore {
public:
    // Reads a plain or compressed score; one the tool cannot read is left
    // unidentified.
    explicit InstrumentedScore(const std::filesystem::path& source);

    bool identified() const { return identified_; }
    const std::vector<WrittenNote>& notes() const { return notes_; }
    const std::vector<WrittenMeasure>& measures() const { return measures_; }
    const std::vector<WrittenPart>& parts() const { return parts_; }

    // The instrumented score's text, its staves marked as the lesson plays them.
    std::string text() const;

    // Writes the instrumented score, plain, into the folder under the
    // source's name (a compressed one's with the plain extension).
    std::filesystem::path write(const std::filesystem::path& folder, const std::filesystem::path& source) const;

private:
    void read_part_list(const pugi::xml_node& root);
    void read_part(pugi::xml_node part);
    void read_measure(const pugi::xml_node& measure, int part, int index, double& divisions);

    pugi::xml_document document_;
    bool identified_ = false;
    std::vector<WrittenNote> notes_;
    std::vector<WrittenMeasure> measures_;
    std::vector<WrittenPart> parts_;
};

// The number an instrumented id carries, and the pass it names (0 for the
// first), or none for an id not given by InstrumentedScore.
std::optional<std::pair<int, int>> instrumented_element(std::string_view id, std::string_view prefix);

}  // namespace cantaro::corpus
