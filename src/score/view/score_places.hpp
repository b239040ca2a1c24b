#pragma once

// Where the loaded score's lesson times stand on its engraved pages, and
// back: the cursor and the sounding notes, the two clocks, the frame of one
// presentation tick, the geometry of engraved elements and their systems.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "score/host/engraving_toolkit.hpp"
#include "score/svg/viewport.hpp"
#include "score/timing/lesson_mapping.hpp"
#include "score/timing/measure_path.hpp"
#include "score/timing/written_onsets.hpp"
#include "score/view/frame_records.hpp"
#include "score/view/page_drawing.hpp"
#include "score/view/reading_view.hpp"
#include "score/view/render_caches.hpp"

namespace cantaro::score {

// What a presentation frame made from prepared geometry alone gives: the
// frame with the places of its sounding notes on the cursor's page, or that
// the engraving toolkit must be asked first; neither while another thread
// holds the service.
struct PreparedFrame {
    std::optional<ScoreFrame> frame;
    bool needs_toolkit = false;
    std::vector<std::pair<double, double>> sounding_anchors;
};

// The lesson time under a tapped point from prepared geometry alone (none
// where nothing fits), or that the engraving toolkit must be asked first.
struct PreparedTime {
    std::optional<std::int64_t> milliseconds;
    bool needs_toolkit = false;
};


// The loaded score's timemap and the lists derived from it; replaced whole.
struct ScoreTimemap {
    std::vector<Json> timemap;
    std::vector<Json> note_events;
    std::vector<std::int64_t> note_timestamps;
    std::vector<Json> measure_events;
    // The engraved measures by the number that names them to the lesson:
    // an excerpt's printed numbers, a whole score's written positions.
    std::map<std::int64_t, Json> measure_events_by_number;
    // Their later passes (the entries whose ids the toolkit marks as
    // repeated), in the order the engraving plays them.
    std::map<std::int64_t, std::vector<Json>> measure_repeats_by_number;
    // A whole score's lesson measures by identity: for each performed
    // measure, the key (see excerpt_span_key) of the written measure it plays
    // and of its pass; empty where the engraved measures cannot be named so.
    std::vector<int> performed_measure_keys;
    // The note onsets lesson onsets pair with, ascending: those of grace
    // notes, and of a chord's notes after its first (the toolkit rolls an
    // arpeggio), left out where the engraving tells them.
    std::vector<std::int64_t> pairing_onsets;
};
std::size_t kept_bytes(const ScoreTimemap& timemap);

// The places of the score an engraving service has loaded: what the service
// keeps of the score (its pages, timemap and caches) and the one lock that
// serialises its operations, which every call here takes. The service
// renders the pages and keeps the caches within its bound.
class ScorePlaces {
public:
    ScorePlaces(const ScorePlaces&) = delete;
    ScorePlaces& operator=(const ScorePlaces&) = delete;

    // The engraved page's SVG; other threads may use the service while the
    // toolkit renders it.
    virtual std::string render_page(int page) = 0;
    virtual ViewBox page_view_box(int page) = 0;

    // Measure alignment and the two clocks.
    std::int64_t score_time_at_lesson_time(std::int64_t milliseconds, const LessonOnsets& lesson_onsets,
                                           const MeasureSpans& measure_spans = {});
    std::int64_t lesson_time_at_score_time(std::int64_t score_milliseconds, const LessonOnsets& lesson_onsets,
                                           const MeasureSpans& measure_spans = {});
    // Every lesson time that shows the score time, earliest first: more
    // than one where the lesson plays again measures the engraving plays
    // once; never empty.
    std::vector<std::int64_t> lesson_times_at_score_time(std::int64_t score_milliseconds,
                                                         const LessonOnsets& lesson_onsets,
                                                         const MeasureSpans& measure_spans = {});

