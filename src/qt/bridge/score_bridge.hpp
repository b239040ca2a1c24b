#pragma once

#include <QPointF>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/numeric.hpp"
#include "qt/bridge/keyboard_bridge.hpp"
#include "qt/bridge/score_access.hpp"
#include "score/score_records.hpp"
#include "score/verovio_service.hpp"
#include "score/view/reading_view.hpp"

namespace cantaro::qt {

// A page of the score ready to install: its tiles, its view box, and the
// page count, engraving and revision of the layout it was rendered from.
struct RenderedPage {
    int page = 1;
    score::ViewBox view_box{CoreBridge::INITIAL_VIEW_BOX};
    QVariantList tiles;
    int page_count = 0;
    std::uint64_t revision = 0;
    Engraving engraving = Engraving::whole;
    // Its lines of music, from its top down.
    std::vector<score::SystemBand> systems;
};

// Where a score job may still do its work: on the score the bridge wants
// shown (its epoch; work for the lesson itself, whatever is shown meanwhile,
// names none) and, for work on the shown layout, at that layout's revision;
// on the engraving named, else on the one shown when it runs.
struct ScoreTicket {
    std::optional<std::uint64_t> epoch;
    std::optional<std::uint64_t> revision;
    std::optional<Engraving> engraving;
    // The allowance of the action the job works for; without one, the job
    // has an allowance of its own.
    std::shared_ptr<score::EngravingBudget> allowance;

    bool admits(const ScoreAccess::Hold& hold) const {
        return (!epoch || hold.epoch() == *epoch) && (!revision || hold.revision() == *revision);
    }
};

// Where a score comes from: the lesson file, whole or as the excerpt of a
// range of written measures, made from the text the lesson was read from
// (from the file when there is none); or a long score's opening measures,
// which stand in for the whole score, from their own text, engraved where
// the excerpts are while the whole score is engraved.
struct ScoreSource {
    std::filesystem::path path;
    score::ScoreText text;
    std::optional<std::pair<int, int>> excerpt;
    bool opening = false;

