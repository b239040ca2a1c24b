#include "score_report.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/musicxml/score.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/structure.hpp"
#include "practice/timeline.hpp"
#include "score/input/musicxml_source.hpp"
#include "score/input/played_staves.hpp"
#include "score/input/text_marks.hpp"
#include "score/timing/timemap_entries.hpp"
#include "score/timing/timeline_mapping.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"
#include "score/xml/xml_tree.hpp"
#include "view_report.hpp"

namespace cantaro::corpus {
namespace {

namespace fs = std::filesystem;
using score::local_name;

// The ids given to the score's measures and notes, so that the engraving's
// timemap names the written element it plays.
constexpr std::string_view MEASURE_ID_PREFIX = "cm";
// The program names the written notes so itself where it pairs them with the
// lesson's notes: the same ids.
constexpr std::string_view NOTE_ID_PREFIX = "cn-";
// A cursor further than this from a note's engraved place stands beside it,
// in page units: a little over a staff space (180), under a note head's
// width, since the cursor stands on the rightmost of the notes that start
// together (a chord's second sticks out).
constexpr double CURSOR_COLUMN_UNITS = 200.0;
constexpr double MILLISECONDS_PER_SECOND = 1000.0;
// How many of a piece's notes off the cursor its report describes.
constexpr std::size_t MAX_EXPLAINED_NOTES = 40;
// Engraved and written places closer than this, in quarter notes, are one.
constexpr double SAME_PLACE_QUARTERS = 1.0 / 256.0;

double milliseconds(double seconds) {
    return std::round(seconds * MILLISECONDS_PER_SECOND * 1000.0) / 1000.0;
}

std::string error_text(const std::exception& error) {
    return error.what();
}

// One note element of the score as written.
struct WrittenNote {
    int measure = 0;
    std::optional<int> pitch;
    bool grace = false;
    // A note sounding with the one before it (which the library may spread
    // out, as an arpeggio), and one that grace notes lead into (which the
    // library starts late by what they take).
    bool chord = false;
    bool after_grace = false;
    // The first note of its chord (itself, if it starts one).
    int chord_head = 0;
    // The note continues a tie and starts nothing the lesson plays.
    bool tie_continuation = false;
    // Quarter notes from the measure's start, counted as written.
    double position = 0.0;
};

struct WrittenMeasure {
    std::string number;
    double quarters = 0.0;
};

std::optional<int> written_pitch(const pugi::xml_node& note) {
    const pugi::xml_node pitch = note.child("pitch");
    if (!pitch) {
        return std::nullopt;
    }
    const std::string_view step = pitch.child_value("step");
    if (step.size() != 1 || step[0] < 'A' || step[0] > 'G') {
        return std::nullopt;
    }
    constexpr int STEP_SEMITONES[] = {9, 11, 0, 2, 4, 5, 7};
    const double alter = pitch.child("alter").text().as_double(0.0);
    const int octave = pitch.child("octave").text().as_int(4);
    return (octave + 1) * 12 + STEP_SEMITONES[step[0] - 'A'] + static_cast<int>(std::lround(alter));
}

bool continues_tie(const pugi::xml_node& note) {
    bool stop = false;
    bool start = false;
    for (const pugi::xml_node& tie : note.children("tie")) {
        const std::string_view type = tie.attribute("type").value();
        stop = stop || type == "stop";
        start = start || type == "start";
    }
    return stop && !start;
}

// The score with an id on every measure and note, and its notes as written.
class InstrumentedScore {
public:
    explicit InstrumentedScore(const fs::path& source) {
        if (source.extension() == ".mxl") {
            return;
        }
        const std::string text = score::read_file_bytes(source);
        if (!document_.load_buffer(text.data(), text.size())) {
            return;
        }
        const pugi::xml_node root = document_.document_element();
        if (local_name(root) != "score-partwise") {
            return;
        }
        for (pugi::xml_node part : root.children()) {
            if (local_name(part) == "part") {
                read_part(part);
            }
        }
        identified_ = true;
    }

    bool identified() const { return identified_; }
    const std::vector<WrittenNote>& notes() const { return notes_; }
    const std::vector<WrittenMeasure>& measures() const { return measures_; }

