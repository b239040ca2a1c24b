#pragma once

#include <filesystem>
#include <stop_token>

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
};

}  // namespace cantaro::practice
