#pragma once

// The lesson read from a score file beside the lesson read from the text the
// engraving library is given for it: whatever that text rewrites or marks
// for the page, the learner is to play the same lesson from both.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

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
