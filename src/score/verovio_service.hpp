#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/numeric.hpp"
#include "score/counted_map.hpp"
#include "score/host/engraving_toolkit.hpp"
#include "score/timing/lesson_mapping.hpp"
#include "score/timing/measure_path.hpp"
#include "score/timing/written_onsets.hpp"
#include "score/score_records.hpp"
#include "score/svg/viewport.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {

// (x, y) in page units; both present or both absent.
using Anchor = std::pair<std::optional<double>, std::optional<double>>;

// The size of the pages a score is laid out on, in layout units.
struct PageSize {
    int width = 0;
    int height = 0;

    bool operator==(const PageSize&) const = default;
};

// What a system draws: its bounds, and their reach with its texts' letters.
struct SystemExtent {
    std::optional<Box> bounds;
    std::optional<Box> reach;
};

// What a page draws, read once for the drawing bounds of all its elements:
// the page's viewport and the boxes of the glyphs it defines.
class PageDrawing {
public:
    explicit PageDrawing(const pugi::xml_node& root);
    // The bounds of what the target draws: besides its elements' positions,
    // the data of its paths and point lists and the boxes of its glyphs, so
    // that staff and ledger lines, stems, clefs and noteheads count whole
    // and not by their ends' and origins' points alone; texts count by their
    // positions. None without a point.
    std::optional<Box> bounds_of(const pugi::xml_node& target) const;
    // The bounds, and the same widened to the letters of the target's texts
    // (measure numbers, tempo marks, lyrics) above and below their
    // baselines, from one walk.
    SystemExtent extent_of(const pugi::xml_node& target) const;
    // What the drawing takes in memory.
    std::size_t kept_bytes() const;

private:
    ViewportTransform _transform;
    std::map<std::string, Box, std::less<>> _glyph_boxes;
};

// A page's parsed SVG with its elements by identifier (of elements sharing an
// identifier, the last in document order) and what it draws.
struct ParsedPage {
    XmlDocument document;
    std::unordered_map<std::string, pugi::xml_node> elements;
    PageDrawing drawing;
    // What all this takes, counted once it is made.
    std::size_t bytes = 0;
};
std::size_t kept_bytes(const ParsedPage& page);

// One lesson measure paired with a timemap measure entry, and where that
// pass of the engraved measure ends on the score clock: at the start of the
// measure entry after it, none for the last.
struct AlignedMeasure {
    std::int64_t number = 0;
    std::pair<double, double> span;
    Json entry;
    std::optional<std::int64_t> score_end;

    bool operator==(const AlignedMeasure&) const = default;
};
using Alignment = std::vector<AlignedMeasure>;
using AlignmentKey = std::vector<std::tuple<std::int64_t, double, double>>;
std::size_t kept_bytes(const AlignedMeasure& measure);
std::size_t kept_bytes(const std::shared_ptr<const Alignment>& alignment);
std::size_t kept_bytes(const CursorAnchor& anchor);

// The aligned measure playing at a lesson time: the last whose start is at or
// before it (of equal starts, the last), the first before every start. The
// alignment must not be empty.
std::size_t active_measure_index(const Alignment& alignment, std::int64_t milliseconds);

// Data whose coordinates depend on the loaded score and its layout; a page's
// tree goes only with every entry that holds one of its nodes, so no cached
// node outlives its tree. An element's system is found through the tree's
// own parent links.
//
// Every entry counts by what it takes (see kept_bytes), so that the caches
// can be kept within a number of bytes: pages go first, the least recently
// used first, each page's text and tree with the entries of its elements.
struct RenderCaches {
    using ParsedPages = CountedMap<std::map<int, ParsedPage>>;

