#include "view_report.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "practice/timeline.hpp"
#include "score/input/written_note_ids.hpp"
#include "score/timing/timeline_mapping.hpp"
#include "score/view/reading_view.hpp"

namespace cantaro::corpus {
namespace {

using Json = nlohmann::ordered_json;

// A window the program is tried at, and the room its lesson screen leaves
// the score and the falling notes, as the real window gives it under a
// window manager's title bar: below the lesson screen's bars (and the
// window's header, which a short window leaves out there) and above the
// keyboard (at most an eighth of the window's height) and the status line.
// The score's frame takes its margin on each side.
struct WindowSize {
    const char* name;
    double width;
    double room;
};
constexpr WindowSize WINDOW_SIZES[] = {{"800x600", 800, 331}, {"1280x800", 1280, 450}, {"1920x1080", 1920, 694}};
constexpr double SCORE_FRAME_MARGIN = 8.0;
// A note's line in view less than this before its onset is too late.
constexpr double LEAD_WANTED_MILLISECONDS = 2000.0;
// A cursor further left than this, in page units, steps back.
constexpr double STEP_BACK_UNITS = 1.0;

struct ViewSize {
    double width;
    double height;
};

ViewSize score_view_of(const WindowSize& window) {
    const score::LessonScreenRoom split =
        score::LessonScreenRoom::of(window.room, score::LessonScreenShows::score_and_falling_notes);
    return {window.width - 2 * SCORE_FRAME_MARGIN, split.score - 2 * SCORE_FRAME_MARGIN};
}

// The reading view of each page of the service's layout, for a view of this size.
std::map<int, score::ReadingView> page_views(score::VerovioScoreService& service, const ViewSize& view) {
    std::map<int, score::ReadingView> views;
    for (int page = 1; page <= service.page_count(); ++page) {
        const score::ViewBox box = service.page_view_box(page);
        const double pixels_per_unit = box[2] > 0.0 ? view.width / box[2] : 1.0;
        views.emplace(page, score::ReadingView(service.page_systems(page), view.height / pixels_per_unit,
                                               score::ReadingZoom::margin(pixels_per_unit), box[1]));
    }
    return views;
}

// What one size's run through the lesson finds.
class ViewRun {
public:
    ViewRun(score::VerovioScoreService& service, const MidiLesson& lesson, const std::vector<int>& written_measures,
            std::map<int, score::ReadingView> views)
        : service_(service),
          written_measures_(written_measures),
          views_(std::move(views)),
          timeline_(practice::LessonTimeline::from_lesson(&lesson)),
          mapping_(score::whole_lesson_mapping(timeline_, lesson.measure_spans)) {}

    Json run() {
        std::vector<const NoteEvent*> notes;
        for (const NoteEvent& note : timeline_.notes) {
            notes.push_back(&note);
        }
        std::size_t next = 0;
        for (const std::int64_t onset : onsets()) {
            place_view(onset);
            for (; next < notes.size() && practice::lesson_milliseconds(notes[next]->started_at) <= onset; ++next) {
                count(*notes[next], onset);
            }
        }
        return {
            {"first_notes", first_notes_},
            {"counted", counted_},
            {"least_lead_ms", least_lead_ ? Json(*least_lead_) : Json()},
            {"least_lead_measure", least_lead_measure_},
            {"under_two_seconds", counted_ > 0 ? static_cast<double>(under_two_seconds_) / counted_ : 0.0},
            {"under_two_seconds_measures", late_measures_},
            {"not_in_view", not_in_view_},
            {"not_in_view_measures", unseen_measures_},
            {"steps_back", steps_back_.size()},
            {"steps_back_measures", steps_back_}};
    }

private:
    std::vector<std::int64_t> onsets() const {
        std::vector<std::int64_t> times;
        for (const NoteEvent& note : timeline_.notes) {
            times.push_back(practice::lesson_milliseconds(note.started_at));
        }
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        return times;
    }

