#pragma once

// Generated scores just inside the engraving limits, each pressing on a
// different side of them: the measures, the notes crowded into measures, the
// notes and staff measures played out, and the passes through repeats.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/support/temporary_directory.hpp"
#include "score/score_input_limits.hpp"

namespace cantaro::bench {

// Parts of equal staves and measures. The first `repeated` measures of each
// part are sections of `section` measures, each played twice, holding
// `crowded_in_repeats` measures of MAX_MEASURE_NOTES notes spread evenly;
// the measures after hold `crowded_after` of them; every other measure holds
// `notes_per_staff` notes a staff.
struct LimitShape {
    const char* name;
    std::size_t parts = 1;
    std::size_t staves = 2;
    std::size_t measures = 0;
    std::size_t repeated = 0;
    std::size_t section = 1;
    std::size_t crowded_in_repeats = 0;
    std::size_t crowded_after = 0;
    std::size_t notes_per_staff = 1;
};

// The shapes at the limits: a piano score, and one of a single staff, at the
// measures, notes, crowded measures, notes and measures played out and
// passes; sixteen staves at the notes played out on them; sixty-four staves
// at the staves and the notes played out on them. The crowded measures bring
// the notes and the notes played out to just under their limits; a score
// past a limit is refused, and its benchmark fails with the reason.
inline constexpr std::size_t PIANO_MEASURES = score::MAX_ENGRAVED_MEASURES / 2;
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
    static constexpr int MEASURE_DIVISIONS = 128;
    static constexpr int CROWDED_NOTE_DIVISIONS = 4;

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
        static const char* const STEPS[] = {"C", "D", "E", "F", "G", "A", "B"};
        std::string xml = "<measure number=\"" + std::to_string(index + 1) + "\">";
        if (index == 0) {
            xml += "<attributes><divisions>32</divisions><time><beats>4</beats><beat-type>4</beat-type></time>"
                   "<staves>" + std::to_string(shape_.staves) + "</staves></attributes>";
        }
        const bool repeats = index < shape_.repeated;
        if (repeats && index % shape_.section == 0) {
            xml += "<barline location=\"left\"><repeat direction=\"forward\"/></barline>";
        }
        const bool crowd = crowded(index);
        const std::size_t notes = crowd ? score::MAX_MEASURE_NOTES / shape_.staves : shape_.notes_per_staff;
        const int duration = crowd ? CROWDED_NOTE_DIVISIONS : MEASURE_DIVISIONS / static_cast<int>(notes);
        for (std::size_t staff = 1; staff <= shape_.staves; ++staff) {
            if (staff > 1) {
                xml += "<backup><duration>" + std::to_string(duration * static_cast<int>(notes)) +
                       "</duration></backup>";
            }
            for (std::size_t note = 0; note < notes; ++note) {
                xml += "<note><pitch><step>" + std::string(STEPS[(index + note) % 7]) + "</step><octave>" +
                       std::to_string(staff % 2 == 1 ? 5 : 3) + "</octave></pitch><duration>" +
                       std::to_string(duration) + "</duration><voice>" + std::to_string(staff) + "</voice><type>" +
                       note_type(duration) + "</type><staff>" + std::to_string(staff) + "</staff></note>";
            }
        }
        if (repeats && index % shape_.section == shape_.section - 1) {
            xml += "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
        }
        return xml + "</measure>";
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