    Engraving engraving() const { return excerpt || opening ? Engraving::excerpt : Engraving::whole; }
    void load_into(score::VerovioScoreService& service, score::PageSize page_size) const;
};

// What one re-render hands the GUI thread: page 1 of the new layout, or the
// failure that stopped it; neither when its epoch had passed before it began.
struct ScoreRenderResult {
    int generation = 0;
    std::uint64_t epoch = 0;
    int render_width = 0;
    // A second try after the engraving service failed the first.
    bool retry = false;
    // The opening's allowance when the layout is part of it.
    std::shared_ptr<score::EngravingBudget> allowance;
    std::optional<RenderedPage> page;
    std::exception_ptr error;
};

// The score view: pages of the engraved lesson as SVG tiles, the background
// re-render at the view's width, the excerpt of the practised section, the
// cursor and the sounding notes that the per-frame tick places, and the
// falling notes above the keyboard. Every score coordinate it publishes is
// in the units of the shown page's view box.
class ScoreBridge : public KeyboardBridge {
    Q_OBJECT
    Q_PROPERTY(double cursorX READ cursorX NOTIFY cursorChanged)
    Q_PROPERTY(double cursorY READ cursorY NOTIFY cursorChanged)
    Q_PROPERTY(double cursorSystemY READ cursorSystemY NOTIFY cursorChanged)
    Q_PROPERTY(double cursorSystemTop READ cursorSystemTop NOTIFY cursorChanged)
    Q_PROPERTY(double cursorSystemBottom READ cursorSystemBottom NOTIFY cursorChanged)
    Q_PROPERTY(double cursorSystemReachTop READ cursorSystemReachTop NOTIFY cursorChanged)
    Q_PROPERTY(double cursorSystemReachBottom READ cursorSystemReachBottom NOTIFY cursorChanged)
    Q_PROPERTY(bool cursorVisible READ cursorVisible NOTIFY cursorChanged)
    Q_PROPERTY(QString scoreSource READ scoreSource NOTIFY scoreChanged)
    Q_PROPERTY(QVariantList scoreTiles READ scoreTiles NOTIFY scoreChanged)
    Q_PROPERTY(int scorePage READ scorePage NOTIFY scoreChanged)
    Q_PROPERTY(int scorePageCount READ scorePageCount NOTIFY scoreChanged)
    Q_PROPERTY(double scoreViewX READ scoreViewX NOTIFY scoreChanged)
    Q_PROPERTY(double scoreViewY READ scoreViewY NOTIFY scoreChanged)
    Q_PROPERTY(double scoreViewWidth READ scoreViewWidth NOTIFY scoreChanged)
    Q_PROPERTY(double scoreViewHeight READ scoreViewHeight NOTIFY scoreChanged)
    Q_PROPERTY(QVariantList scoreHighlights READ scoreHighlights NOTIFY scoreHighlightsChanged)
    Q_PROPERTY(bool scoreLoading READ scoreLoading NOTIFY scoreStateChanged)
    // The shown score is laid out anew (a new size): the page shown goes.
    // Placing the cursor, turning a page and engraving the other score (the
    // section's excerpt, or the whole score) keep it.
    Q_PROPERTY(bool scoreLayingOut READ scoreLayingOut NOTIFY scoreStateChanged)
    Q_PROPERTY(QString scoreError READ scoreError NOTIFY scoreStateChanged)
    // The top of the part of the page in view, in page units, while the
    // view follows the cursor (see score::ReadingView); the learner
    // scrolling away stops it until they come back or playback jumps.
    Q_PROPERTY(double scoreViewTop READ scoreViewTop NOTIFY cursorChanged)
    Q_PROPERTY(bool scoreFollowsCursor READ scoreFollowsCursor NOTIFY cursorChanged)
    // The line the cursor goes to next, drawn over the played part of its
    // line while the view does not show it (see score::ComingLine), in page
    // units: {"sourceTop", "sourceBottom", "top", "bottom", "left", "right",
    // "shift", and for the line after it "thenLeft" (the right where there is
    // none), "thenShift", "thenSourceTop"}; empty while there is none, or the
    // view does not follow.
    Q_PROPERTY(QVariantMap comingLine READ comingLine NOTIFY cursorChanged)
    // The view's last turn brought the cursor's line where it stood drawn
    // over the played part: the window shows it at once, without scrolling.
    Q_PROPERTY(bool scoreViewTurnsInPlace READ scoreViewTurnsInPlace NOTIFY cursorChanged)
    // What the lesson screen shows below its bars: "score_and_falling_notes",
    // "score" or "falling_notes", kept in the learner's profile.
    Q_PROPERTY(QString lessonScreenShows READ lessonScreenShows NOTIFY settingsChanged)

public:
    static constexpr int FIRST_PAGE = 1;
    static constexpr double MINIMUM_VIEW_WIDTH = 100.0;
    static constexpr double MINIMUM_VIEW_HEIGHT = 80.0;
    // The falling-notes window looks at no more than this many notes.
    static constexpr int FALLING_NOTES_LIMIT = 300;
    // A falling note stays this long after its end.
    static constexpr double FALLING_NOTE_AFTERGLOW_SECONDS = 0.2;
    // The tick's failures are logged at most once in this many seconds.
    static constexpr double TICK_FAILURE_LOG_INTERVAL_SECONDS = 5.0;
    // A move of playback by more than this, or back, is a jump: the view
    // follows the cursor again.
    static constexpr double JUMP_SECONDS = 1.0;
    // A view whose height asks a zoom closer than this to the one in use
    // keeps the layout.
    static constexpr double ZOOM_TOLERANCE = 0.15;
    // The pages kept besides the one shown (rendered ahead, left behind, the
    // whole score's while the excerpt shows) take at most this much of their
    // tiles' sources; the page after the shown one, which the cursor reaches
    // next, stays whatever it takes.
    static constexpr std::size_t KEPT_PAGES_BYTES = 64 * BYTES_PER_MEGABYTE;