    // The view as the cursor at `onset` has it, with the line coming next
    // drawn over the played part of the cursor's, and the lines that came
    // into it then.
    void place_view(std::int64_t onset) {
        const auto frame = service_.frame_at_lesson_time(onset, mapping_);
        if (!frame || !frame->cursor || !frame->cursor->x) {
            return;
        }
        const int page = frame->cursor->page;
        count_step_back(*frame, onset);
        const auto view_of_page = views_.find(page);
        if (view_of_page == views_.end()) {
            return;
        }
        const score::ReadingView& view = view_of_page->second;
        const std::optional<score::LineEntry> here = view.entry_of(*frame, page);
        const auto measure = timeline_.measure_index_at(static_cast<double>(onset) / 1000.0);
        if (!here || !measure) {
            return;
        }
        const bool same_page = !shown_.empty() && shown_.back().page == page;
        const std::optional<score::LinePlayed> before =
            same_page && played_ ? played_ : std::optional<score::LinePlayed>();
        const score::ViewBox box = service_.page_view_box(page);
        const score::Stretch span{box[0], box[0] + box[2]};
        played_ =
            score::LinePlayed::after(before, here->line, static_cast<int>(*measure), here->x, span.left);
        if (!before || *before != *played_) {
            ahead_ = score::line_ahead(
                *played_, here->x, span,
                [&](std::size_t ahead) { return entry_ahead(page, *measure, ahead); },
                [&](std::size_t ahead) { return last_before(page, *measure, ahead); });
        }
        const double shown_top =
            view.top_for(here->line, same_page ? std::optional(shown_.back().top) : std::nullopt,
                         ahead_.coming ? std::optional(ahead_.coming->line) : std::nullopt);
        const auto coming = view.coming_line(shown_top, *played_, ahead_.coming, span, ahead_.rest,
                                             ahead_.then, ahead_.past, ahead_.back);
        if (!same_page || shown_.back().top != shown_top || shown_.back().coming != coming) {
            shown_.push_back({onset, page, shown_top, coming});
        }
    }

    // Where the frame of the measure `ahead` places after `measure` has the
    // cursor: its line of the page and left; found once, as the program
    // keeps it.
    std::optional<score::LineEntry> entry_ahead(int page, std::size_t measure, std::size_t ahead) {
        const std::size_t index = measure + 1 + ahead;
        if (index >= timeline_.ordered_measures.size()) {
            return std::nullopt;
        }
        const auto [known, fresh] = entries_.try_emplace({page, index});
        if (fresh) {
            known->second = entry_at_ms(page, timeline_.measure_entry_ms(index));
        }
        return known->second;
    }

    // Where the cursor stands last before it enters the line of that measure.
    std::optional<score::LineEntry> last_before(int page, std::size_t measure, std::size_t ahead) {
        const std::optional<score::LineEntry> entered = entry_ahead(page, measure, ahead);
        if (!entered) {
            return std::nullopt;
        }
        return score::last_place_before(
            *entered, timeline_.measure_entry_ms(measure + 1 + ahead), timeline_.notation_onsets_ms,
            [&](std::int64_t milliseconds) { return entry_at_ms(page, milliseconds); });
    }

    std::optional<score::LineEntry> entry_at_ms(int page, std::int64_t milliseconds) const {
        const auto frame = service_.frame_at_lesson_time(milliseconds, mapping_);
        return frame ? views_.at(page).entry_of(*frame, page) : std::nullopt;
    }

    // A move left is a jump where the music goes back, by the written
    // measure of the notes starting or by the measure sounding: a grace note
    // before a barline is written in the measure after it, yet sounds, with
    // the cursor standing on, in the one before.
    void count_step_back(const score::ScoreFrame& frame, std::int64_t onset) {
        const MeasureAt measure{onset_measure(onset), timeline_.measure_at(static_cast<double>(onset) / 1000.0, -1)};
        if (last_cursor_ && last_cursor_->page == frame.cursor->page && last_bounds_ == frame.system_bounds &&
            *frame.cursor->x < *last_cursor_->x - STEP_BACK_UNITS && measure.written >= last_measure_.written &&
            measure.sounding >= last_measure_.sounding) {
            steps_back_.push_back(measure.written);
        }
        last_cursor_ = frame.cursor;
        last_bounds_ = frame.system_bounds;
        last_measure_ = measure;
    }

    // The latest written measure of the notes that start at the onset.
    int onset_measure(std::int64_t onset) const {
        int measure = -1;
        for (const NoteEvent& note : timeline_.notes) {
            if (practice::lesson_milliseconds(note.started_at) == onset && note.written_note &&
                static_cast<std::size_t>(*note.written_note) < written_measures_.size()) {
                measure = std::max(measure, written_measures_[static_cast<std::size_t>(*note.written_note)]);
            }
        }
        return measure;
    }

    // Where a written note is drawn: its page and what its element spans.
    std::optional<std::pair<int, score::Box>> note_place(int written) {
        const std::string id = score::written_note_id(written);
        for (int page = 1; page <= service_.page_count(); ++page) {
            if (const auto bounds = service_.element_bounds(page, id)) {
                return std::pair{page, *bounds};
            }
        }
        return std::nullopt;
    }

    // Since when the views shown up to now have held the note's element
    // wholly, without a break; none if the view now does not.
    std::optional<std::int64_t> in_view_since(const std::pair<int, score::Box>& place) const {
        const auto& [page, box] = place;
        std::optional<std::int64_t> since;
        for (auto shown = shown_.rbegin(); shown != shown_.rend(); ++shown) {
            if (shown->page != page ||
                !views_.at(page).shows_element(shown->top, shown->coming, box[0], box[1], box[2], box[3])) {
                break;
            }
            since = std::next(shown) == shown_.rend() ? FROM_THE_START : shown->since;
        }
        return since;
    }

