#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/event_flag.hpp"
#include "foundation/app_logging.hpp"
#include "foundation/clock.hpp"
#include "foundation/events.hpp"
#include "foundation/models.hpp"
#include "practice/progress.hpp"
#include "practice/timeline.hpp"
#include "qt/bridge/poll_clock.hpp"
#include "qt/bridge/speech_player_thread.hpp"
#include "qt/bridge/worker_threads.hpp"
#include "score/host/engraving_budget.hpp"
#include "score/score_records.hpp"
#include "score/timing/lesson_mapping.hpp"

namespace cantaro::practice {
class MusicXmlLessonLoader;
}
namespace cantaro::score {
class VerovioScoreService;
}
namespace cantaro::app {
class ApplicationCoordinator;
}
namespace cantaro::audio {
class SynthesizerControl;
}

Q_DECLARE_METATYPE(cantaro::ApplicationEvent)

namespace cantaro::qt {

class ExternalSpeechPlayer;
class MetronomeBeatRelay;
class ScoreAccess;
class ServiceEventRelay;
struct RenderedPage;

// The newest version the release site advertises; it may block on the network
// and gives up once stop is requested.
using LatestVersionSource = std::function<std::string(std::stop_token)>;

// What the application hands the bridge. The services are borrowed: whoever
// built them keeps them alive for as long as the bridge lives.
struct BridgeServices {
    score::VerovioScoreService* score_service = nullptr;
    // Engraves the practised measures' excerpts, so that the whole score
    // stays engraved meanwhile; none: the excerpts replace the whole score
    // in `score_service`.
    score::VerovioScoreService* excerpt_score_service = nullptr;
    std::shared_ptr<PracticeClock> practice_clock;
    std::shared_ptr<const MidiLesson> lesson;
    const practice::MusicXmlLessonLoader* lesson_loader = nullptr;
    std::vector<std::filesystem::path> lesson_paths;
    // None when the application runs without its audio and MIDI runtime.
    app::ApplicationCoordinator* coordinator = nullptr;
    // None selects the course progress store's default file.
    std::optional<std::filesystem::path> progress_path;
    // Empty asks the maker's release site.
    LatestVersionSource latest_version;
    // Empty: the machine's steady clock.
    std::shared_ptr<PollClock> poll_clock;
};

// A stopped practice round waiting for the learner's answer to the coaching prompt.
// The rounds are the coordinator's own objects: coaching keys its analysis ids by them.
struct PendingPracticeFeedback {
    std::shared_ptr<const PracticeAssessment> assessment;
    std::vector<std::shared_ptr<const PracticeAssessment>> rounds;
};

// A tap on a page of the shown layout (its revision) that waits in line for
// its lesson time: it picks a measure of the practised range, or moves the
// transport.
struct ScoreTap {
    int page = 1;
    double x = 0.0;
    double y = 0.0;
    bool picks_range = false;
    std::uint64_t revision = 0;
};

// Requests of one kind handed to the score workers, numbered so that only
// the latest one's answer is applied.
struct ScoreRequests {
    int latest = 0;
    // The latest one's answer has not come yet.
    bool pending = false;

    // The new request's number.
    int ask() {
        pending = true;
        return ++latest;
    }
    // Whether the answer to request `number` is the latest one's, which
    // ends the wait.
    bool answered(int number) {
        if (number != latest) {
            return false;
        }
        pending = false;
        return true;
    }
    // The answers still to come are dropped.
    void drop() {
        ++latest;
        pending = false;
    }
};

// Catalog entries by catalog key.
using CatalogMap = QHash<QString, QVariantMap>;

// The base of the bridge object that QML sees as "appBridge". It declares
// every signal and holds the state of every layer; the layers above it add
// properties and slots. Only the composed object is ever built, and it calls
// complete_construction() once all layers exist, so that the construction
// steps reach the layers' overrides.
class CoreBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY versionChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY versionChanged)
    Q_PROPERTY(bool versionCheckInProgress READ versionCheckInProgress NOTIFY versionChanged)
    Q_PROPERTY(QString downloadUrl READ downloadUrl CONSTANT)

