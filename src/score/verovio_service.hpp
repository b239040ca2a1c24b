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
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/numeric.hpp"
#include "score/host/engraving_toolkit.hpp"
#include "score/score_records.hpp"
#include "score/svg/viewport.hpp"
#include "score/view/score_places.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {

// The size of the pages a score is laid out on, in layout units.
struct PageSize {
    int width = 0;
    int height = 0;

    bool operator==(const PageSize&) const = default;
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

// What the toolkit's MEI tells of an engraving: its measures' ids and
// printed numbers in score order, its grace notes, and the chord each note
// of a chord belongs to.
struct EngravedStructure {
    std::vector<std::pair<std::string, std::string>> measures;
    std::unordered_set<std::string> grace_notes;
    std::unordered_map<std::string, std::string> chord_of_note;
};

// The program's one owner of the engraving toolkit: loads a score or a
// measure excerpt, lays it out, renders pages as SVG and rewrites them for
// the Qt SVG renderer, and maps between lesson time and engraved positions.
//
// Called from the GUI thread, the "score-renderer" thread and the
// "song-open" workers: one lock serialises every operation, so toolkit calls
// never overlap and no caller sees a half-updated cache. Only the
// per-tick frame (see frame_at_lesson_time) and the page size, by which
// work on another service lays its score out, do not wait for it.
class VerovioScoreService final : public ScorePlaces {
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
    // The library's numbers of the staves of the score loaded that the
    // lesson does not play, which its pages draw in UNPLAYED_NOTE_COLOR.
    std::set<int> unplayed_staves() const;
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
    std::string render_page(int page) override;

    std::string render_qt_svg(int page, const std::string& color = DEFAULT_PAGE_COLOR);
    ViewBox page_view_box(int page) override;
    std::vector<SvgTile> render_qt_svg_tiles(int page, double maximum_height = QT_TILE_MAXIMUM_HEIGHT,
                                             const std::optional<std::string>& svg = std::nullopt);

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
    static std::string _tone_staff_lines(const std::string& svg);
    static std::string _tone_score_text(const std::string& svg);
    static std::string _crop_qt_view_box(const std::string& svg);
    static std::string _sanitize_qt_svg(const std::string& svg);

private:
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
    void apply_loaded_score(const std::filesystem::path& source_path, ScoreText text, std::set<int> unplayed_staves);
    // Counts what the loaded score's text and timemap take.
    void count_score_bytes();
    int load_text(const std::filesystem::path& source_path, const std::function<ScoreText()>& read,
                  std::optional<PageSize> page_size);
    int load_excerpt(const std::filesystem::path& source_path, std::int64_t start_measure, std::int64_t end_measure,
                     const std::function<std::string()>& cut, std::optional<PageSize> page_size);
    // Keeps the render caches within what KEPT_SCORE_BYTES leaves them,
    // the page used last aside.
    void keep_caches_within_bound() override;
    void reset_scale_and_apply_options(std::optional<PageSize> page_size);
    // Begins an engraving with an allowance of its own, unless one was begun
    // from outside.
    void begin_own_engraving();
    void set_page_size(PageSize page_size);

    // Set between begin_engraving and end_engraving.
    bool _engraving_begun = false;
    Json _options;
    // The page size of `_options`, set with it under the lock and read under
    // a lock of its own, so that reading it never waits for the toolkit.
    mutable std::mutex _page_size_lock;
    PageSize _page_size;
    const Json _configured_scale;
    const std::size_t _kept_score_bytes;
    // Counts the emptyings of the caches: a page rendered with the lock let
    // go is cached only when none came meanwhile.
    std::uint64_t _layout_generation = 0;
    // The toolkit's count of remade engravings when the caches were emptied.
    std::uint64_t _remade_engravings_seen = 0;
    ScoreText _score_text;
    // The library's numbers of the staves the lesson does not play.
    std::set<int> _unplayed_staves;
    // What the text and the timemap take, counted at the load.
    std::size_t _score_bytes = 0;
};

}  // namespace cantaro::score