    void count(const NoteEvent& note, std::int64_t onset) {
        if (!note.written_note) {
            return;
        }
        const auto place = note_place(*note.written_note);
        const std::optional<std::int64_t> since = place ? in_view_since(*place) : std::nullopt;
        if (!since) {
            ++not_in_view_;
            unseen_measures_.insert(note.measure);
            return;
        }
        if (*since == FROM_THE_START) {
            ++first_notes_;
            return;
        }
        ++counted_;
        const std::int64_t lead = onset - *since;
        if (static_cast<double>(lead) < LEAD_WANTED_MILLISECONDS) {
            ++under_two_seconds_;
            late_measures_.insert(note.measure);
        }
        if (!least_lead_ || lead < *least_lead_) {
            least_lead_ = lead;
            least_lead_measure_ = note.measure;
        }
    }

    static constexpr std::int64_t FROM_THE_START = std::numeric_limits<std::int64_t>::min();

    score::VerovioScoreService& service_;
    const std::vector<int>& written_measures_;
    const std::map<int, score::ReadingView> views_;
    const practice::LessonTimeline timeline_;
    const score::SharedLessonMapping mapping_;
    // A view shown from an onset on: its page, top and the line drawn over
    // the played part.
    struct Shown {
        std::int64_t since;
        int page;
        double top;
        std::optional<score::ComingLine> coming;
    };
    std::vector<Shown> shown_;
    std::map<std::pair<int, std::size_t>, std::optional<score::LineEntry>> entries_;
    std::optional<score::LinePlayed> played_;
    score::LineAhead ahead_;
    std::optional<score::CursorAnchor> last_cursor_;
    std::optional<score::Box> last_bounds_;
    struct MeasureAt {
        int written = -1;
        int sounding = -1;
    };
    MeasureAt last_measure_;
    int first_notes_ = 0;
    int counted_ = 0;
    int under_two_seconds_ = 0;
    int not_in_view_ = 0;
    // The measures of the notes that came into view too late, and of those
    // not in view as they sounded.
    std::set<int> late_measures_;
    std::set<int> unseen_measures_;
    // The written measure of each onset where the cursor stepped back.
    std::vector<int> steps_back_;
    std::optional<std::int64_t> least_lead_;
    int least_lead_measure_ = 0;
};

}  // namespace

Json view_report(score::VerovioScoreService& service, const MidiLesson& lesson,
                 const std::vector<int>& written_measures) {
    Json sizes = Json::object();
    for (const WindowSize& window : WINDOW_SIZES) {
        const ViewSize view = score_view_of(window);
        const double zoom = score::ReadingZoom::for_view(view.height);
        const int layout_width = score::ReadingZoom::layout_width(view.width, zoom);
        service.set_continuous_layout(layout_width);
        Json figures = ViewRun(service, lesson, written_measures, page_views(service, view)).run();
        figures["zoom"] = zoom;
        figures["layout_width"] = layout_width;
        sizes[window.name] = std::move(figures);
    }
    return sizes;
}

void summarise_views(const std::vector<Json>& reports, std::ostream& out) {
    for (const WindowSize& window : WINDOW_SIZES) {
        long counted = 0;
        long under = 0;
        long not_in_view = 0;
        long steps_back = 0;
        int pieces_under = 0;
        std::optional<long> least;
        for (const Json& report : reports) {
            const auto view = report.find("view");
            if (view == report.end() || !view->contains(window.name)) {
                continue;
            }
            const Json& figures = (*view)[window.name];
            const long piece_counted = figures["counted"].get<long>();
            const long piece_under = std::lround(figures["under_two_seconds"].get<double>() * piece_counted);
            counted += piece_counted;
            under += piece_under;
            pieces_under += piece_under > 0 || figures["not_in_view"].get<long>() > 0;
            not_in_view += figures["not_in_view"].get<long>();
            steps_back += figures["steps_back"].get<long>();
            if (!figures["least_lead_ms"].is_null()) {
                least = std::min(least.value_or(std::numeric_limits<long>::max()), figures["least_lead_ms"].get<long>());
            }
        }
        out << window.name << ": " << counted << " notes counted, least lead "
            << (least ? std::to_string(*least) + " ms" : std::string("none")) << ", " << under
            << " under two seconds and " << not_in_view << " not in view as they sound (" << pieces_under
            << " pieces); " << steps_back << " steps back\n";
    }
}

}  // namespace cantaro::corpus