    // Cursor and sounding notes, on the score clock and on the lesson clock.
    std::optional<CursorAnchor> cursor_at(std::int64_t milliseconds);
    std::optional<CursorAnchor> continuous_cursor_at(std::int64_t milliseconds);
    std::optional<CursorAnchor> continuous_cursor_at_lesson_time(std::int64_t milliseconds,
                                                                 const LessonOnsets& lesson_onsets,
                                                                 const MeasureSpans& measure_spans = {});
    std::optional<CursorAnchor> sounding_anchor_at_lesson_time(std::int64_t milliseconds,
                                                               const LessonOnsets& lesson_onsets,
                                                               const MeasureSpans& measure_spans = {});
    // Positions of the given notes that are engraved on the page, in order.
    std::vector<std::pair<double, double>> element_anchors(int page, const std::vector<std::string>& element_ids);

    // Fills the notes sounding between the timemap's instants ahead of the
    // ticks, from the timemap and the parsed pages (a single page is parsed).
    void prepare_sounding_notes();

    // Engraved systems and measures.
    void prepare_cursor_layout(int page);
    std::optional<double> element_system_y(int page, const std::string& element_id);
    // What an element's system draws: its bounds (staves and clefs, notes
    // and ledger lines whole), which the cursor line spans, and their reach
    // with the letters of its texts, which the view scrolls into sight. An
    // element in no system stands for itself; none off the page.
    SystemExtent element_system_extent(int page, const std::string& element_id);
    // What the element itself draws (a note with its stem, flag and
    // ledger lines); none off the page.
    std::optional<Box> element_bounds(int page, const std::string& element_id);
    std::optional<double> measure_system_y_at_lesson_time(std::int64_t milliseconds,
                                                          const MeasureSpans& measure_spans);
    // The lines of music a page draws, each from the top to the bottom of
    // all it draws with the letters of its texts, from the page's top down.
    std::vector<SystemBand> page_systems(int page);
    std::vector<MeasureRegion> measure_regions(const std::vector<int>& measure_numbers,
                                               const MeasureSpans& measure_spans);

    // Everything one presentation tick shows; none while another thread
    // holds the service. Where the mapping has the lesson's notes, the
    // cursor stands on the engraved notes that start, glides towards the
    // next ones by lesson time, and the notes whose keys are down are
    // marked; the engraving's own clock places only what is engraved
    // nowhere.
    std::optional<ScoreFrame> frame_at_lesson_time(std::int64_t milliseconds, const SharedLessonMapping& mapping);
    // The same for a lesson mapped by its onsets and spans alone.
    std::optional<ScoreFrame> frame_at_lesson_time(std::int64_t milliseconds, const LessonOnsets& lesson_onsets,
                                                   const MeasureSpans& measure_spans = {});
    // The same frame from what earlier calls prepared, without a question to
    // the engraving toolkit, whose answers on a long score outlast a frame of
    // the view: the caller then has the frame made once elsewhere (which
    // prepares it) and asks again.
    PreparedFrame prepared_frame_at_lesson_time(std::int64_t milliseconds, const SharedLessonMapping& mapping);
    PreparedFrame prepared_frame_at_lesson_time(std::int64_t milliseconds, const LessonOnsets& lesson_onsets,
                                                const MeasureSpans& measure_spans = {});
    // The lesson time under a point tapped on a page; none where nothing
    // fits. Of equally near places (the passes of a repeat), the one nearest
    // the current time.
    std::optional<std::int64_t> lesson_time_at_score_point(int page, double x, double y,
                                                           const SharedLessonMapping& mapping,
                                                           std::optional<std::int64_t> current_lesson_time = std::nullopt);
    std::optional<std::int64_t> lesson_time_at_score_point(int page, double x, double y,
                                                           const LessonOnsets& lesson_onsets,
                                                           const MeasureSpans& measure_spans = {},
                                                           std::optional<std::int64_t> current_lesson_time = std::nullopt);
    // The same from what earlier calls prepared (every page parsed), without
    // a question to the toolkit; while another thread holds the service, the
    // toolkit counts as needed.
    PreparedTime prepared_lesson_time_at_score_point(int page, double x, double y, const SharedLessonMapping& mapping,
                                                     std::optional<std::int64_t> current_lesson_time);
    PreparedTime prepared_lesson_time_at_score_point(int page, double x, double y,
                                                     const LessonOnsets& lesson_onsets,
                                                     const MeasureSpans& measure_spans,
                                                     std::optional<std::int64_t> current_lesson_time);