    // What the counted maps below hold together; declared before them.
    std::size_t counted_bytes = 0;
    CountedMap<std::map<int, std::string>> page_cache{counted_bytes};
    ParsedPages page_element_cache{counted_bytes};
    CountedMap<std::unordered_map<std::string, int>> element_page_cache{counted_bytes};
    CountedMap<std::unordered_map<std::string, Anchor>> anchor_cache{counted_bytes};
    CountedMap<std::map<std::pair<int, std::string>, pugi::xml_node>> element_system_cache{counted_bytes};
    CountedMap<std::unordered_map<std::string, std::optional<double>>> system_anchor_cache{counted_bytes};
    CountedMap<std::map<std::pair<int, std::string>, SystemExtent>> system_extent_cache{counted_bytes};
    CountedMap<std::map<AlignmentKey, std::shared_ptr<const Alignment>>> alignment_cache{counted_bytes};
    // The spans asked for last, with their alignment.
    std::optional<std::pair<MeasureSpans, std::shared_ptr<const Alignment>>> last_alignment;
    // The alignment of the lesson mapping asked for last.
    std::optional<std::pair<SharedLessonMapping, std::shared_ptr<const Alignment>>> mapped_alignment;
    // The paths across the aligned measures (see MeasurePath) of the
    // alignment and lesson mapping asked for last.
    struct MeasurePaths {
        std::shared_ptr<const Alignment> alignment;
        SharedLessonMapping mapping;
        std::vector<MeasurePath> paths;
    };
    std::optional<MeasurePaths> measure_paths;
    // Where the cursor stands at each onset of the mapped lesson (see
    // WrittenOnsets), and what sounds in the stretch asked for last.
    CountedMap<std::unordered_map<std::size_t, std::optional<CursorAnchor>>> onset_anchor_cache{counted_bytes};
    std::optional<std::pair<std::size_t, std::vector<std::string>>> mapped_sounding;
    // The toolkit's sounding notes by stretch of the score clock (see
    // sounding_ids), and the timemap's instants that bound the stretches.
    std::optional<std::vector<std::int64_t>> timemap_instants;
    CountedMap<std::unordered_map<std::size_t, std::vector<std::string>>> sounding_cache{counted_bytes};
    // When each page's text or tree was last used, in a count of uses.
    std::map<int, std::uint64_t> page_uses;
    std::uint64_t uses = 0;

    // What every cache takes together.
    std::size_t bytes() const;
    // Counts a use of the page's text or tree.
    void use_page(int page) { page_uses[page] = ++uses; }
    // Drops what is kept beyond `budget` bytes: the least recently used
    // pages but the one used last, and then, if that is not enough,
    // whatever does not belong to a page. The page used last stays,
    // whatever it takes.
    void keep_within(std::size_t budget);
    void clear();
    // Forgets what belongs to one lesson mapping's onsets.
    void forget_onset_places();

private:
    void forget_page(int page);
    void forget_unpaged();
};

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

// How much of a score its opening engraves ahead of the whole: at most
// `measures` measures, and no more than the first once they cost the library
// more than `share_of_bounds` of what a score at the engraving limits costs
// (each limit on what a whole score has held to that share of it); only
// where the opening is at most a SHARE_OF_SCORE-th of the score's measures
// and the whole score costs more than that share, so that it pays.
struct OpeningBounds {
    static constexpr std::size_t SHARE_OF_SCORE = 2;
    std::size_t measures = 0;
    double share_of_bounds = 0.0;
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

// What the toolkit's MEI tells of an engraving: its measures' ids and
// printed numbers in score order, its grace notes, and the chord each note
// of a chord belongs to.
struct EngravedStructure {
    std::vector<std::pair<std::string, std::string>> measures;
    std::unordered_set<std::string> grace_notes;
    std::unordered_map<std::string, std::string> chord_of_note;
};
std::size_t kept_bytes(const ScoreTimemap& timemap);

// The program's one owner of the engraving toolkit: loads a score or a
// measure excerpt, lays it out, renders pages as SVG and rewrites them for
// the Qt SVG renderer, and maps between lesson time and engraved positions.
//
// Called from the GUI thread, the "score-renderer" thread and the
// "song-open" workers: one lock serialises every operation, so toolkit calls
// never overlap and no caller sees a half-updated cache. Only the
// per-tick frame (see frame_at_lesson_time) and the page size, by which
// work on another service lays its score out, do not wait for it.
class VerovioScoreService {
public:
    static constexpr double QT_CROP_LEFT = score::QT_CROP_LEFT;
    static constexpr double QT_CROP_RIGHT = score::QT_CROP_RIGHT;
    static constexpr int CONTINUOUS_PAGE_HEIGHT = 60000;
    static constexpr double QT_TILE_MAXIMUM_HEIGHT = 1600.0;
    static constexpr int MINIMUM_PAGE_WIDTH = 400;
    static constexpr int MINIMUM_PAGE_HEIGHT = 200;
    static constexpr int MINIMUM_SCALE = 1;
    static inline const std::string DEFAULT_PAGE_COLOR = "#20252A";
    static const Json DEFAULT_OPTIONS;
    // The most the service keeps of one score: the text it was read from,
    // its timemap and the render caches. Only the page in use may take more
    // (a page is laid out whole, however long), and what a score has
    // besides its pages is bounded by the engraving limits.
    static constexpr std::size_t KEPT_SCORE_BYTES = 192 * BYTES_PER_MEGABYTE;
    // A long score's opening, shown while the whole is engraved behind it:
    // more than a view holds, and a twentieth of what the engraving limits
    // let a whole score cost, which keeps its first page quick.
    static constexpr OpeningBounds OPENING_BOUNDS{.measures = 32, .share_of_bounds = 0.05};