public:
    static inline const QString INITIAL_STATUS = QStringLiteral("Qt migration prototype");
    static constexpr const char* UNREADABLE_PROGRESS_STATUS =
        "Your saved progress could not be read and is kept aside; progress is recorded anew.";
    static constexpr std::array<double, 4> INITIAL_VIEW_BOX{0.0, 0.0, 1.0, 1.0};

    ~CoreBridge() override;

    QString status() const { return _status; }
    QString currentVersion() const;
    QString availableVersion() const { return _available_version; }
    bool updateAvailable() const;
    bool versionCheckInProgress() const { return _version_checking; }
    QString downloadUrl() const;

    // Lets the application shell report a failed start before the view loads.
    void set_status(const QString& text);
    // What the learner should know about the bridge's own start: that the
    // saved progress could not be read. None when all is well. The status
    // line shows it from the start.
    std::optional<std::string> start_notice() const;

    // Read by several layers; the practice state layer publishes them as properties.
    virtual bool practiceActive() const;
    virtual bool practiceMode() const { return _practice_mode; }

signals:
    void statusChanged();
    void practiceSpeedChanged();
    void practiceModeChanged();
    void practiceSelectionChanged();
    void practiceCoachPromptChanged();
    void practiceActiveChanged();
    void practiceTransportChanged();
    void practiceHandsChanged();
    void scoreChanged();
    void scoreNavigationReset();
    void cursorChanged();
    void scoreHighlightsChanged();
    void feedbackHighlightsChanged();
    void scoreStateChanged();
    void scoreRenderCompleted(const QVariant& result);
    void activeNotesChanged();
    void userNotesChanged();
    void noteTriggered(int pitch);
    void lessonChanged();
    void lessonLoadingChanged();
    void lessonLoadCompleted(const QVariant& result);
    void courseProgressChanged();
    void playerStateChanged();
    void settingsChanged();
    void authenticationChanged();
    void authenticationCompleted(const QVariant& result);
    void deviceAuthenticationUpdated(const QVariant& update);
    void versionChanged();
    void latestVersionCheckCompleted(const QVariant& result);
    void metronomeChanged();
    void metronomeBeat(bool accent);
    void practiceResultChanged();
    void practiceResultReady();
    void practiceMetricsChanged();
    void practiceFeedbackCompleted(const QVariant& result);
    void practiceSpeechReady(const QVariant& message);
    void serviceEventReceived(const QVariant& event);

public slots:
    void checkForUpdates();
    void close();

    // Receivers of the worker results and of the service events. A layer
    // that owns one overrides it (without redeclaring it as a slot); until
    // that layer exists nothing emits its carrier.
    virtual void _apply_latest_version(const QVariant& result);
    virtual void _apply_service_event(const QVariant& event);
    virtual void _apply_practice_feedback(const QVariant& result) { Q_UNUSED(result) }
    virtual void _play_practice_feedback(const QVariant& message) { Q_UNUSED(message) }
    virtual void _apply_lesson_load_result(const QVariant& result) { Q_UNUSED(result) }
    virtual void _apply_score_render_result(const QVariant& result) { Q_UNUSED(result) }
    virtual void _apply_authentication_result(const QVariant& result) = 0;
    virtual void _apply_device_authentication_update(const QVariant& update) = 0;