    // Return the default SVG xMidYMid/meet viewport transform.
    static std::optional<ViewportTransform> _definition_transform(const pugi::xml_node& root);
    // Engraved element geometry, in page view-box units.
    static Anchor _element_anchor_from_root(const pugi::xml_node& root, const pugi::xml_node& target);
    static std::optional<Box> _element_bounds_from_root(const pugi::xml_node& root, const pugi::xml_node& target);
    // A measure's (left, right): the ends of its staff lines, which run from
    // barline to barline where its glyphs' origins stop short of both; the
    // bounds of its drawing when it has no staff lines. None without either.
    static std::optional<std::pair<double, double>> _measure_extent_from_root(const pugi::xml_node& root,
                                                                              const pugi::xml_node& measure);
    static Anchor _element_anchor(const std::string& svg, const std::string& element_id);
    static std::optional<std::pair<double, double>> _definition_scale(const pugi::xml_node& root);

    // Keep a grand-staff cursor on one system while notes alternate hands.
    static std::optional<double> _cursor_y_between(const CursorAnchor& current, const CursorAnchor& following,
                                                   double progress);
    // Lesson measures paired with timemap measure entries, in lesson order.
    std::shared_ptr<const Alignment> _aligned_measure_events(const MeasureSpans& measure_spans);
    // The entry that begins the pass of an engraved measure that a key
    // names (see measure_events_by_number; a pass the engraving does not
    // play again shows on its last); none when it has no such measure.
    const Json* measure_event_of(int key) const;
    // The key a lesson measure's span is named by: a whole score's performed
    // measure by identity, where the engraving's measures allow it.
    int lesson_measure_key(int number) const;
    // The representative engraved position of notes that start together.
    std::optional<CursorAnchor> _timemap_anchor(const std::vector<std::string>& element_ids);

protected:
    explicit ScorePlaces(std::shared_ptr<EngravingToolkit> toolkit_in) : toolkit(std::move(toolkit_in)) {}
    virtual ~ScorePlaces() = default;

    // Refuses a toolkit question while only prepared geometry may be read.
    void require_toolkit() const;
    // Keeps the render caches within what the service's bound leaves them,
    // the page used last aside.
    virtual void keep_caches_within_bound() = 0;

    mutable std::recursive_mutex _lock;
    const std::shared_ptr<EngravingToolkit> toolkit;
    std::optional<std::filesystem::path> _source_path;
    int _page_count = 0;
    RenderCaches _caches;
    ScoreTimemap _score_timemap;

private:
    // An element of a parsed page, with the page's root and the element's
    // system (null when it stands in none).
    struct PageElement {
        pugi::xml_node root;
        pugi::xml_node element;
        pugi::xml_node system;
    };

    // Thrown where a call for prepared geometry alone would ask the toolkit.
    struct ToolkitNeeded {};
    // What `call` answers from prepared geometry alone; none when it would
    // have asked the toolkit. The caller holds the lock.
    template <typename Call>
    auto without_toolkit(Call call) -> std::optional<decltype(call())>;