    // The instrumented score's text, its staves marked as the lesson plays them.
    std::string text() const {
        pugi::xml_document copy;
        copy.append_copy(document_.document_element());
        score::mark_unplayed_staves(copy.document_element());
        return score::serialize_xml(copy.document_element());
    }

    // Writes the instrumented score beside the others of this run.
    fs::path write(const fs::path& folder, const fs::path& source) const {
        const fs::path target = folder / source.filename();
        document_.save_file(target.c_str(), "", pugi::format_raw);
        return target;
    }

private:
    void read_part(pugi::xml_node part) {
        int measure_index = 0;
        double divisions = 1.0;
        for (pugi::xml_node measure : part.children()) {
            if (local_name(measure) != "measure") {
                continue;
            }
            set_id(measure, MEASURE_ID_PREFIX, measure_index);
            if (measures_.size() <= static_cast<std::size_t>(measure_index)) {
                measures_.push_back({measure.attribute("number").value(), 0.0});
            }
            read_measure(measure, measure_index++, divisions);
        }
    }

    void read_measure(const pugi::xml_node& measure, int index, double& divisions) {
        double position = 0.0;
        double chord_start = 0.0;
        double reach = 0.0;
        std::map<std::string, bool> led_by_grace;
        for (pugi::xml_node element : measure.children()) {
            const std::string_view name = local_name(element);
            if (name == "attributes" && element.child("divisions")) {
                divisions = std::max(element.child("divisions").text().as_double(1.0), 1e-9);
            }
            const double length = element.child("duration").text().as_double(0.0) / divisions;
            if (name == "backup") {
                position -= length;
            } else if (name == "forward") {
                position += length;
            } else if (name == "note") {
                const bool grace = static_cast<bool>(element.child("grace"));
                const bool chord = static_cast<bool>(element.child("chord"));
                const double start = chord ? chord_start : position;
                bool& led = led_by_grace[element.child_value("voice")];
                const int number = static_cast<int>(notes_.size());
                set_id(element, NOTE_ID_PREFIX, number);
                notes_.push_back({index, element.child("rest") ? std::nullopt : written_pitch(element), grace,
                                  chord, led && !grace,
                                  chord && number > 0 ? notes_.back().chord_head : number,
                                  continues_tie(element), start});
                if (!chord) {
                    led = grace;
                    chord_start = position;
                    position += grace ? 0.0 : length;
                }
            }
            reach = std::max(reach, position);
        }
        measures_[index].quarters = std::max(measures_[index].quarters, reach);
    }

    static void set_id(pugi::xml_node element, std::string_view prefix, int number) {
        pugi::xml_attribute id = element.attribute("id");
        if (!id) {
            id = element.append_attribute("id");
        }
        id.set_value((std::string(prefix) + std::to_string(number)).c_str());
    }

