#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "foundation/models.hpp"
#include "practice/loaders/midi.hpp"

namespace cantaro::practice {

// Loads playable lesson targets from a MusicXML score.
class MusicXmlLessonLoader {
public:
    // Reads a MusicXML or compressed MusicXML file into a lesson in performed
    // order (repeats expanded). Errors of reading and extraction reach the
    // caller unchanged; no partial lesson is returned. A stop asked through
    // `stop` ends the reading after its current step with StateError.
    MidiLesson load(const std::filesystem::path& source_path, int section_measures = DEFAULT_SECTION_MEASURES,
                    const std::stop_token& stop = {}) const;
    // The same from the bytes of the file at `source_path`, already read
    // (musicxml::read_score_bytes), so that the engraving can be given the
    // very bytes the lesson is read from.
    MidiLesson load_bytes(const std::filesystem::path& source_path, std::string bytes,
                          int section_measures = DEFAULT_SECTION_MEASURES, const std::stop_token& stop = {}) const;
};

}  // namespace cantaro::practice
