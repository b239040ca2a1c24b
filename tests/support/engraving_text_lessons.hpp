#pragma once

// The lesson read from a score file beside the lesson read from the text the
// engraving library is given for it: whatever that text rewrites or marks
// for the page, the learner is to play the same lesson from both.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/models.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/musicxml/written_notes.hpp"
#include "score/input/musicxml_source.hpp"
#include "score/input/written_note_ids.hpp"
#include "score/verovio_service.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::test_support {

struct EngravingTextLessons {
    MidiLesson from_file;
    MidiLesson from_text;
};

inline std::string note_text(const NoteEvent& note) {
    const auto optional = [](const std::optional<double>& value) {
        return value ? std::to_string(*value) : std::string("none");
    };
    return "pitch " + std::to_string(note.pitch) + " at " + std::to_string(note.started_at) + " s to " +
           optional(note.ended_at) + " s (written at " + optional(note.notation_started_at) + ", sounding to " +
           optional(note.sounding_ended_at) + "), velocity " + std::to_string(note.velocity) + ", measure " +
           std::to_string(note.measure) + ", " + note.hand.value_or("no hand") + ", beam " +
           note.beam.value_or("none") + ", stem " + note.stem_direction.value_or("none") + ", written note " +
           (note.written_note ? std::to_string(*note.written_note) : std::string("none"));
}

// Where two lessons part, for a failure message: the first of their fields
// that differs, with the first note that differs.
inline std::string first_difference(const MidiLesson& file, const MidiLesson& text) {
    if (file.notes.size() != text.notes.size()) {
        return std::to_string(file.notes.size()) + " notes from the file, " + std::to_string(text.notes.size()) +
               " from the text";
    }
    for (std::size_t index = 0; index < file.notes.size(); ++index) {
        if (!(file.notes[index] == text.notes[index])) {
            return "note " + std::to_string(index) + ": " + note_text(file.notes[index]) + " from the file, " +
                   note_text(text.notes[index]) + " from the text";
        }
    }
    const std::vector<std::pair<const char*, bool>> fields{
        {"rests", file.rests == text.rests},
        {"measure spans", file.measure_spans == text.measure_spans},
        {"measure beats", file.measure_beats == text.measure_beats},
        {"measure numbers", file.measure_numbers == text.measure_numbers},
        {"pedal measures", file.pedal_measures == text.pedal_measures},
        {"pedal spans", file.pedal_spans == text.pedal_spans},
        {"sections", file.sections == text.sections},
        {"tempo", file.tempo_bpm == text.tempo_bpm},
        {"metre or key", file.time_signature == text.time_signature && file.key_signature == text.key_signature},
    };
    for (const auto& [field, same] : fields) {
        if (!same) {
            return field;
        }
    }
    const auto left_out = [](const MidiLesson& lesson) {
        std::string text;
        for (const UnplayedMusic& music : lesson.unplayed_music) {
            text += " '" + music.name + "' (" + std::to_string(music.notes) + " notes)";
        }
        return text.empty() ? std::string(" nothing") : text;
    };
    return "what is left out: " + left_out(file) + " from the file, " + left_out(text) + " from the text";
}

// The lesson read from the engraving text numbers the text's own note
// elements, an added rest among them; the written note each stands for is
// the file's note its id names (none for an element the text added).
inline void name_written_notes_by_id(MidiLesson& lesson, const std::string& text) {
    const score::XmlDocument document = score::parse_xml(text);
    std::vector<std::optional<int>> named;
    practice::musicxml::for_each_written_note(document->document_element(), [&](pugi::xml_node note, int) {
        named.push_back(score::written_note_of(note.attribute("id").value()));
    });
    for (NoteEvent& note : lesson.notes) {
        if (note.written_note) {
            const auto number = static_cast<std::size_t>(*note.written_note);
            note.written_note = number < named.size() ? named[number] : std::nullopt;
        }
    }
}

// Both lessons, the text written beside the file's name in `scratch`; none
// where the file gives no lesson or no engraving text (refused by the bounds,
// not well-formed). A text the lesson reader refuses although the file gives
// a lesson throws.
inline std::optional<EngravingTextLessons> engraving_text_lessons(const std::filesystem::path& file,
                                                                  const std::filesystem::path& scratch) {
    EngravingTextLessons lessons;
    std::string text;
    try {
        lessons.from_file = practice::MusicXmlLessonLoader().load(file);
        text = score::VerovioScoreService::_musicxml_with_page_breaks(file, std::nullopt);
    } catch (const ControllerError&) {
        return std::nullopt;
    } catch (const score::XmlSyntaxError&) {
        return std::nullopt;
    } catch (const score::ZipArchiveError&) {
        return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    // The same name, so that the lesson's title is the same.
    std::filesystem::create_directories(scratch);
    const std::filesystem::path text_file = scratch / (file.stem().string() + ".musicxml");
    std::ofstream(text_file, std::ios::binary) << text;
    lessons.from_text = practice::MusicXmlLessonLoader().load(text_file);
    lessons.from_text.source_path = lessons.from_file.source_path;
    name_written_notes_by_id(lessons.from_text, text);
    return lessons;
}

}  // namespace cantaro::test_support