    pugi::xml_document document_;
    bool identified_ = false;
    std::vector<WrittenNote> notes_;
    std::vector<WrittenMeasure> measures_;
};

// The number an instrumented id carries, and the pass it names (0 for the
// first), or none for an id not given by InstrumentedScore.
std::optional<std::pair<int, int>> instrumented_element(std::string_view id, std::string_view prefix) {
    const std::string first_pass = score::engraved_id(id);
    if (!std::string_view(first_pass).starts_with(prefix)) {
        return std::nullopt;
    }
    int number = 0;
    const std::string_view digits = std::string_view(first_pass).substr(prefix.size());
    if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc{}) {
        return std::nullopt;
    }
    int pass = 0;
    if (id.size() > first_pass.size()) {
        const std::string_view rest = id.substr(first_pass.size());
        const std::size_t digit = rest.find_first_of("0123456789");
        if (digit != std::string_view::npos) {
            std::from_chars(rest.data() + digit, rest.data() + rest.size(), pass);
            pass = std::max(0, pass - 1);
        }
    }
    return std::pair{number, pass};
}

// One pass of an engraved note: where it starts and ends in milliseconds,
// and where it starts in quarter notes.
struct EngravedPass {
    double on = 0.0;
    double off = 0.0;
    double quarters = 0.0;
};

// The engraving's notes by element, each pass in the order the engraving
// plays them; the written measures its timemap plays, in order, with where
// each starts in quarter notes.
struct EngravedTimes {
    std::map<int, std::vector<EngravedPass>> notes;
    std::vector<int> measures;
    std::map<int, std::vector<double>> measure_quarters;
};

EngravedTimes engraved_times(const score::ScoreTimemap& timemap) {
    EngravedTimes times;
    for (const score::Json& entry : timemap.timemap) {
        const double time = entry.value("tstamp", 0.0);
        for (const std::string& id : score::listed_ids(entry, "off")) {
            if (const auto note = instrumented_element(id, NOTE_ID_PREFIX);
                note && times.notes.contains(note->first)) {
                times.notes[note->first].back().off = time;
            }
        }
        for (const std::string& id : score::listed_ids(entry, "on")) {
            if (const auto note = instrumented_element(id, NOTE_ID_PREFIX)) {
                times.notes[note->first].push_back({time, time, entry.value("qstamp", 0.0)});
            }
        }
        if (const auto measure = score::measure_on_id(entry)) {
            if (const auto written = instrumented_element(*measure, MEASURE_ID_PREFIX)) {
                times.measures.push_back(written->first);
                times.measure_quarters[written->first].push_back(entry.value("qstamp", 0.0));
            }
        }
    }
    return times;
}

// The written measures whose notes the engraving starts elsewhere than
// written (on its first pass), with how many: the library's own placing,
// before anything else makes of it. Grace notes, notes written before the
// measure's start, tie continuations and the notes the library times apart
// from their place (chord notes it spreads, notes grace notes lead into) are
// left out.
Json misplaced_json(const InstrumentedScore& written, const EngravedTimes& times) {
    std::map<int, int> misplaced;
    for (const auto& [element, passes] : times.notes) {
        const WrittenNote& note = written.notes()[static_cast<std::size_t>(element)];
        const auto measure = times.measure_quarters.find(note.measure);
        if (note.grace || note.chord || note.after_grace || note.tie_continuation || note.position < 0.0 ||
            measure == times.measure_quarters.end()) {
            continue;
        }
        if (std::abs(passes.front().quarters - measure->second.front() - note.position) >
            SAME_PLACE_QUARTERS) {
            ++misplaced[note.measure];
        }
    }
    Json rows = Json::array();
    for (const auto& [measure, count] : misplaced) {
        rows.push_back({measure, written.measures()[static_cast<std::size_t>(measure)].number, count});
    }
    return rows;
}

// Which written measure each performed measure of the lesson plays.
std::vector<int> performed_written_measures(const fs::path& path) {
    const auto performed = practice::musicxml::expand_repeats(practice::musicxml::read_score(path));
    std::vector<int> written;
    for (const auto& part : performed->parts()) {
        if (part->measures().size() > written.size()) {
            written.clear();
            for (const auto& measure : part->measures()) {
                written.push_back(static_cast<int>(measure->written_index()));
            }
        }
    }
    return written;
}

// The lesson's performed measures in time order: index, start and end.
struct LessonMeasure {
    int index = 0;
    double start = 0.0;
    double end = 0.0;
};

std::vector<LessonMeasure> lesson_measures(const MidiLesson& lesson) {
    std::vector<LessonMeasure> measures;
    for (const auto& [index, span] : lesson.measure_spans) {
        measures.push_back({index, span.first, span.second});
    }
    std::stable_sort(measures.begin(), measures.end(),
                     [](const LessonMeasure& a, const LessonMeasure& b) { return a.start < b.start; });
    return measures;
}

// The performed measure holding a lesson time: the last that starts at or before it.
const LessonMeasure* measure_at(const std::vector<LessonMeasure>& measures, double seconds) {
    const auto after = std::upper_bound(
        measures.begin(), measures.end(), seconds + practice::MEASURE_BOUNDARY_TOLERANCE_SECONDS,
        [](double time, const LessonMeasure& measure) { return time < measure.start; });
    return after == measures.begin() ? nullptr : &*(after - 1);
}

Json lesson_json(const MidiLesson& lesson, const std::vector<LessonMeasure>& measures,
                 const std::vector<int>& written) {
    Json measure_rows = Json::array();
    for (const LessonMeasure& measure : measures) {
        const auto printed = lesson.measure_numbers.find(measure.index);
        const std::size_t index = static_cast<std::size_t>(measure.index);
        measure_rows.push_back({measure.index, index < written.size() ? written[index] : -1,
                                printed == lesson.measure_numbers.end() ? -1 : printed->second,
                                milliseconds(measure.start), milliseconds(measure.end)});
    }
    Json note_rows = Json::array();
    for (const NoteEvent& note : lesson.notes) {
        const LessonMeasure* measure =
            measure_at(measures, note.notation_started_at.value_or(note.started_at));
        note_rows.push_back({measure != nullptr ? measure->index : -1, note.pitch,
                             milliseconds(note.started_at),
                             milliseconds(note.ended_at.value_or(note.started_at) - note.started_at),
                             note.hand.value_or("")});
    }
    return {{"measures", std::move(measure_rows)}, {"notes", std::move(note_rows)}};
}

// The measures of each part of a part-wise score, in order.
std::vector<std::vector<pugi::xml_node>> part_measures(const pugi::xml_node& root) {
    std::vector<std::vector<pugi::xml_node>> parts;
    for (const pugi::xml_node& part : root.children()) {
        if (local_name(part) == "part") {
            auto& measures = parts.emplace_back();
            for (const pugi::xml_node& measure : part.children()) {
                if (local_name(measure) == "measure") {
                    measures.push_back(measure);
                }
            }
        }
    }
    return parts;
}

// The written measures whose text the program rewrites for the library to
// lay them out where the lesson reads them (marking the staves the lesson
// does not play, and writing tempos, texts and labels as they read, is no
// such rewrite).
Json rewritten_json(const fs::path& source, const InstrumentedScore& written) {
    const std::string given = score::VerovioScoreService::_musicxml_with_page_breaks(source, std::nullopt);
    const score::XmlDocument original = score::parse_xml(score::read_file_bytes(source), pugi::encoding_auto);
    score::mark_unplayed_staves(original->document_element());
    score::write_text_marks(original->document_element());
    const score::XmlDocument rewritten = score::parse_xml(given);
    const auto before = part_measures(original->document_element());
    const auto after = part_measures(rewritten->document_element());
    std::set<int> measures;
    for (std::size_t part = 0; part < before.size() && part < after.size(); ++part) {
        for (std::size_t index = 0; index < before[part].size() && index < after[part].size(); ++index) {
            if (score::serialize_xml(before[part][index]) != score::serialize_xml(after[part][index])) {
                measures.insert(static_cast<int>(index));
            }
        }
    }
    Json rows = Json::array();
    for (const int measure : measures) {
        rows.push_back({measure, written.measures()[static_cast<std::size_t>(measure)].number});
    }
    return rows;
}

// How often an element of the class is drawn in a page's SVG.
int drawn(const std::string& svg, std::string_view css_class) {
    const std::string attribute = "class=\"" + std::string(css_class) + "\"";
    int count = 0;
    for (std::size_t at = svg.find(attribute); at != std::string::npos; at = svg.find(attribute, at + 1)) {
        ++count;
    }
    return count;
}

// What each engraved page shows: its notes, its rests (measure rests
// included) and its staves.
Json pages_json(score::VerovioScoreService& service) {
    Json pages = Json::array();
    for (int page = 1; page <= service.page_count(); ++page) {
        const std::string svg = service.render_page(page);
        pages.push_back({drawn(svg, "note"), drawn(svg, "rest") + drawn(svg, "mRest") + drawn(svg, "multiRest"),
                         drawn(svg, "staff")});
    }
    return pages;
}

Json engraving_json(const InstrumentedScore& written, const EngravedTimes& times) {
    Json notes = Json::array();
    for (const auto& [element, passes] : times.notes) {
        Json onsets = Json::array();
        for (const EngravedPass& pass : passes) {
            onsets.push_back(pass.on);
        }
        notes.push_back(
            {element, written.notes()[static_cast<std::size_t>(element)].measure, std::move(onsets)});
    }
    Json numbers = Json::array();
    for (const WrittenMeasure& measure : written.measures()) {
        numbers.push_back(measure.number);
    }
    return {{"measures", times.measures},
            {"measure_numbers", std::move(numbers)},
            {"notes", std::move(notes)},
            {"misplaced", misplaced_json(written, times)}};
}

// Whether the program's cursor stands, as each lesson note starts, on the
// engraved note the lesson note is played from: on its page, in its
// system, within a note's width of it. Every lesson note counts; one whose
// written note is unknown or engraved nowhere is off.
class CursorCheck {
public:
    CursorCheck(score::VerovioScoreService& service, const MidiLesson& lesson,
                const std::vector<LessonMeasure>& measures, const std::vector<int>& performed_written)
        : service_(service),
          lesson_(lesson),
          measures_(measures),
          performed_written_(performed_written),
          timeline_(practice::LessonTimeline::from_lesson(&lesson)),
          mapping_(score::whole_lesson_mapping(timeline_, lesson.measure_spans)) {}