    // Without a toolkit, starts the Verovio host. options override
    // DEFAULT_OPTIONS entry by entry. The service keeps at most
    // `kept_score_bytes` of its score (see KEPT_SCORE_BYTES).
    explicit VerovioScoreService(std::shared_ptr<EngravingToolkit> toolkit = nullptr,
                                 const Json& options = Json::object(),
                                 std::size_t kept_score_bytes = KEPT_SCORE_BYTES);

    std::optional<std::filesystem::path> source_path() const;
    int page_count() const;
    Json options() const;
    // Read without waiting for a call under way, which may be one that
    // changes it.
    PageSize page_size() const;
    ScoreTimemap score_timemap() const;

    // A load lays the score out at `page_size` when given, else at the page
    // size of the last layout.
    int load(const std::filesystem::path& source_path, std::optional<PageSize> page_size = std::nullopt);
    // The same from the text a score was read from (see score_text), or
    // from the file when there is none; the path names the score.
    int load(const std::filesystem::path& source_path, const ScoreText& text,
             std::optional<PageSize> page_size = std::nullopt);
    // Load only a contiguous measure range for the practice engraving.
    int load_section(const std::filesystem::path& source_path, std::int64_t start_measure,
                     std::int64_t end_measure, std::optional<PageSize> page_size = std::nullopt);
    // The same range cut from the text a score was read from, or from the
    // file when there is none.
    int load_section(const std::filesystem::path& source_path, const ScoreText& text, std::int64_t start_measure,
                     std::int64_t end_measure, std::optional<PageSize> page_size = std::nullopt);
    // The MusicXML text of the whole score loaded, as the engraving was
    // given it; none before a load, while an excerpt is loaded, or when the
    // toolkit read the file itself. Excerpts cut from it stay those of the
    // score shown, whatever becomes of its file.
    ScoreText score_text() const;
    // What the service keeps of its score now, in bytes, as kept_bytes
    // counts it.
    std::size_t kept_score_bytes() const;
    // Empties the render caches, as a new layout does; the score stays loaded.
    void release_render_caches();

    // Whether the toolkit engraved the score anew by itself since the render
    // caches were last emptied (see EngravingToolkit::remade_engravings); if
    // so they are emptied now, since they may mix the two engravings.
    bool forget_remade_engraving();

    // Readies the engraving toolkit in the background (its host started),
    // so that the next load does not wait for it. Never waits; safe from any
    // thread.
    void start_engraving_ahead();

    // Ends the engraving work under way (the toolkit call in flight and the
    // calls after it) with EngravingCancelled, without waiting for the
    // service; work runs again after resume_work. Safe from any thread.
    void cancel_work();
    void resume_work(StoppedEngine stopped);

    // Each load, excerpt and layout is an engraving of its own, with an
    // allowance of the toolkit's work of its own, to which the pages
    // rendered after it belong; unless an engraving was begun here.
    void set_layout(double width, double height, std::optional<double> scale = std::nullopt);
    void set_continuous_layout(double width, std::optional<double> scale = std::nullopt);

    // From here to end_engraving, the toolkit's work (loads, layouts, pages)
    // is one engraving that draws from `allowance`, which may be shared with
    // other services' engravings of the same action; from a new allowance
    // when it is null. Loads and layouts meanwhile begin none of their own.
    void begin_engraving(std::shared_ptr<EngravingBudget> allowance);
    void end_engraving();
    // A new allowance as large as one action may use on this toolkit.
    std::shared_ptr<EngravingBudget> new_allowance() const;
    // The engraved page; other threads may use the service while the
    // toolkit renders it.
    std::string render_page(int page);

    std::string render_qt_svg(int page, const std::string& color = DEFAULT_PAGE_COLOR);
    ViewBox page_view_box(int page);
    std::vector<SvgTile> render_qt_svg_tiles(int page, double maximum_height = QT_TILE_MAXIMUM_HEIGHT,
                                             const std::optional<std::string>& svg = std::nullopt);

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
    std::optional<double> measure_system_y_at_lesson_time(std::int64_t milliseconds,
                                                          const MeasureSpans& measure_spans);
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