    double cursorX() const { return _cursor_x; }
    double cursorY() const { return _cursor_y; }
    double cursorSystemY() const { return _cursor_system_y; }
    double cursorSystemTop() const { return _cursor_system_top; }
    double cursorSystemBottom() const { return _cursor_system_bottom; }
    double cursorSystemReachTop() const { return _cursor_system_reach_top; }
    double cursorSystemReachBottom() const { return _cursor_system_reach_bottom; }
    bool cursorVisible() const { return _cursor_visible; }
    QString scoreSource() const { return _score_source; }
    QVariantList scoreTiles() const { return _score_tiles; }
    int scorePage() const { return _score_page; }
    int scorePageCount() const { return _score_page_count; }
    double scoreViewX() const { return _view_box[0]; }
    double scoreViewY() const { return _view_box[1]; }
    double scoreViewWidth() const { return _view_box[2]; }
    double scoreViewHeight() const { return _view_box[3]; }
    QVariantList scoreHighlights() const { return _score_highlights; }
    bool scoreLoading() const { return _score_switching || _shown_score_busy(); }
    bool scoreLayingOut() const { return _score_rendering; }
    QString scoreError() const { return _score_error; }
    double scoreViewTop() const { return _score_view_top.value_or(_view_box[1]); }
    bool scoreFollowsCursor() const { return _score_follows_cursor; }
    QVariantMap comingLine() const;
    bool scoreViewTurnsInPlace() const { return _score_view_turns_in_place; }
    QString lessonScreenShows() const;

    // Score tiles as QML takes them: {"y", "height", "source"} with the SVG in
    // its image address (see ScoreTileImages). Pure, so workers use it too.
    static QVariantList _encode_score_tiles(const std::vector<score::SvgTile>& tiles);

    // A note the falling notes show: where its key is (0 to 1 across the
    // keyboard), how long before now it starts (negative once sounding),
    // how long it lasts, and its hand.
    struct FallingNote {
        int pitch;
        double x;
        double started_at;
        double start_offset;
        double duration;
        QString hand;
    };
    // The notes about to be played within `visible_seconds` of now, and
    // those sounding; the falling notes draw them every frame.
    std::vector<FallingNote> falling_notes(double visible_seconds);

public slots:
    void tickCursor();
    bool browseScorePage(int direction);
    void resizeScore(double width, double height);
    QVariantList visibleNotes(double visible_seconds);
    // The learner scrolled the score: the view stops following the cursor.
    void scoreScrolledAway();
    // Back to the cursor, which the view follows again.
    void followCursorAgain();
    // The page point under a point of the page drawn where the coming line
    // is drawn over it: that of the coming line's; the point itself elsewhere.
    QPointF comingLinePoint(double x, double y) const;
    bool setLessonScreenShows(const QString& shows);
    // The heights of the score area and of the falling notes in the room
    // the lesson screen has for both, with what `shows`, for a page that
    // needs `page_height` in the area: {"score", "fallingNotes"}, in pixels.
    QVariantMap lessonScreenRoom(double room, const QString& shows, double page_height) const;

public:
    void _apply_score_render_result(const QVariant& result) override;

protected:
    using KeyboardBridge::KeyboardBridge;

    // Read-outs and operations of the practice layers above.
    virtual bool transportActive() const = 0;
    virtual bool transportPaused() const = 0;
    virtual bool practicePaused() const = 0;
    virtual int practiceCountdown() const = 0;
    virtual double practiceDuration() const = 0;
    virtual bool _practice_hand_enabled(const QString& hand) const = 0;
    virtual std::optional<LessonSection> _selected_section() const = 0;
    virtual bool _is_full_playthrough() const = 0;
    virtual void _reset_live_practice_metrics() = 0;
    virtual void _update_live_practice_metrics(double position, bool force = false) = 0;

    // Lesson notes and the lesson time handed to the score geometry.
    void _set_lesson_notes(const std::shared_ptr<const MidiLesson>& lesson,
                           std::shared_ptr<const practice::LessonTimeline> timeline = nullptr) override;
    void _invalidate_score_mapping();
    const score::SharedLessonMapping& _score_lesson_mapping();
    int _measure_at_position(double position) const;

