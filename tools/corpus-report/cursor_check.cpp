#include "cursor_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "practice/timeline.hpp"
#include "score/timing/timeline_mapping.hpp"
#include "score/xml/svg_numbers.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::corpus {
namespace {

constexpr double MILLISECONDS_PER_SECOND = 1000.0;
// How many of a piece's notes off the cursor its report describes.
constexpr std::size_t MAX_EXPLAINED_NOTES = 40;
// A lesson note that starts this long after its written note, in seconds,
// plays inside an ornament the written note carries.
constexpr double ORNAMENT_NOTE_SECONDS = 0.001;
// A staff's five lines enclose four spaces.
constexpr std::size_t STAFF_LINES = 5;

// The height of a path drawn as one horizontal line ("M x y L x y"); none
// for any other path.
std::optional<double> horizontal_line_height(std::string_view data) {
    std::string spaced;
    for (const char c : data) {
        spaced.push_back(c == 'M' || c == 'L' || c == ',' ? ' ' : c);
    }
    const std::vector<std::string_view> numbers = score::split_whitespace(spaced);
    if (numbers.size() != 4 || data.find('M') == std::string_view::npos || data.find('L') == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<double> y1 = score::parse_decimal(numbers[1]);
    const std::optional<double> y2 = score::parse_decimal(numbers[3]);
    return y1 && y1 == y2 ? y1 : std::nullopt;
}

// The space between the lines of one staff, in the units it is drawn in.
std::optional<double> staff_line_space(const pugi::xml_node& staff) {
    std::vector<double> lines;
    for (const pugi::xml_node& path : staff.children()) {
        if (score::local_name(path) == "path") {
            if (const auto height = horizontal_line_height(path.attribute("d").value())) {
                lines.push_back(*height);
            }
        }
    }
    if (lines.size() != STAFF_LINES) {
        return std::nullopt;
    }
    const auto [lowest, highest] = std::ranges::minmax(lines);
    return (highest - lowest) / static_cast<double>(STAFF_LINES - 1);
}

// The performed measure a lesson note belongs to: the one at its written
// start, or the one beside it whose printed number it has.
const LessonMeasure* note_measure(const std::vector<LessonMeasure>& measures, const MidiLesson& lesson,
                                  const NoteEvent& note) {
    const LessonMeasure* at = measure_at(measures, note.notation_started_at.value_or(note.started_at));
    if (at == nullptr) {
        return nullptr;
    }
    const auto printed = [&](const LessonMeasure* measure) {
        const auto number = lesson.measure_numbers.find(measure->index);
        return number == lesson.measure_numbers.end() ? std::optional<int>{} : std::optional(number->second);
    };
    if (printed(at) == note.measure) {
        return at;
    }
    const std::ptrdiff_t place = at - measures.data();
    for (const std::ptrdiff_t beside : {place + 1, place - 1}) {
        if (beside >= 0 && beside < static_cast<std::ptrdiff_t>(measures.size()) &&
            printed(&measures[static_cast<std::size_t>(beside)]) == note.measure) {
            return &measures[static_cast<std::size_t>(beside)];
        }
    }
    return at;
}

class CursorCheck {
public:
    CursorCheck(score::VerovioScoreService& service, const MidiLesson& lesson,
                const std::vector<LessonMeasure>& measures, const std::vector<int>& performed_written,
                const InstrumentedScore& written)
        : service_(service),
          lesson_(lesson),
          written_(written),
          measures_(measures),
          performed_written_(performed_written),
          timeline_(practice::LessonTimeline::from_lesson(&lesson)),
          mapping_(score::whole_lesson_mapping(timeline_, lesson.measure_spans)) {
        for (std::size_t number = 0; number < written.notes().size(); ++number) {
            const WrittenNote& note = written.notes()[number];
            if (note.pitch) {
                written_by_pitch_[{note.measure, *note.pitch}].push_back(static_cast<int>(number));
            }
        }
    }

    Json run() {
        std::map<std::int64_t, std::vector<const NoteEvent*>> starting;
        for (const NoteEvent& note : lesson_.notes) {
            // The cursor glides on from the ornamented note to the next one
            // while the ornament's later notes play.
            if (inside_ornament(note)) {
                ++inside_ornaments_;
            } else {
                starting[std::llround(note.started_at * MILLISECONDS_PER_SECOND)].push_back(&note);
            }
        }
        for (const auto& [onset, notes] : starting) {
            check(onset, notes);
        }
        int off = 0;
        Json measures_off = Json::array();
        for (const auto& [index, count] : off_by_measure_) {
            off += count;
            const auto printed = lesson_.measure_numbers.find(index);
            measures_off.push_back({index, printed == lesson_.measure_numbers.end() ? -1 : printed->second, count});
        }
        const int checked = static_cast<int>(lesson_.notes.size()) - inside_ornaments_;
        return {{"checked", checked},
                {"off", off},
                {"share", checked > 0 ? static_cast<double>(off) / checked : 0.0},
                {"off_with_others", off_with_others_},
                {"inside_ornaments", inside_ornaments_},
                {"unwritten", unwritten_},
                {"measures_off", std::move(measures_off)},
                {"off_notes", std::move(off_notes_)}};
    }

private:
    std::optional<score::CursorAnchor> cursor_at(std::int64_t milliseconds) {
        const auto frame = service_.frame_at_lesson_time(milliseconds, mapping_);
        return frame ? frame->cursor : std::nullopt;
    }

    std::optional<double> staff_space(int page) {
        const auto known = staff_spaces_.find(page);
        if (known != staff_spaces_.end()) {
            return known->second;
        }
        return staff_spaces_[page] = page_staff_space(service_.render_page(page));
    }

    // How far the cursor stands from the nearest of the written notes, in
    // staff spaces; none where none stands on its page and system.
    std::optional<double> distance_from(const score::CursorAnchor& cursor, const std::vector<int>& notes) {
        const std::optional<double> space = staff_space(cursor.page);
        if (!cursor.x || cursor.element_ids.empty() || !space || *space <= 0.0) {
            return std::nullopt;
        }
        const auto system = service_.element_system_extent(cursor.page, cursor.element_ids.front()).bounds;
        std::optional<double> nearest;
        for (const int note : notes) {
            const std::string id = std::string(NOTE_ID_PREFIX) + std::to_string(note);
            const auto places = service_.element_anchors(cursor.page, {id});
            if (places.empty() || service_.element_system_extent(cursor.page, id).bounds != system) {
                continue;
            }
            const double distance = std::abs(places.front().first - *cursor.x) / *space;
            nearest = std::min(nearest.value_or(distance), distance);
        }
        return nearest;
    }

    // A note the lesson plays after the first of an ornament's notes: from a
    // written note that carries an ornament, later than that note's start.
    bool inside_ornament(const NoteEvent& note) const {
        return note.written_note && static_cast<std::size_t>(*note.written_note) < written_.notes().size() &&
               written_.notes()[static_cast<std::size_t>(*note.written_note)].ornamented &&
               note.notation_started_at && note.started_at > *note.notation_started_at + ORNAMENT_NOTE_SECONDS;
    }

    // The written notes a lesson note may start: those of its pitch in its
    // written measure; none for a note out of every measure.
    const std::vector<int>* candidates(const NoteEvent& note, int performed) const {
        if (performed < 0 || static_cast<std::size_t>(performed) >= performed_written_.size()) {
            return nullptr;
        }
        const auto found = written_by_pitch_.find({performed_written_[static_cast<std::size_t>(performed)], note.pitch});
        return found == written_by_pitch_.end() ? nullptr : &found->second;
    }

    // Each of the notes that start together: on where the cursor stands on
    // a written note of its pitch. One that is off while the cursor stands on
    // a note of another of them sounds together with a note written
    // elsewhere, which the one cursor cannot show both of.
    void check(std::int64_t onset, const std::vector<const NoteEvent*>& notes) {
        const std::optional<score::CursorAnchor> cursor = cursor_at(onset);
        std::vector<int> performed;
        std::vector<std::optional<double>> distances;
        for (const NoteEvent* note : notes) {
            const LessonMeasure* measure = note_measure(measures_, lesson_, *note);
            performed.push_back(measure != nullptr ? measure->index : -1);
            const std::vector<int>* written = candidates(*note, performed.back());
            unwritten_ += written == nullptr ? 1 : 0;
            distances.push_back(cursor && written ? distance_from(*cursor, *written) : std::nullopt);
        }
        const auto on = [](const std::optional<double>& distance) {
            return distance && *distance <= CURSOR_REACH_STAFF_SPACES;
        };
        const bool one_on = std::ranges::any_of(distances, on);
        for (std::size_t index = 0; index < notes.size(); ++index) {
            if (!on(distances[index])) {
                off_with_others_ += one_on ? 1 : 0;
                count_off(*notes[index], performed[index], cursor, distances[index]);
            }
        }
    }

    void count_off(const NoteEvent& note, int performed, const std::optional<score::CursorAnchor>& cursor,
                   std::optional<double> distance) {
        ++off_by_measure_[performed];
        if (off_notes_.size() < MAX_EXPLAINED_NOTES) {
            off_notes_.push_back({performed, note.pitch,
                                  report_milliseconds(note.notation_started_at.value_or(note.started_at)),
                                  cursor && !cursor->element_ids.empty() ? Json(cursor->element_ids.front()) : Json(),
                                  distance ? Json(*distance) : Json()});
        }
    }

    score::VerovioScoreService& service_;
    const MidiLesson& lesson_;
    const InstrumentedScore& written_;
    const std::vector<LessonMeasure>& measures_;
    const std::vector<int>& performed_written_;
    const practice::LessonTimeline timeline_;
    const score::SharedLessonMapping mapping_;
    // The written notes a lesson note may start, by written measure and pitch.
    std::map<std::pair<int, int>, std::vector<int>> written_by_pitch_;
    std::map<int, std::optional<double>> staff_spaces_;
    int off_with_others_ = 0;
    int inside_ornaments_ = 0;
    int unwritten_ = 0;
    std::map<int, int> off_by_measure_;
    // The first notes off, each as performed measure, pitch, written start,
    // the element the cursor stands on and its distance in staff spaces from
    // the nearest written note of its pitch there.
    Json off_notes_ = Json::array();
};

}  // namespace

std::optional<double> page_staff_space(const std::string& svg) {
    const score::XmlDocument document = score::parse_xml(svg);
    const pugi::xml_node root = document->document_element();
    std::vector<double> spaces;
    for (const pugi::xml_node& element : score::elements_in_order(root)) {
        if (score::has_class_token(element, "staff")) {
            if (const auto space = staff_line_space(element)) {
                spaces.push_back(*space);
            }
        }
    }
    if (spaces.empty()) {
        return std::nullopt;
    }
    std::ranges::nth_element(spaces, spaces.begin() + static_cast<std::ptrdiff_t>(spaces.size() / 2));
    const double scale = score::VerovioScoreService::_definition_transform(root).value_or(score::ViewportTransform{}).scale;
    return spaces[spaces.size() / 2] * scale;
}

Json cursor_json(score::VerovioScoreService& service, const MidiLesson& lesson,
                 const std::vector<LessonMeasure>& measures, const std::vector<int>& performed_written,
                 const InstrumentedScore& written) {
    return CursorCheck(service, lesson, measures, performed_written, written).run();
}

Json unengraved_cursor_json(const MidiLesson& lesson) {
    const int checked = static_cast<int>(lesson.notes.size());
    return {{"checked", checked}, {"off", checked}, {"share", checked > 0 ? 1.0 : 0.0}, {"engraved", false}};
}

}  // namespace cantaro::corpus
