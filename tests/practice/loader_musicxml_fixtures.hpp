#pragma once

// Small MusicXML documents written inline for loader tests, and compressed
// MusicXML archives built from them. Divisions are 2 per quarter note.

#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace cantaro::practice::testing {

inline constexpr int QUARTER = 2;

// A pitched note such as "C4", "F#3" or "Bb2" on a staff (voice 1 on staff 1,
// voice 5 on staff 2). `lead` goes before the pitch (<grace/>, <chord/>),
// `tail` after the staff (ties, beams, notations).
inline std::string note(const std::string& name, int duration, int staff = 1, const std::string& tail = "",
                        const std::string& lead = "") {
    const std::string step(1, name[0]);
    std::string alter;
    std::string octave = name.substr(1);
    if (octave[0] == '#' || octave[0] == 'b') {
        alter = "<alter>" + std::string(octave[0] == '#' ? "1" : "-1") + "</alter>";
        octave = octave.substr(1);
    }
    const bool grace = lead.find("<grace") != std::string::npos;
    return "<note>" + lead + "<pitch><step>" + step + "</step>" + alter + "<octave>" + octave + "</octave></pitch>" +
           (grace ? "" : "<duration>" + std::to_string(duration) + "</duration>") + "<voice>" +
           (staff == 1 ? "1" : "5") + "</voice><staff>" + std::to_string(staff) + "</staff>" + tail + "</note>";
}

inline std::string rest(int duration, int staff = 1, const std::string& attributes = "") {
    return "<note" + attributes + "><rest/><duration>" + std::to_string(duration) + "</duration><voice>" +
           (staff == 1 ? "1" : "5") + "</voice><staff>" + std::to_string(staff) + "</staff></note>";
}

inline std::string backup(int duration) { return "<backup><duration>" + std::to_string(duration) + "</duration></backup>"; }

inline std::string attributes(const std::string& time = "", const std::string& key = "", int staves = 2) {
    std::string xml = "<attributes><divisions>" + std::to_string(QUARTER) + "</divisions>";
    if (!key.empty()) {
        xml += "<key><fifths>" + key + "</fifths></key>";
    }
    if (!time.empty()) {
        const auto slash = time.find('/');
        xml += "<time><beats>" + time.substr(0, slash) + "</beats><beat-type>" + time.substr(slash + 1) +
               "</beat-type></time>";
    }
    return xml + "<staves>" + std::to_string(staves) + "</staves></attributes>";
}

inline std::string tempo(int quarter_bpm) {
    return "<direction><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>" +
           std::to_string(quarter_bpm) + "</per-minute></metronome></direction-type><sound tempo=\"" +
           std::to_string(quarter_bpm) + "\"/></direction>";
}

inline std::string pedal(const std::string& type) {
    return "<direction><direction-type><pedal type=\"" + type + "\"/></direction-type><staff>2</staff></direction>";
}

inline std::string measure(int number, const std::string& content) {
    return "<measure number=\"" + std::to_string(number) + "\">" + content + "</measure>";
}

// One measure with a whole-measure note in each hand (4/4 unless `length` says otherwise).
inline std::string two_hand_measure(int number, const std::string& right, const std::string& left,
                                    const std::string& head = "", int length = 4 * QUARTER) {
    return measure(number, head + note(right, length, 1) + backup(length) + note(left, length, 2));
}

inline std::string score_document(const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string list = "<part-list>";
    std::string body;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string id = std::string("P").append(std::to_string(i + 1));
        list += "<score-part id=\"" + id + "\"><part-name>" + parts[i].first + "</part-name></score-part>";
        body += "<part id=\"" + id + "\">" + parts[i].second + "</part>";
    }
    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"4.0\">";
    document += list + "</part-list>" + body + "</score-partwise>";
    return document;
}

inline std::string piano_score(const std::string& measures) { return score_document({{"Piano", measures}}); }

// Far deeper than a recursive walk over the elements survives on a thread's stack.
inline constexpr int HOSTILE_NESTING_DEPTH = 200000;

// `inner` inside `depth` nested elements called `name` (each start tag with
// `attributes`), as hostile files nest them.
inline std::string nested_elements(const std::string& name, int depth, const std::string& inner = "",
                                   const std::string& attributes = "") {
    std::string xml;
    xml.reserve(static_cast<std::size_t>(depth) * (2 * name.size() + attributes.size() + 5) + inner.size());
    for (int level = 0; level < depth; ++level) {
        xml += "<" + name + attributes + ">";
    }
    xml += inner;
    for (int level = 0; level < depth; ++level) {
        xml += "</" + name + ">";
    }
    return xml;
}

// The elements around what a measure of score_document holds: score-partwise,
// part and measure.
inline constexpr int MEASURE_LEVELS = 3;

// A named XML text nested as hostile files nest theirs.
struct NestedXml {
    std::string name;
    std::string xml;
};

// Piano scores whose elements nest `levels` deep (6 at least, as deep as a
// note's pitch lies), as hostile files nest them: at the start of measure 1,
// measures and parts inside measure 1. Measure 2 is plain.
inline std::vector<NestedXml> deeply_nested_scores(int levels) {
    const int below_measure = levels - MEASURE_LEVELS;
    const std::string plain = attributes("4/4") + note("C5", 4 * QUARTER);
    const auto score = [&](const std::string& first_measure) {
        return piano_score(measure(1, first_measure) + measure(2, note("D5", 4 * QUARTER)));
    };
    return {
        {"a subtree at a measure's start", score(nested_elements("other-direction", below_measure) + plain)},
        {"measures inside a measure",
         score(plain + nested_elements("measure", below_measure, "", " number=\"1\""))},
        {"parts inside a measure", score(plain + nested_elements("part", below_measure, "", " id=\"P1\""))},
    };
}

inline void write_archive(const std::filesystem::path& path,
                          const std::vector<std::pair<std::string, std::string>>& members) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("cannot create test archive");
    }
    for (const auto& [member, contents] : members) {
        zip_source_t* source = zip_source_buffer(archive, contents.data(), contents.size(), 0);
        zip_file_add(archive, member.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(archive) != 0) {
        throw std::runtime_error("cannot write test archive");
    }
}

}  // namespace cantaro::practice::testing