    // Pages, highlights and the cursor. A page reaches the view at once when
    // it was rendered ahead, else once a worker has rendered it.
    void _load_score_page(int page);
    void _show_score_at_start() override;
    void _show_remade_engraving() override;
    void _apply_score_page(RenderedPage page);
    // Whether the page is of the engraving shown, as that engraving is now.
    bool _matches_shown_engraving(const RenderedPage& page) const;
    void _set_score_highlights(const std::vector<std::pair<double, double>>& anchors);
    void _place_score_cursor(double position);
    // The cursor where the transport is, running or standing, on a page just
    // put up (nothing else places it while the transport stands).
    void place_cursor_at_transport();
    static RenderedPage _render_page(ScoreAccess::Hold& hold, int page, bool prepare_cursor);
    // A page of another layout than the shown one is up: what was outlined
    // on the old one is found again.
    virtual void _score_layout_shown() {}
    // The view has a page of the layout the service holds, with its tiles,
    // and no score work is under way.
    bool _score_layout_ready() const;
    // Work that replaces, turns or places on the shown page; the other score
    // engraved meanwhile leaves the shown page live, the cursor following it.
    bool _shown_score_busy() const {
        return _score_rendering || _score_opening || _score_page_turns.pending || _score_cursor_placements.pending ||
               _score_tap_resolving;
    }

    // The excerpt of the selected section, and back to the whole score.
    void _activate_section_score();
    void _restore_full_score();
    // Replaces the score of the source's engraving on a worker, laid out as
    // the shown one; the shown page stays until page 1 of the new score is
    // ready. An engraving still at `unchanged_revision` keeps its score, and
    // the shown page stays.
    void switch_score(ScoreSource source, std::optional<std::uint64_t> unchanged_revision = std::nullopt);
    // The revision at which the whole score's engraving holds the lesson's
    // score as last shown; none when it was not shown since.
    std::optional<std::uint64_t> whole_score_revision() const;
    // The lesson's score as the view shows it outside a practised range: the
    // whole score, or its opening while the whole is engraved behind it.
    ScoreSource lesson_score_source() const;
    // Whether a failure was of the engraving service itself (its host
    // stopped), which a second try may not meet.
    static bool _failed_in_engraving_service(const std::exception_ptr& failure);
    // The view has told the width it lays the score out at.
    virtual void _view_layout_width_told() {}
    // Drops the work under way on the shown score: its score is replaced.
    // The new epoch.
    std::uint64_t advance_score_epoch();
    // Forgets the taps waiting in line.
    void drop_score_taps();