    // Score reading. The text of a score file as the engraving is given it;
    // a failure to read it is a ResourceError naming the file.
    static ScoreText read_score_text(const std::filesystem::path& source_path);
    // The same from the bytes of the file at `source_path`, already read, so
    // that the engraving shows the very bytes the lesson was read from.
    static ScoreText score_text_of(const std::filesystem::path& source_path, std::string_view bytes);
    static std::string _musicxml_with_page_breaks(const std::filesystem::path& source_path,
                                                  std::optional<int> measures_per_page);
    // A plain or compressed score is told by its content, whatever its name.
    static std::string _musicxml_with_page_breaks(const std::filesystem::path& source_path, std::string_view bytes,
                                                  std::optional<int> measures_per_page);
    static std::string _read_compressed_musicxml(const std::filesystem::path& source_path);
    // Return a self-contained MusicXML excerpt with inherited notation.
    static std::string _musicxml_section(const std::filesystem::path& source_path, std::int64_t start_measure,
                                         std::int64_t end_measure);
    // The same from the text read_score_text gave.
    static std::string _musicxml_section(const std::string& text, std::int64_t start_measure,
                                         std::int64_t end_measure);
    // The score's opening measures as a score of their own, laid out as the
    // whole score lays them out (but for their last system): each part cut
    // after the same measure. None when the score is too short, or too quick
    // to engrave, to pay.
    static std::optional<std::string> _musicxml_opening(const std::string& text, OpeningBounds bounds);

    // Qt SVG rewriting.
    static std::optional<ViewportTransform> _definition_transform(const pugi::xml_node& root);
    static std::string _tone_staff_lines(const std::string& svg);
    static std::string _tone_score_text(const std::string& svg);
    static std::string _crop_qt_view_box(const std::string& svg);
    static std::string _sanitize_qt_svg(const std::string& svg);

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
    // Refuses a toolkit question while only prepared geometry may be read.
    void require_toolkit() const;
    // What `call` answers from prepared geometry alone; none when it would
    // have asked the toolkit. The caller holds the lock.
    template <typename Call>
    auto without_toolkit(Call call) -> std::optional<decltype(call())>;

    void _clear_render_caches();
    void _index_excerpt_measure_events();
    void _index_written_measure_events(const std::string& score_text);
    // Indexes the measure entries by the numbers of their engraved ids.
    void _index_measure_events(const std::vector<std::pair<std::string, std::int64_t>>& numbered);
    // The engraved measures' ids and printed numbers in score order, read
    // from the toolkit's MEI with the notes that onsets pair without; none
    // when the MEI is not to be had.
    std::optional<EngravedStructure> engraved_structure();
    void index_pairing_onsets(const EngravedStructure& structure);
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
    void apply_loaded_score(const std::filesystem::path& source_path, ScoreText text);
    // Counts what the loaded score's text and timemap take.
    void count_score_bytes();
    int load_text(const std::filesystem::path& source_path, const std::function<ScoreText()>& read,
                  std::optional<PageSize> page_size);
    int load_excerpt(const std::filesystem::path& source_path, std::int64_t start_measure, std::int64_t end_measure,
                     const std::function<std::string()>& cut, std::optional<PageSize> page_size);
    // Keeps the render caches within what KEPT_SCORE_BYTES leaves them,
    // the page used last aside.
    void keep_caches_within_bound();
    void reset_scale_and_apply_options(std::optional<PageSize> page_size);
    // Begins an engraving with an allowance of its own, unless one was begun
    // from outside.
    void begin_own_engraving();
    void set_page_size(PageSize page_size);

    mutable std::recursive_mutex _lock;
    // Set under the lock while a prepared frame is made.
    bool _prepared_only = false;
    // Set between begin_engraving and end_engraving.
    bool _engraving_begun = false;
    const std::shared_ptr<EngravingToolkit> toolkit;
    Json _options;
    // The page size of `_options`, set with it under the lock and read under
    // a lock of its own, so that reading it never waits for the toolkit.
    mutable std::mutex _page_size_lock;
    PageSize _page_size;
    const Json _configured_scale;
    const std::size_t _kept_score_bytes;
    std::optional<std::filesystem::path> _source_path;
    int _page_count = 0;
    RenderCaches _caches;
    // Counts the emptyings of the caches: a page rendered with the lock let
    // go is cached only when none came meanwhile.
    std::uint64_t _layout_generation = 0;
    // The toolkit's count of remade engravings when the caches were emptied.
    std::uint64_t _remade_engravings_seen = 0;
    ScoreTimemap _score_timemap;
    ScoreText _score_text;
    // The lesson mapping the onset caches were made for, with its onsets.
    struct MappedLesson {
        SharedLessonMapping mapping;
        WrittenOnsets onsets;
    };
    std::optional<MappedLesson> _mapped_lesson;
    SharedLessonMapping _wrapped_mapping;
    // What the text and the timemap take, counted at the load.
    std::size_t _score_bytes = 0;
};

}  // namespace cantaro::score