    // The path across each aligned measure for these lesson onsets.
    const std::vector<MeasurePath>& measure_paths(const std::shared_ptr<const Alignment>& alignment,
                                                  const SharedLessonMapping& mapping);
    std::optional<std::int64_t> measure_end_time(const Json& entry) const;
    bool is_valid_page(int page) const;
    const ParsedPage& parsed_page(int page);
    // None on a page outside the score or without that engraved id.
    std::optional<PageElement> page_element(int page, const std::string& engraved);
    Anchor cached_anchor(int page, const std::string& engraved);
    int element_page(const std::string& element_id, const std::string& engraved);
    std::optional<int> parsed_page_holding(const std::string& engraved);
    pugi::xml_node _system_for_element(int page, const pugi::xml_node& target, const std::string& engraved);
    // What `target` of the page, drawn by `drawing`, draws: found once under the id `id`.
    SystemExtent _cached_extent(int page, const std::string& id, const PageDrawing& drawing,
                                const pugi::xml_node& target);
    // The lesson's onsets and spans as a mapping: the one made last while
    // they are equal to its.
    SharedLessonMapping wrapped_mapping(const LessonOnsets& lesson_onsets, const MeasureSpans& measure_spans);
    std::shared_ptr<const Alignment> usable_alignment(const SharedLessonMapping& mapping);
    std::shared_ptr<const Alignment> usable_alignment(const MeasureSpans& measure_spans);
    std::int64_t mapped_score_time(std::int64_t milliseconds, const SharedLessonMapping& mapping);
    std::vector<std::int64_t> mapped_lesson_times(std::int64_t score_milliseconds, const SharedLessonMapping& mapping);
    std::optional<std::int64_t> measure_path_score_time(std::int64_t milliseconds, const SharedLessonMapping& mapping);
    static bool in_score_order(const Alignment& alignment);
    std::int64_t bisected_lesson_time(std::int64_t target, const SharedLessonMapping& mapping);
    // The mapped lesson's onsets, made anew when the mapping changes.
    const WrittenOnsets& written_onsets(const SharedLessonMapping& mapping);
    // Where the cursor stands at an onset of the mapped lesson (the
    // onsets written_onsets gave last): on the engraved notes that start
    // then; none where none is engraved.
    std::optional<CursorAnchor> onset_anchor(const WrittenOnsets& onsets, std::size_t onset);
    // The same, kept from going left of the onsets before it in its measure.
    std::optional<CursorAnchor> forward_anchor(const WrittenOnsets& onsets, std::size_t onset);
    // Whether no measure of the mapped lesson starts after the earlier time
    // and at or before the later one.
    bool in_one_measure(std::int64_t earlier, std::int64_t later) const;
    bool in_one_system(const CursorAnchor& first, const CursorAnchor& second);
    // The top and bottom of the staves of the line an anchor's first note
    // stands in; none outside every line.
    std::optional<std::pair<double, double>> line_of(const CursorAnchor& anchor);
    std::optional<CursorAnchor> placed_cursor(std::int64_t milliseconds, const WrittenOnsets& onsets);
    std::optional<CursorAnchor> placed_sounding(std::int64_t milliseconds, const WrittenOnsets& onsets);
    std::optional<std::int64_t> placed_lesson_time(int page, double x, double y, const WrittenOnsets& onsets,
                                                   std::optional<std::int64_t> current_lesson_time);
    std::optional<std::int64_t> score_clock_lesson_time(int page, double x, double y,
                                                        const SharedLessonMapping& mapping,
                                                        std::optional<std::int64_t> current_lesson_time);
    ScoreFrame frame_showing(const std::optional<CursorAnchor>& cursor, const std::optional<CursorAnchor>& sounding,
                             std::int64_t milliseconds, const MeasureSpans& measure_spans);
    std::optional<CursorAnchor> note_event_anchor(std::size_t index);
    const std::vector<std::int64_t>& timemap_instants();
    std::vector<std::string> sounding_ids(std::int64_t score_milliseconds);
    std::optional<CursorAnchor> sounding_anchor_at_score_time(std::int64_t score_milliseconds);

    // Set under the lock while a prepared frame is made.
    bool _prepared_only = false;
    // The lesson mapping the onset caches were made for, with its onsets.
    struct MappedLesson {
        SharedLessonMapping mapping;
        WrittenOnsets onsets;
        // Where its measures start, in whole lesson milliseconds, ascending.
        std::vector<std::int64_t> measure_starts;
    };
    std::optional<MappedLesson> _mapped_lesson;
    SharedLessonMapping _wrapped_mapping;
};

}  // namespace cantaro::score