    // Once the opening's first page is in view (the lesson's load has come
    // back and its layout is shown), its allowance is spent: later pages and
    // sizes have allowances of their own.
    void note_opening_in_view();
    // Lays the shown engraving out anew at a width, in the background.
    void render_layout(int render_width);
    // Logs a failure of the lesson's engraving with the score's whole path,
    // which the learner's message leaves out.
    void log_score_failure(spdlog::level::level_enum level, std::string_view what,
                           const std::exception_ptr& failure) const;
    // The ticket of work on the shown layout.
    ScoreTicket shown_layout_ticket() const;
    // The width the score is laid out at for a view of this width.
    int render_width_of(double view_width) const;
    // Runs `work` on a worker thread named `name` that holds the score, when
    // the ticket still admits it there, and hands `deliver` its answer (none
    // when the work was skipped) or its failure on the GUI thread. Answers
    // are posted while the score is held, so they arrive in the order in
    // which the score was worked on.
    template <typename Work, typename Deliver>
    void run_score_job(std::string name, ScoreTicket ticket, Work work, Deliver deliver) {
        using Answer = std::invoke_result_t<Work&, ScoreAccess::Hold&>;
        start_worker(std::move(name), [this, access = _score_access, ticket, work = std::move(work),
                                       deliver = std::move(deliver)](std::stop_token stop) mutable {
            std::optional<Answer> answer;
            std::exception_ptr failure;
            auto hold = access->hold(ticket.engraving, ticket.allowance);
            // Closing the bridge ends the jobs still waiting for the score.
            if (stop.stop_requested()) {
                return;
            }
            if (ticket.admits(hold)) {
                try {
                    answer = work(hold);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            if (!stop.stop_requested()) {
                post_to_gui([this, answer = std::move(answer), failure, deliver]() mutable {
                    guarded("Could not show the score", [&] { deliver(std::move(answer), failure); });
                });
            }
        });
    }

private:
    // The page in view as the reading view shows it at the view's size.
    score::ReadingView reading_view() const;
    // Page units of the margin kept around a line in view.
    double view_margin() const;
    // Moves the part in view with the cursor at `position` in its line.
    void follow_cursor_line(double position);
    // Where the prepared frame of the measure `ahead` places after the
    // timeline's `measure` places the cursor: its line and left. Found once
    // per page and mapping; none while its frame is not prepared.
    std::optional<score::LineEntry> entry_ahead(const score::ReadingView& view, std::size_t measure,
                                                std::size_t ahead);
    // Where the cursor stands last before it enters the line of that measure.
    std::optional<score::LineEntry> last_before(const score::ReadingView& view, std::size_t measure,
                                                std::size_t ahead);
    // Where the prepared frame at `milliseconds` places the cursor; none
    // while that frame is not prepared.
    std::optional<score::LineEntry> entry_at_ms(const score::ReadingView& view, std::int64_t milliseconds);

    void tick(double position);
    // Steps of the tick at the end of a practice section and of listening.
    void finish_section(const LessonSection& section);
    void finish_listening();
    void refresh_playback_keys(double position);
    void report_tick_failure(const std::exception_ptr& failure);

    // Starts the "score-renderer" worker for the newest generation and width.
    void start_score_render(bool retry = false);
    // A result overtaken by another score or layout: renders again at the
    // remembered width, or ends the rendering without a lesson.
    void render_again();
    void show_render_failure(const std::exception_ptr& failure);

    void apply_switched_score(std::uint64_t epoch, bool excerpt, std::optional<RenderedPage> page,
                              const std::exception_ptr& failure);
    // Shows page 1 of a switched score: the excerpt, or the whole score;
    // with `place_cursor`, the cursor where the transport stands.
    void show_switched_page(bool excerpt, RenderedPage page, bool place_cursor);
    // The whole score in place of the shown page: at once from the page kept
    // while the excerpt was shown, when its engraving still holds it.
    void bring_back_whole_score();
    // The page shown, as a page to install again.
    std::shared_ptr<const RenderedPage> shown_page() const;
    // Installs a page rendered ahead; whether there was one.
    bool show_prepared_page(int page);
    // What a page's tiles take.
    static std::size_t page_bytes(const RenderedPage& page);
    // Drops the pages kept past KEPT_PAGES_BYTES: those furthest from the
    // shown page first, the whole score's page last.
    void keep_pages_within_bound();
    // Asks a worker for a page of the service's score and shows it when it comes.
    void request_score_page(int page);
    // Asks a worker for the cursor's geometry at a lesson time, with its page
    // when another is shown, and places the cursor once they are ready.
    void request_cursor_page(std::int64_t milliseconds);
    // The work of a page job: the page to show, or none when the shown one stays.
    using PageWork = std::function<std::optional<RenderedPage>(ScoreAccess::Hold&)>;
    void start_page_job(std::string name, ScoreTicket ticket, PageWork work, bool place_cursor);
    void apply_requested_page(int request, bool place_cursor, std::optional<RenderedPage> page,
                              const std::exception_ptr& failure);
    // The page turns, or with `place_cursor` the cursor placements.
    ScoreRequests& page_requests(bool place_cursor);
    // Renders the page after the cursor's ahead of time.
    void prepare_page_ahead(int page);

    std::vector<score::SystemBand> _score_systems;
    // The part of the score area the page is drawn in, in pixels.
    double _score_view_width = 0.0;
    double _score_view_height = 0.0;
    // How much smaller than its own size the score is laid out for the
    // view's height (see score::ReadingZoom).
    double _score_zoom = 1.0;
    std::optional<double> _score_view_top;
    std::optional<score::LinePlayed> _line_played;
    score::LineAhead _line_ahead;
    // Where the shown layout places the first note of the lesson's measures
    // (by their index in the lesson's order), as the look ahead found them:
    // each costs a cursor frame, so it is asked once per page and mapping.
    std::map<std::size_t, score::LineEntry> _measure_entries;
    std::optional<score::ComingLine> _coming_line;
    bool _score_view_turns_in_place = false;
    bool _score_follows_cursor = true;
    std::optional<double> _followed_position;
    // What the lesson screen shows without a profile to keep it.
    std::string _lesson_screen_shows{LESSON_SCREEN_SHOWS.front()};
};

}  // namespace cantaro::qt

Q_DECLARE_METATYPE(cantaro::qt::ScoreRenderResult)
