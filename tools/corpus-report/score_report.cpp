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
#include "score/input/musicxml_source.hpp"
#include "score/input/played_staves.hpp"
#include "score/input/text_marks.hpp"
#include "score/timing/timemap_entries.hpp"
#include "score/host/verovio_host.hpp"
#include "score/svg/qt_svg_refusals.hpp"
#include "score/verovio_service.hpp"
#include "score/xml/xml_tree.hpp"
#include "cursor_check.hpp"
#include "lesson_measures.hpp"
#include "written_coverage.hpp"
#include "written_score.hpp"
#include "view_report.hpp"

namespace cantaro::corpus {
namespace {

namespace fs = std::filesystem;
using score::local_name;

// Engraved and written places closer than this, in quarter notes, are one.
constexpr double SAME_PLACE_QUARTERS = 1.0 / 256.0;

std::string error_text(const std::exception& error) {
    return error.what();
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

Json lesson_json(const MidiLesson& lesson, const std::vector<LessonMeasure>& measures,
                 const std::vector<int>& written) {
    Json measure_rows = Json::array();
    for (const LessonMeasure& measure : measures) {
        const auto printed = lesson.measure_numbers.find(measure.index);
        const std::size_t index = static_cast<std::size_t>(measure.index);
        measure_rows.push_back({measure.index, index < written.size() ? written[index] : -1,
                                printed == lesson.measure_numbers.end() ? -1 : printed->second,
                                report_milliseconds(measure.start), report_milliseconds(measure.end)});
    }
    Json note_rows = Json::array();
    for (const NoteEvent& note : lesson.notes) {
        const LessonMeasure* measure =
            measure_at(measures, note.notation_started_at.value_or(note.started_at));
        note_rows.push_back({measure != nullptr ? measure->index : -1, note.pitch,
                             report_milliseconds(note.started_at),
                             report_milliseconds(note.ended_at.value_or(note.started_at) - note.started_at),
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
// included) and its staves; and how many elements of the pages the Qt SVG
// renderer refuses, each page given to it as the program gives it.
struct PagesReport {
    Json pages = Json::array();
    long refusals = 0;
};

PagesReport pages_report(score::VerovioScoreService& service) {
    PagesReport report;
    for (int page = 1; page <= service.page_count(); ++page) {
        const std::string svg = service.render_page(page);
        report.pages.push_back({drawn(svg, "note"),
                                drawn(svg, "rest") + drawn(svg, "mRest") + drawn(svg, "multiRest"),
                                drawn(svg, "staff")});
        report.refusals +=
            static_cast<long>(score::qt_svg::renderer_refusals(service.render_qt_svg(page)).size());
    }
    return report;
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
    const bool identified = written && written->identified();
    MidiLesson lesson;
    std::vector<LessonMeasure> measures;
    std::vector<int> performed_written;
    bool lesson_read = false;
    try {
        lesson = practice::MusicXmlLessonLoader().load(source);
        measures = lesson_measures(lesson);
        performed_written = performed_written_measures(source);
        report["lesson"] = lesson_json(lesson, measures, performed_written);
        if (identified) {
            report["written"] = coverage_json(*written, *practice::musicxml::read_score(source), lesson);
        }
        lesson_read = true;
    } catch (const std::exception& error) {
        report["lesson"] = {{"error", error_text(error)}};
    }
    if (!options.engrave) {
        return report;
    }
    try {
        if (!identified) {
            throw std::runtime_error("not identified");
        }
        score::VerovioScoreService service(checkout_host());
        service.load(source);
        const EngravedTimes times = engraved_times(service.score_timemap());
        report["engraving"] = engraving_json(*written, times);
        report["engraving"]["rewritten"] = rewritten_json(source, *written);
        const PagesReport pages = pages_report(service);
        report["engraving"]["pages"] = pages.pages;
        report["engraving"]["qt_svg_refusals"] = pages.refusals;
        if (lesson_read) {
            report["cursor"] = cursor_json(service, lesson, measures, performed_written, *written);
            std::vector<int> written_measures;
            for (const WrittenNote& note : written->notes()) {
                written_measures.push_back(note.measure);
            }
            report["view"] = view_report(service, lesson, written_measures);
        }
    } catch (const std::exception& error) {
        report["engraving"] = {{"error", error_text(error)}};
        if (lesson_read) {
            report["cursor"] = unengraved_cursor_json(lesson);
        }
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