    Json run() {
        for (const NoteEvent& note : lesson_.notes) {
            check(note);
        }
        int off = 0;
        Json measures_off = Json::array();
        for (const auto& [index, count] : off_by_measure_) {
            off += count;
            const auto printed = lesson_.measure_numbers.find(index);
            measures_off.push_back(
                {index, printed == lesson_.measure_numbers.end() ? -1 : printed->second, count});
        }
        const int checked = static_cast<int>(lesson_.notes.size());
        return {{"checked", checked},
                {"off", off},
                {"share", checked > 0 ? static_cast<double>(off) / checked : 0.0},
                {"unmatched", unmatched_},
                {"measures_off", std::move(measures_off)},
                {"off_notes", std::move(off_notes_)}};
    }

private:
    const LessonMeasure* played_measure(double notation) const {
        const LessonMeasure* measure = measure_at(measures_, notation);
        return measure != nullptr && static_cast<std::size_t>(measure->index) < performed_written_.size()
                   ? measure
                   : nullptr;
    }

    std::optional<score::CursorAnchor> cursor_at(std::int64_t milliseconds) {
        const auto frame = service_.frame_at_lesson_time(milliseconds, mapping_);
        return frame ? frame->cursor : std::nullopt;
    }

    // Where the cursor stands from the written note, in page units; none
    // where it stands on another page or system, or the note is not there.
    std::optional<double> distance_from(const std::optional<score::CursorAnchor>& cursor, int element) {
        if (!cursor || !cursor->x || cursor->element_ids.empty()) {
            return std::nullopt;
        }
        const std::string id = std::string(NOTE_ID_PREFIX) + std::to_string(element);
        const auto places = service_.element_anchors(cursor->page, {id});
        if (places.empty() ||
            service_.element_system_extent(cursor->page, id).bounds !=
                service_.element_system_extent(cursor->page, cursor->element_ids.front()).bounds) {
            return std::nullopt;
        }
        return std::abs(places.front().first - *cursor->x);
    }