protected:
    // What is kept as the program closes, before its progress is written.
    virtual void _keep_before_close() {}
    explicit CoreBridge(BridgeServices services, QObject* parent = nullptr);

    // The construction steps that call into the layers; run once by the
    // composed object's constructor.
    void complete_construction();

    // Operations of the layers above that the base calls.
    virtual std::pair<CatalogMap, QVariantList> _load_catalog() const = 0;
    virtual void _apply_touchscreen_cursor(bool enabled) = 0;
    // Looks for a stored sign-in off the GUI thread and shows the answer.
    virtual void _refresh_signed_in() = 0;
    virtual void _clear_sounding_pitches() = 0;
    virtual void _refresh_active_pitches() = 0;
    // Makes `lesson` the source of the lesson timing fields (none: the empty
    // timeline), with its `timeline` when a worker has built it already.
    virtual void _set_lesson_notes(const std::shared_ptr<const MidiLesson>& lesson,
                                   std::shared_ptr<const practice::LessonTimeline> timeline = nullptr) = 0;
    // The score layer shows page 1 of the score the service already holds
    // when the bridge is built.
    virtual void _show_score_at_start() = 0;
    // The score layer renders the shown page again when its engraving was
    // made anew (an engraving host started again).
    virtual void _show_remade_engraving() = 0;
    // The transport layer ends a full-lesson run.
    virtual void _finish_full_playthrough(bool reached_end) = 0;
    // The transport layer closes a targeted round that reached its range's
    // end, and files it in the course progress.
    virtual void _complete_practice_round() = 0;

    // Replaces the status line and announces it.
    void show_status(const QString& text);
    // Inside the handler of a setting that took effect but could not be kept:
    // logs it, and gives what the learner reads, in the store's own words.
    static QString unsaved_setting_text(const PersistenceError& failure);

    // Runs a slot body so that nothing escapes into Qt: an unexpected failure
    // is logged, shown as "<what_failed>: <message>" and gives `fallback`.
    template <typename Result, typename Body>
    Result guarded(std::string_view what_failed, Result fallback, Body&& body) noexcept {
        try {
            return std::forward<Body>(body)();
        } catch (...) {
            report_unexpected_failure(what_failed);
            return fallback;
        }
    }
    template <typename Body>
    void guarded(std::string_view what_failed, Body&& body) noexcept {
        guarded(what_failed, true, [&] {
            std::forward<Body>(body)();
            return true;
        });
    }

    // Starts a worker owned by the bridge; close() stops and joins it.
    void start_worker(std::string name, WorkerThreads::Body body) { _workers.start(std::move(name), std::move(body)); }
    // How many of the workers started are still at work.
    std::size_t _running_workers() const { return _workers.running(); }
    // Runs `body` later on the GUI thread, unless the bridge is gone by then:
    // how a worker hands its result over.
    template <typename Body>
    void post_to_gui(Body body) {
        QMetaObject::invokeMethod(this, std::move(body), Qt::QueuedConnection);
    }

    // Core, services and transport.
    QString _status = INITIAL_STATUS;
    QString _available_version;
    bool _version_checking = false;
    // Numbers update checks, so that only the latest one's answer is applied.
    std::uint64_t _version_check_generation = 0;
    LatestVersionSource _latest_version;
    std::shared_ptr<ServiceEventRelay> _service_event_relay;
    EventBus::Unsubscribe _unsubscribe_events;
    score::VerovioScoreService* _score_service;
    std::shared_ptr<PracticeClock> _practice_clock;
    app::ApplicationCoordinator* _coordinator;
    std::shared_ptr<const MidiLesson> _lesson;
    // The text the lesson's score was read from, none before a lesson or
    // when the engraving read the file itself.
    score::ScoreText _lesson_score_text;
    const practice::MusicXmlLessonLoader* _lesson_loader;
    double _transport_position = 0.0;

    // Catalog.
    const std::vector<std::filesystem::path> _lesson_paths;
    CatalogMap _catalog;
    QVariantList _course_catalog;
    std::optional<std::filesystem::path> _progress_path;
    std::unique_ptr<practice::CourseProgressStore> _progress;
    QVariantMap _player_state;
    QString _pending_player_resume_path;
    // The saved position a resumed lesson plays on from once the view shows its score.
    std::optional<double> _resume_on_presentation;

    // Settings.
    // Whether a stored sign-in was found at the last look, made off the GUI
    // thread; only the latest look's answer is kept.
    bool _signed_in = false;
    std::uint64_t _signed_in_look = 0;
    std::shared_ptr<PollClock> _poll_clock;
    // Numbers sign-in attempts; a cancel or sign-out starts a new one, so
    // that late results of an abandoned attempt are dropped.
    std::uint64_t _authentication_attempt = 0;
    bool _authentication_in_progress = false;
    QString _authentication_message;
    bool _authentication_error = false;
    bool _device_authentication_visible = false;
    QString _device_authentication_code;
    QString _device_authentication_qr_url;
    QString _device_authentication_url;
    std::shared_ptr<audio::EventFlag> _device_authentication_cancel = std::make_shared<audio::EventFlag>();
    bool _touchscreen_available = false;
    bool _cursor_hidden = false;

    // Metronome and keyboard.
    bool _metronome_active = false;
    // Whether the standalone clicks ran when the metronome was last announced.
    bool _metronome_standalone_seen = false;
    int _metronome_tempo = 100;
    // Carries every metronome click to the view until close().
    std::shared_ptr<MetronomeBeatRelay> _metronome_beat_relay;
    std::vector<int> _active_pitches;
    std::set<int> _user_sounding_pitches;
    std::set<int> _playback_sounding_pitches;

    // Score.
    int _score_page = 1;
    QString _score_source;
    std::array<double, 4> _view_box = INITIAL_VIEW_BOX;  // x, y, width, height
    QVariantList _score_tiles;
    // The service's page count when the shown page was installed.
    int _score_page_count = 0;
    // None without a score service.
    std::shared_ptr<ScoreAccess> _score_access;
    // The service revision the shown page was rendered at.
    std::uint64_t _score_shown_revision = 0;
    // The kinds of background score work that show as scoreLoading: a
    // re-render, a lesson load, an excerpt switch, a page asked for.
    bool _score_rendering = false;
    bool _score_opening = false;
    bool _score_switching = false;
    // What the switch under way shows: the excerpt or the whole score, and
    // the layout width when it began.
    bool _score_switching_to_excerpt = false;
    int _score_switch_layout_width = 0;
    // The pages asked for, and the cursor placements handed to a worker:
    // numbered apart, so that a placement never drops a page asked for
    // before it.
    ScoreRequests _score_page_turns;
    ScoreRequests _score_cursor_placements;
    // Pages of the shown layout rendered ahead (the one after the cursor's,
    // the one shown before), by page number.
    std::map<int, std::shared_ptr<const RenderedPage>> _prepared_pages;
    // The page being rendered ahead, with the revision of its layout.
    std::optional<std::pair<int, std::uint64_t>> _page_in_preparation;
    // Taps in the order they came; the first is with a worker while
    // `_score_tap_resolving`. Clearing the line raises its number, so that
    // a late answer is dropped.
    std::deque<ScoreTap> _score_taps;
    bool _score_tap_resolving = false;
    int _score_tap_line = 0;
    QString _score_error;
    int _score_render_generation = 0;
    int _score_render_width = 0;
    int _score_layout_width = 0;
    // The layout width of the view's score area as it last told it, with or
    // without a lesson: a lesson opens laid out at it.
    std::optional<int> _view_layout_width;
    // The allowance of the engraving hosts' work that every engraving of the
    // lesson opening under way draws from (its load, its first page, a layout
    // the view's size asks meanwhile), on every host, until its first page
    // is in view; none after it.
    std::shared_ptr<score::EngravingBudget> _opening_allowance;
    // The page shown is of the lesson's opening measures, while its whole
    // score is engraved behind it, or waits for the view's width, at which
    // alone it is laid out. Meanwhile the opening's text stands in for the
    // whole score (it comes back after a practised range's excerpt), the
    // lesson it replaced comes back should the whole score fail, and a whole
    // score whose engraving service failed is asked for again once.
    bool _score_completing = false;
    bool _whole_score_awaits_width = false;
    bool _whole_score_retried = false;
    score::ScoreText _opening_score_text;
    // Where the lesson leaves the opening's measures, in its seconds, when known.
    std::optional<double> _opening_end_seconds;
    std::shared_ptr<const MidiLesson> _lesson_before_opening;
    score::ScoreText _score_text_before_opening;
    bool _score_excerpt_active = false;
    // The whole score's page while the excerpt is shown, with the width of
    // its layout: shown again at once on the way back.
    std::shared_ptr<const RenderedPage> _kept_whole_page;
    int _kept_whole_layout_width = 0;
    double _cursor_x = 0.0;
    double _cursor_y = 0.0;
    // Monotonic seconds of the last logged failure of the cursor tick.
    std::optional<double> _tick_failure_logged_at;
    double _cursor_system_y = 0.0;
    double _cursor_system_top = 0.0;
    double _cursor_system_bottom = 0.0;
    // The cursor's system with the letters of its texts.
    double _cursor_system_reach_top = 0.0;
    double _cursor_system_reach_bottom = 0.0;
    bool _cursor_visible = false;
    QVariantList _score_highlights;
    // The page points `_score_highlights` marks, which each frame compares against.
    std::vector<std::pair<double, double>> _score_highlight_anchors;
    std::map<int, TimeSpan> _lesson_measure_spans;
    double _maximum_note_duration = practice::DEFAULT_NOTE_DURATION_SECONDS;
    std::shared_ptr<const practice::LessonTimeline> _timeline;
    // The whole lesson as the score view maps it, and the lesson or excerpt
    // the shown score maps (null until asked for after a change).
    score::SharedLessonMapping _whole_lesson_mapping;
    score::SharedLessonMapping _score_mapping;

    // Practice control; the fields marked "local" stand in for the
    // coordinator's state when there is no coordinator.
    double _practice_speed = 1.0;  // local
    bool _practice_mode = false;
    bool _practice_active = false;   // local
    bool _preview_active = false;    // local
    bool _preview_paused = false;    // local
    int _selected_section_index = 0;  // local
    bool _left_practice_enabled = true;   // local
    bool _right_practice_enabled = true;  // local
    std::optional<LessonSection> _custom_practice_section;
    // The lesson's section list as QML reads it, built once per lesson.
    QVariantList _section_choices;
    // The custom practice section is the full lesson assessment, chosen as
    // such: a range that happens to span the whole lesson stays a range.
    bool _full_lesson_chosen = false;
    QVariantList _practice_selection_regions;
    std::optional<int> _practice_selection_start_index;
    bool _practice_selection_waiting_for_end = false;
    std::optional<PendingPracticeFeedback> _pending_practice_feedback;
    // The rounds with the coach, until its answer: a failure asks about them again.
    std::optional<PendingPracticeFeedback> _practice_feedback_in_analysis;
    // Why the coach could not analyse the pending rounds; empty otherwise.
    QString _practice_coach_error;
    bool _lesson_loading = false;
    QString _lesson_loading_title;
    QString _lesson_load_error;
    int _lesson_load_generation = 0;
    // Background loads whose result has not come back yet; while any runs,
    // the GUI thread leaves the service's score alone.
    int _lesson_loads_in_flight = 0;
    int _live_practice_accuracy = 100;
    int _live_practice_mistakes = 0;
    int _live_practice_measure = 0;
    double _live_metrics_position = -1.0;
    int _live_metrics_round = 1;

    // Feedback.
    bool _waiting_for_speech_start = false;
    bool _practice_result_pending = false;
    QVariantList _feedback_measure_regions;
    std::map<int, QVariantMap> _feedback_regions_by_measure;
    // The printed measures the coach's feedback names.
    std::vector<int> _feedback_focus_measures;
    // The outlines of a stopped round's problem measures.
    QVariantList _pending_practice_regions;
    // Numbers the outline requests of each use (the selected range, the
    // problem measures, the feedback), so that only the latest is shown.
    std::array<int, 3> _measure_outline_requests{};
    bool _feedback_highlight_active = false;
    QVariantList _speech_segments;
    int _speech_segment_index = -1;
    int _speech_request_generation = 0;
    std::optional<int> _speech_waiting_index;
    int _result_score = 0;
    int _result_accuracy = 0;
    // The stars of the last full-lesson result.
    int _result_stars = 0;
    QString _result_timing = QStringLiteral("\u2014");
    QString _result_summary;
    QString _result_strengths;
    QString _result_improvements;
    QString _result_recommendation;
    QString _result_provider;
    QString _result_speech_status;
    // Plays the segments in-process, off the GUI thread.
    SpeechPlayerThread _speech_thread;
    SpeechPlayback* _speech_player = nullptr;
    ExternalSpeechPlayer* _speech_process = nullptr;

private:
    void report_unexpected_failure(std::string_view what_failed) noexcept;
    void connect_result_carriers();
    void subscribe_to_services();
    // Tells the learner that their progress could not be saved; from any thread.
    void show_failed_progress_save(const PersistenceError& failure);
    // Switches a stored touchscreen mode off when no touchscreen is present,
    // then shows or hides the pointer to match the mode.
    void reconcile_touchscreen_mode();

    WorkerThreads _workers;
};

// What the learner reads of a failure that was not expected.
inline constexpr const char* UNEXPECTED_FAILURE = "something went wrong inside Cantaro (its log tells what)";

// The user-readable message of a failure: a ControllerError's message, else
// UNEXPECTED_FAILURE.
std::string failure_message(const std::exception_ptr& failure);
QString failure_text(const std::exception_ptr& failure);

// Whether Qt knows an input device of the touch-screen kind.
bool _touchscreen_is_available();

}  // namespace cantaro::qt
