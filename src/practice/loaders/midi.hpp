#pragma once

#include <filesystem>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice {

inline constexpr int DEFAULT_SECTION_MEASURES = 4;

// Load playable note targets from a standard MIDI file.
class MidiLessonLoader {
public:
    // Raises ResourceError when the file cannot be read or is not a usable
    // standard MIDI file, ValidationError when section_measures is 0.
    MidiLesson load(const std::filesystem::path& source_path, int section_measures = DEFAULT_SECTION_MEASURES) const;

    // Internal: practice sections of fixed measure groups over notes sorted by start.
    static std::vector<LessonSection> _sections(const std::vector<NoteEvent>& notes, int section_measures);
};

}  // namespace cantaro::practice