    void check(const NoteEvent& note) {
        const double notation = note.notation_started_at.value_or(note.started_at);
        const LessonMeasure* measure = played_measure(notation);
        const std::optional<int>& element = note.written_note;
        if (!element) {
            ++unmatched_;
        }
        const auto onset = static_cast<std::int64_t>(std::llround(note.started_at * MILLISECONDS_PER_SECOND));
        const std::optional<score::CursorAnchor> cursor = cursor_at(onset);
        const std::optional<double> distance = element ? distance_from(cursor, *element) : std::nullopt;
        if (distance && *distance <= CURSOR_COLUMN_UNITS) {
            return;
        }
        ++off_by_measure_[measure != nullptr ? measure->index : -1];
        if (off_notes_.size() < MAX_EXPLAINED_NOTES) {
            off_notes_.push_back({measure != nullptr ? measure->index : -1, note.pitch, milliseconds(notation),
                                  element.value_or(-1), cursor && !cursor->element_ids.empty()
                                                            ? Json(cursor->element_ids.front())
                                                            : Json(),
                                  distance ? Json(*distance) : Json()});
        }
    }

    score::VerovioScoreService& service_;
    const MidiLesson& lesson_;
    const std::vector<LessonMeasure>& measures_;
    const std::vector<int>& performed_written_;
    const practice::LessonTimeline timeline_;
    const score::SharedLessonMapping mapping_;
    int unmatched_ = 0;
    std::map<int, int> off_by_measure_;
    // The first notes off, each as performed measure, pitch, written start,
    // written note, the element the cursor stands on and its distance.
    Json off_notes_ = Json::array();
};

std::set<int> measures_with(const Json& rows) {
    std::set<int> measures;
    for (const Json& row : rows) {
        measures.insert(row[0].get<int>());
    }
    return measures;
}

// The engraving host of the checkout the tool is built from, wherever its
// build folder is.
score::HostLaunch checkout_launch() {
    return {score::find_node_executable(), fs::path(CANTARO_SOURCE_DIR) / score::HOST_SCRIPT_RELATIVE_PATH};
}

std::shared_ptr<score::EngravingToolkit> checkout_host() {
    return std::make_shared<score::VerovioHostToolkit>(checkout_launch());
}

// A folder of its own for the instrumented copies, removed with it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "cantaro-corpus-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("Could not make a scratch folder.");
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

Json report_score(const fs::path& path, const ReportOptions& options) {
    Json report = {{"piece", path.string()}};
    const ScratchFolder scratch;
    std::optional<InstrumentedScore> written;
    fs::path source = path;
    try {
        written.emplace(path);
        if (written->identified()) {
            source = written->write(scratch.path(), path);
        }
    } catch (const std::exception& error) {
        written.reset();
    }
    MidiLesson lesson;
    std::vector<LessonMeasure> measures;
    std::vector<int> performed_written;
    bool lesson_read = false;
    try {
        lesson = practice::MusicXmlLessonLoader().load(source);
        measures = lesson_measures(lesson);
        performed_written = performed_written_measures(source);
        report["lesson"] = lesson_json(lesson, measures, performed_written);
        lesson_read = true;
    } catch (const std::exception& error) {
        report["lesson"] = {{"error", error_text(error)}};
    }
    if (!options.engrave) {
        return report;
    }
    try {
        score::VerovioScoreService service(checkout_host());
        service.load(source);
        if (!written || !written->identified()) {
            report["engraving"] = {{"error", "not identified"}};
            return report;
        }
        const EngravedTimes times = engraved_times(service.score_timemap());
        report["engraving"] = engraving_json(*written, times);
        report["engraving"]["rewritten"] = rewritten_json(source, *written);
        report["engraving"]["pages"] = pages_json(service);
        if (lesson_read) {
            report["cursor"] =
                CursorCheck(service, lesson, measures, performed_written).run();
            std::vector<int> written_measures;
            for (const WrittenNote& note : written->notes()) {
                written_measures.push_back(note.measure);
            }
            report["view"] = view_report(service, lesson, written_measures);
        }
    } catch (const std::exception& error) {
        report["engraving"] = {{"error", error_text(error)}};
    }
    return report;
}

std::set<int> measures_to_rewrite(const fs::path& path) {
    const InstrumentedScore written(path);
    score::VerovioHostToolkit host(checkout_launch());
    host.setOptions(score::VerovioScoreService::DEFAULT_OPTIONS);
    host.loadData(written.text());
    score::Json answer = host.renderToTimemap(score::Json{{"includeMeasures", true}});
    if (answer.is_string()) {
        answer = score::Json::parse(answer.get<std::string>());
    }
    score::ScoreTimemap timemap;
    for (const score::Json& entry : answer) {
        timemap.timemap.push_back(entry);
    }
    std::set<int> measures = measures_with(misplaced_json(written, engraved_times(timemap)));
    for (const WrittenNote& note : written.notes()) {
        if (note.position < -FAR_BEFORE_THE_START_QUARTERS) {
            measures.insert(note.measure);
        }
    }
    return measures;
}

}  // namespace cantaro::corpus
