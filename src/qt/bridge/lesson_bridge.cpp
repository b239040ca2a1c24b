#include "qt/bridge/lesson_bridge.hpp"

#include <fmt/format.h>
#include <QTimer>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/coordinator.hpp"
#include "app/status_text.hpp"
#include "foundation/exceptions.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "qt/bridge/catalog_text.hpp"

namespace cantaro::qt {

namespace {

// How long after a lesson is presented the memory the view freed with the
// last lesson's page is handed back: its textures go a frame or two later.
constexpr std::chrono::milliseconds PRESENTED_MEMORY_RELEASE_DELAY{1000};

const QString POSITION_KEY = QStringLiteral("position");
const QString PATH_KEY = QStringLiteral("path");

// A lesson file's path as the view names it, in its normal form.
std::filesystem::path lesson_path(const QString& source_path) {
    return std::filesystem::path(normal_path_text(source_path).toStdString());
}

// The lesson as read, with the timeline the commit would otherwise build on
// the GUI thread.
struct ReadLesson {
    std::shared_ptr<const MidiLesson> lesson;
    std::shared_ptr<const practice::LessonTimeline> timeline;
};

// What the two jobs of a background load leave: decided at the first
// failure, or once both are done. The first failure also asks the lesson
// reader still at work to stop.
class LoadJobs {
public:
    // Runs `job` on a thread of the load's pool and keeps in `kept` what it
    // gives, or what it throws as the load's failure unless another came first.
    template <typename Result, typename Job>
    std::jthread start(std::string name, Result LoadJobs::*kept, Job job) {
        return std::jthread([this, name = std::move(name), kept, job = std::move(job)] {
            run_thread_body(name, [&] {
                std::exception_ptr failure;
                Result result{};
                try {
                    result = job();
                } catch (...) {
                    failure = std::current_exception();
                }
                finish([&] {
                    if (failure) {
                        fail(failure);
                    } else {
                        this->*kept = std::move(result);
                    }
                });
            });
        });
    }

    // A job that could not start counts as failed.
    void fail_to_start(const std::exception_ptr& failure) {
        finish([&] { fail(failure); });
    }

    // Whether a job failed.
    bool failed() {
        const std::lock_guard guard(lock_);
        return static_cast<bool>(failure_);
    }

    // What the lesson reader checks between its steps.
    std::stop_token stopping() const { return stopping_.get_token(); }
    void stop() { stopping_.request_stop(); }

    // Waits for the decision, and hands its payload over.
    LessonLoadPayload decided(LessonLoadPayload payload) {
        std::unique_lock guard(lock_);
        decided_.wait(guard, [&] { return failure_ || finished_ == JOBS; });
        if (failure_) {
            payload.error = failure_;
        } else {
            payload.lesson = std::move(lesson.lesson);
            payload.timeline = std::move(lesson.timeline);
            payload.page = std::move(score->page);
            payload.score_text = std::move(score->text);
            payload.layout_width = score->layout_width;
            payload.opening_text = score->opening_text;
            payload.opening_end = score->opening_end;
        }
        return payload;
    }

    ReadLesson lesson;
    std::optional<LoadedScore> score;

private:
    static constexpr int JOBS = 2;

    template <typename Step>
    void finish(Step step) {
        {
            const std::lock_guard guard(lock_);
            step();
            ++finished_;
        }
        decided_.notify_all();
    }

    void fail(const std::exception_ptr& failure) {
        if (!failure_) {
            failure_ = failure;
        }
        stopping_.request_stop();
    }

    std::stop_source stopping_;
    std::mutex lock_;
    std::condition_variable decided_;
    std::exception_ptr failure_;
    int finished_ = 0;
};

// Where the lesson leaves a long score's opening measures, in its seconds:
// the end of the lesson their text reads as, timed as the whole score times
// them up to there. None when the text reads as no lesson.
std::optional<double> opening_end(const LessonReader& read_lesson, const std::filesystem::path& path,
                                  const std::string& opening, const std::stop_token& stopping) {
    try {
        const MidiLesson lesson = read_lesson(path, opening, stopping);
        double end = 0.0;
        for (const auto& [measure, span] : lesson.measure_spans) {
            end = std::max(end, span.second);
        }
        return end;
    } catch (const ControllerError&) {
        return std::nullopt;
    }
}

// While a lesson's whole score follows its opening measures.
QString following_score_status(const MidiLesson& lesson) {
    return QStringLiteral("Showing the beginning of %1; the rest of the score is on its way")
        .arg(QString::fromStdString(lesson.title));
}

// A failed open as the learner reads it: what it means for them first, then
// the reader's own words, and for a file no reader can read, what to do.
QString load_failure_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const UnreadableScoreError&) {
        return QStringLiteral("This file is not a score Cantaro can read. ") + failure_text(error) +
               QStringLiteral(" Export it again from the program it was made with, or choose another score.");
    } catch (...) {
        return QStringLiteral("This lesson cannot be opened: ") + failure_text(error);
    }
}

}  // namespace

// The background load.

bool LessonBridge::_begin_lesson_load(const std::filesystem::path& path) {
    if (_lesson_loading || !_can_load_lesson()) {
        return false;
    }
    _prepare_lesson_change();
    _lesson_loading = true;
    _lesson_loading_title = lesson_title(path);
    _lesson_load_error.clear();
    ++_lesson_load_generation;
    // The lesson an opening stands for is replaced: should this load fail, it comes back whole.
    end_opening();
    abandon_score_work();
    _opening_allowance = _score_access->new_allowance();
    // The practised measures' engraving is ready by the lesson's first round.
    _score_access->start_ahead(Engraving::excerpt);
    _score_opening = true;
    _score_error.clear();
    _status = QStringLiteral("Opening ") + _lesson_loading_title;
    emit lessonLoadingChanged();
    emit scoreStateChanged();
    emit statusChanged();
    return true;
}

bool LessonBridge::startLessonLoad(const QString& source_path) {
    return guarded("Could not open the lesson", false, [&] {
        const auto path = lesson_path(source_path);
        if (!_begin_lesson_load(path)) {
            return false;
        }
        try {
            start_lesson_loader(path);
        } catch (...) {
            _fail_lesson_load(path_text(path), std::current_exception());
            return false;
        }
        return true;
    });
}

void LessonBridge::start_lesson_loader(const std::filesystem::path& path) {
    const LessonLoadRequest request{.generation = _lesson_load_generation,
                                    .epoch = _score_access->epoch(),
                                    .layout_of = _score_access->shown(),
                                    .view_width = _view_layout_width,
                                    .allowance = _opening_allowance,
                                    // A resumed position may lie beyond the opening.
                                    .opening_first = _pending_player_resume_path.isEmpty()};
    start_worker("lesson-loader", [this, loader = _lesson_loader, access = _score_access, path,
                                   request](std::stop_token stop) {
        const auto read_lesson = [loader](const std::filesystem::path& lesson, std::string bytes,
                                          const std::stop_token& stopping) {
            return loader->load_bytes(lesson, std::move(bytes), practice::DEFAULT_SECTION_MEASURES, stopping);
        };
        const auto hand_over = [&](LessonLoadPayload payload) {
            if (!stop.stop_requested()) {
                emit lessonLoadCompleted(QVariant::fromValue(std::move(payload)));
            }
        };
        _prepare_lesson_payload(read_lesson, access, path, request, hand_over, stop, hand_over);
    });
    ++_lesson_loads_in_flight;
}

bool LessonBridge::resumeLessonLoad(const QString& source_path) {
    return guarded("Could not open the lesson", false, [&] {
        const auto text = normal_path_text(source_path);
        const auto saved = _player_state.value(PATH_KEY).toString();
        _pending_player_resume_path = fold_case(text) == fold_case(saved) ? text : QString();
        if (startLessonLoad(text)) {
            return true;
        }
        _pending_player_resume_path.clear();
        return false;
    });
}

namespace {

// A newer load, or the lesson's unloading, has taken the score over.
void expect_current(const ScoreAccess::Hold& hold, const LessonLoadRequest& request) {
    if (hold.epoch() != request.epoch) {
        throw StateError("The lesson load was overtaken.");
    }
}

score::PageSize opening_page_size(const ScoreAccess::Hold& hold, Engraving layout_of, std::optional<int> view_width) {
    return view_width ? score::PageSize{*view_width, score::VerovioScoreService::CONTINUOUS_PAGE_HEIGHT}
                      : hold.page_size_of(layout_of);
}

}  // namespace

LoadedScore LessonBridge::prepare_score(ScoreAccess& access, const std::filesystem::path& path,
                                        std::string_view bytes, const LessonLoadRequest& request) {
    const score::ScoreText text = score::VerovioScoreService::score_text_of(path, bytes);
    if (request.opening_first && access.has_excerpt_service()) {
        if (auto opening = loaded_opening(access, path, request, text)) {
            return std::move(*opening);
        }
    }
    auto hold = access.hold(Engraving::whole, request.allowance);
    expect_current(hold, request);
    return loaded_score(hold, path, request.layout_of, request.view_width, text);
}

std::optional<LoadedScore> LessonBridge::loaded_opening(ScoreAccess& access, const std::filesystem::path& path,
                                                        const LessonLoadRequest& request,
                                                        const score::ScoreText& text) {
    auto opening =
        score::VerovioScoreService::_musicxml_opening(*text, score::VerovioScoreService::OPENING_BOUNDS);
    if (!opening) {
        return std::nullopt;
    }
    auto hold = access.hold(Engraving::excerpt, request.allowance);
    expect_current(hold, request);
    hold.changed();
    auto opening_text = std::make_shared<const std::string>(std::move(*opening));
    hold->load(path, opening_text, opening_page_size(hold, request.layout_of, request.view_width));
    return LoadedScore{.page = _render_page(hold, FIRST_PAGE, true),
                       .text = text,
                       .layout_width = request.view_width,
                       .opening_text = std::move(opening_text)};
}

// Laid out at the view's width, the score needs no layout of its own for
// the view's first size; before the view has told its width, at the page
// of the engraving shown.
LoadedScore LessonBridge::loaded_score(ScoreAccess::Hold& hold, const std::filesystem::path& path,
                                       Engraving layout_of, std::optional<int> view_width,
                                       const score::ScoreText& text) {
    hold.changed();
    hold->load(path, text, opening_page_size(hold, layout_of, view_width));
    return LoadedScore{
        .page = _render_page(hold, FIRST_PAGE, true), .text = hold->score_text(), .layout_width = view_width};
}

void LessonBridge::_prepare_lesson_payload(const LessonReader& read_lesson, const std::shared_ptr<ScoreAccess>& access,
                                           const std::filesystem::path& path, const LessonLoadRequest& request,
                                           const std::function<void(LessonLoadPayload)>& deliver,
                                           const std::stop_token& abandoned,
                                           const std::function<void(LessonLoadPayload)>& page_ahead) {
    LessonLoadPayload payload{.generation = request.generation, .epoch = request.epoch, .path = path};
    std::string bytes;
    try {
        bytes = practice::musicxml::read_score_bytes(path);
    } catch (...) {
        payload.error = std::current_exception();
        deliver(std::move(payload));
        return;
    }
    LoadJobs jobs;
    const std::stop_callback abandon(abandoned, [&jobs] { jobs.stop(); });
    // Leaving this block joins both threads, also when the second cannot start.
    std::jthread lesson_job;
    std::jthread score_job;
    try {
        lesson_job = jobs.start("song-open-1", &LoadJobs::lesson, [&] {
            auto lesson = std::make_shared<const MidiLesson>(read_lesson(path, bytes, jobs.stopping()));
            auto timeline =
                std::make_shared<const practice::LessonTimeline>(practice::LessonTimeline::from_lesson(lesson.get()));
            return ReadLesson{.lesson = std::move(lesson), .timeline = std::move(timeline)};
        });
        score_job = jobs.start("song-open-2", &LoadJobs::score, [&] {
            auto score = prepare_score(*access, path, bytes, request);
            if (page_ahead && !jobs.failed()) {
                page_ahead(LessonLoadPayload{.generation = request.generation,
                                             .epoch = request.epoch,
                                             .path = path,
                                             .page = score.page,
                                             .layout_width = score.layout_width,
                                             .page_only = true});
            }
            if (score.opening_text) {
                score.opening_end = opening_end(read_lesson, path, *score.opening_text, jobs.stopping());
            }
            return std::optional(std::move(score));
        });
    } catch (...) {
        jobs.fail_to_start(std::current_exception());
    }
    deliver(jobs.decided(std::move(payload)));
}

void LessonBridge::_apply_lesson_load_result(const QVariant& value) {
    guarded("Could not open the lesson", [&] {
        if (!value.canConvert<LessonLoadPayload>()) {
            return;
        }
        auto payload = value.value<LessonLoadPayload>();
        const bool current = payload.generation == _lesson_load_generation && payload.epoch == _score_access->epoch();
        if (payload.page_only) {
            if (current && _lesson_loading && at_view_width(payload)) {
                show_loaded_page(std::move(*payload.page));
            }
            return;
        }
        _lesson_loads_in_flight = std::max(0, _lesson_loads_in_flight - 1);
        if (!current) {
            return;
        }
        const auto path = path_text(payload.path);
        if (payload.error) {
            _fail_lesson_load(path, payload.error);
            return;
        }
        try {
            _commit_loaded_lesson(std::move(payload));
        } catch (...) {
            _fail_lesson_load(path, std::current_exception());
        }
    });
}


void LessonBridge::_fail_lesson_load(const QString& source_path, const std::exception_ptr& error) {
    // The failure ends the load at once: engraving still under way for it is cancelled.
    if (_score_access) {
        abandon_score_work();
    }
    keep_previous_lesson();
    // The page the load showed ahead of its lesson goes with it.
    if (!_lesson) {
        clear_score_page();
    }
    _opening_allowance.reset();
    _pending_player_resume_path.clear();
    log_failure(application_logger(), spdlog::level::err,
                fmt::format("Could not load lesson {}", source_path.toStdString()), error);
    const auto text = load_failure_text(error);
    _score_error = text;
    _lesson_load_error = text;
    _status = text;
    _finish_lesson_load();
    emit statusChanged();
}

void LessonBridge::keep_previous_lesson() {
    try {
        if (_coordinator != nullptr && _coordinator->state().current_lesson() != _lesson) {
            if (_lesson) {
                _coordinator->activate_loaded_lesson(_lesson->source_path, _lesson);
            } else {
                _coordinator->unload_lesson();
            }
        }
        restore_previous_score();
    } catch (...) {
        log_exception("Could not return to the previous lesson");
    }
}

void LessonBridge::restore_previous_score() {
    if (!_score_access || !_lesson || _lesson->source_path.empty()) {
        return;
    }
    // Decided once the abandoned load's engraving has ended: a load that
    // never changed the whole score's engraving leaves it shown as it is.
    switch_score(ScoreSource{_lesson->source_path, _lesson_score_text}, whole_score_revision());
}

// The commit.

std::shared_ptr<const MidiLesson> LessonBridge::titled_lesson(const std::filesystem::path& path,
                                                              const std::shared_ptr<const MidiLesson>& lesson) const {
    const auto title = lesson_title(path).toStdString();
    if (title == lesson->title) {
        return lesson;
    }
    auto titled = *lesson;
    titled.title = title;
    return std::make_shared<const MidiLesson>(std::move(titled));
}

void LessonBridge::show_loaded_page(RenderedPage page) {
    const auto current = _score_access->revision(page.engraving);
    // Shown ahead of its lesson, the page is up already.
    const bool shown = page.revision == _score_shown_revision && page.engraving == _score_access->shown() &&
                       page.page == _score_page && !_score_tiles.isEmpty();
    // A layout made since the load (a resize under way) brings its own page;
    // until then the loaded page shows the lesson.
    if (!shown && (page.revision == current || _score_shown_revision != current)) {
        _apply_score_page(std::move(page));
    }
    if (_score_shown_revision != current && !_score_rendering) {
        _load_score_page(FIRST_PAGE);
    }
}

std::optional<double> LessonBridge::requested_resume_position(const std::filesystem::path& path) const {
    if (_pending_player_resume_path.isEmpty() || fold_case(_pending_player_resume_path) != fold_case(path_text(path))) {
        return std::nullopt;
    }
    const auto saved = _player_state.value(POSITION_KEY);
    if (!saved.isValid() || saved.isNull()) {
        return 0.0;
    }
    bool number = false;
    const double position = saved.toDouble(&number);
    if (!number || !std::isfinite(position)) {
        throw ValidationError(
            "The place this lesson was left at could not be read. Choose Start over to play it from the "
            "beginning.");
    }
    return position;
}

void LessonBridge::resume_listening(double saved_position) {
    const double duration = _timeline->duration;
    double position = std::max(0.0, std::min(duration, saved_position));
    if (_coordinator != nullptr) {
        _coordinator->seek_playback(position);
        _coordinator->start_playback();
        if (_practice_clock) {
            position = _practice_clock->position();
        }
    } else if (_practice_clock) {
        if (position >= duration - RESUME_END_MARGIN_SECONDS) {
            position = 0.0;
        }
        _practice_clock->stop();
        _practice_clock->seek(position);
        _practice_clock->resume();
        _preview_active = true;
        _preview_paused = false;
    }
    _transport_position = position;
}

void LessonBridge::_commit_loaded_lesson(LessonLoadPayload payload, bool coordinator_activated) {
    // What can fail without the audio runtime comes before any change, so
    // that a failure leaves the previous lesson with its page.
    const auto lesson = titled_lesson(payload.path, payload.lesson);
    const auto resume_position = requested_resume_position(payload.path);
    if (_coordinator != nullptr && !coordinator_activated) {
        _coordinator->activate_loaded_lesson(payload.path, lesson);
    } else if (_coordinator != nullptr && lesson != payload.lesson) {
        _coordinator->state().set_current_lesson(lesson);
    }
    _score_excerpt_active = false;
    _kept_whole_page.reset();
    if (payload.opening_text) {
        _lesson_before_opening = _lesson;
        _score_text_before_opening = _lesson_score_text;
    }
    _lesson = lesson;
    _lesson_score_text = std::move(payload.score_text);
    _opening_score_text = std::move(payload.opening_text);
    _opening_end_seconds = payload.opening_end;
    _transport_position = 0.0;
    if (_coordinator == nullptr) {
        _selected_section_index = 0;
        if (_practice_clock) {
            _practice_clock->stop();
            _practice_clock->seek(0.0);
            _preview_active = false;
            _preview_paused = false;
        }
    }
    _set_lesson_notes(lesson, std::move(payload.timeline));
    _cursor_visible = false;
    _set_score_highlights({});
    _clear_sounding_pitches();
    // A page laid out before the view told its width is not shown: its
    // layout at that width follows at once.
    const bool laid_out_for_view = at_view_width(payload);
    if (laid_out_for_view) {
        show_loaded_page(std::move(*payload.page));
        if (payload.layout_width) {
            _score_layout_width = *payload.layout_width;
        }
    } else {
        _score_access->show(payload.page->engraving);
    }
    // The standing transport's cursor: no tick places it before Play.
    _place_score_cursor(_transport_position);
    // Playback resumes once the view shows the score, so the music never runs ahead of it.
    _resume_on_presentation = resume_position;
    _pending_player_resume_path.clear();
    _status = _opening_score_text ? following_score_status(*lesson)
                                  : QString::fromStdString(app::loaded_lesson_status(*lesson));
    _score_completing = _opening_score_text != nullptr;
    _whole_score_retried = false;
    _finish_lesson_load();
    if (!laid_out_for_view) {
        render_layout(*_view_layout_width);
    }
    if (_score_completing) {
        engrave_whole_behind_opening();
    }
    note_opening_in_view();
    // The lesson left has been let go of, and its score with the load.
    return_freed_memory();
    emit lessonChanged();
    emit cursorChanged();
    emit statusChanged();
    emit practiceTransportChanged();
}

bool LessonBridge::at_view_width(const LessonLoadPayload& payload) const {
    return !_view_layout_width || payload.layout_width == _view_layout_width;
}

void LessonBridge::_view_layout_width_told() {
    if (_whole_score_awaits_width) {
        engrave_whole_behind_opening();
    }
}

void LessonBridge::engrave_whole_behind_opening() {
    // Laid out once, at the view's width: until the view tells it, the whole score waits.
    _whole_score_awaits_width = !_view_layout_width;
    if (_whole_score_awaits_width) {
        return;
    }
    const int layout_width = *_view_layout_width;
    run_score_job(
        "score-whole", ScoreTicket{.engraving = Engraving::whole, .allowance = _opening_allowance},
        [source = ScoreSource{_lesson->source_path, _lesson_score_text}, layout_width](ScoreAccess::Hold& hold) {
            hold.changed();
            source.load_into(hold.service(),
                             score::PageSize{layout_width, score::VerovioScoreService::CONTINUOUS_PAGE_HEIGHT});
            return _render_page(hold, FIRST_PAGE, true);
        },
        [this, generation = _lesson_load_generation, layout_width](std::optional<RenderedPage> page,
                                                                    const std::exception_ptr& failure) {
            show_whole_behind_opening(generation, layout_width, std::move(page), failure);
        });
}

void LessonBridge::show_whole_behind_opening(int generation, int layout_width, std::optional<RenderedPage> page,
                                             const std::exception_ptr& failure) {
    // Another lesson was asked for since, and its own work settles the view.
    if (generation != _lesson_load_generation || !_score_completing) {
        return;
    }
    if (failure && !_whole_score_retried && _failed_in_engraving_service(failure)) {
        // Its host is started again for the next request: the score is asked for once more.
        log_score_failure(spdlog::level::warn, "The whole score's engraving service failed; trying again", failure);
        _whole_score_retried = true;
        engrave_whole_behind_opening();
        return;
    }
    if (failure) {
        refuse_opened_lesson(failure);
        return;
    }
    const QString following = following_score_status(*_lesson);
    end_opening();
    if (page) {
        put_whole_score_up(std::move(*page), layout_width);
    }
    if (_status == following) {
        set_status(QString::fromStdString(app::loaded_lesson_status(*_lesson)));
    }
    note_opening_in_view();
    emit scoreStateChanged();
}

void LessonBridge::put_whole_score_up(RenderedPage page, int layout_width) {
    // A practised range's excerpt stays; the whole score comes back after it.
    if (_score_excerpt_active) {
        _kept_whole_page = std::make_shared<const RenderedPage>(std::move(page));
        _kept_whole_layout_width = layout_width;
        return;
    }
    // The opening on its way back after a range is of no more use; an
    // excerpt on its way keeps the whole score for its own way back.
    if (_score_switching && !_score_switching_to_excerpt) {
        advance_score_epoch();
    }
    _apply_score_page(std::move(page));
    // A size the view took since the whole score's layout began follows.
    if (!_score_rendering && _score_layout_width > 0 && layout_width != _score_layout_width) {
        render_layout(_score_layout_width);
    } else {
        place_cursor_at_transport();
    }
}

void LessonBridge::end_opening() {
    const bool was_completing = std::exchange(_score_completing, false);
    _whole_score_awaits_width = false;
    _opening_score_text.reset();
    _opening_end_seconds.reset();
    _lesson_before_opening.reset();
    _score_text_before_opening.reset();
    if (was_completing) {
        emit scoreStateChanged();
    }
}

void LessonBridge::refuse_opened_lesson(const std::exception_ptr& failure) {
    const auto path = path_text(_lesson->source_path);
    auto previous = std::exchange(_lesson_before_opening, nullptr);
    auto previous_text = std::exchange(_score_text_before_opening, nullptr);
    end_opening();
    _prepare_lesson_change();
    if (previous) {
        _lesson = std::move(previous);
        _lesson_score_text = std::move(previous_text);
        _set_lesson_notes(_lesson);
        emit lessonChanged();
    } else {
        close_lesson();
    }
    // As a load of the lesson that failed: its reason shown, the lesson before it back.
    _fail_lesson_load(path, failure);
}

void LessonBridge::_finish_lesson_load() {
    _lesson_loading = false;
    _lesson_loading_title.clear();
    _score_opening = false;
    emit lessonLoadingChanged();
    emit scoreStateChanged();
}

bool LessonBridge::finishLessonPresentation() {
    return guarded("Could not finish opening the lesson", true, [&] {
        if (_lesson_loading && _lesson) {
            _finish_lesson_load();
        }
        // A resumed lesson plays on only beside its score: until the view has
        // the pages and tiles of the score's layout, nothing starts. A score
        // that cannot be shown ends the presentation without the music.
        const bool score_failed = !_score_error.isEmpty();
        if (_lesson && !score_failed && !_score_layout_ready()) {
            return false;
        }
        const auto resume_position = std::exchange(_resume_on_presentation, std::nullopt);
        if (resume_position && _lesson && !score_failed) {
            resume_listening(*resume_position);
            emit practiceTransportChanged();
            emit cursorChanged();
        }
        // The view let the last lesson's page go as it drew this one, its
        // images now and their textures at the next frames: what they held
        // is handed back once they are gone too.
        QTimer::singleShot(PRESENTED_MEMORY_RELEASE_DELAY, this, [this] { return_freed_memory(); });
        return true;
    });
}

void LessonBridge::dismissLessonLoadError() {
    guarded("Could not dismiss the error", [&] {
        if (!_lesson_load_error.isEmpty()) {
            _lesson_load_error.clear();
            emit lessonLoadingChanged();
        }
    });
}

// The synchronous load.

bool LessonBridge::loadLesson(const QString& source_path) {
    return guarded("Could not load the lesson", false, [&] {
        const auto path = lesson_path(source_path);
        if (!_begin_lesson_load(path)) {
            return false;
        }
        try {
            LessonLoadPayload payload{.epoch = _score_access->epoch(), .path = path};
            const std::string bytes = practice::musicxml::read_score_bytes(path);
            payload.lesson = std::make_shared<const MidiLesson>(_lesson_loader->load_bytes(path, bytes));
            auto score = loaded_score_now(path, bytes);
            payload.page = std::move(score.page);
            payload.score_text = std::move(score.text);
            payload.layout_width = score.layout_width;
            _commit_loaded_lesson(std::move(payload));
            return true;
        } catch (...) {
            _fail_lesson_load(source_path, std::current_exception());
            return false;
        }
    });
}

LoadedScore LessonBridge::loaded_score_now(const std::filesystem::path& path, std::string_view bytes) {
    // The window never waits for the score: while a worker has it, the
    // lesson cannot be opened at once.
    auto hold = _score_access->try_hold(Engraving::whole, _opening_allowance);
    if (!hold) {
        throw StateError("The score is still being drawn; open the lesson again in a moment.");
    }
    return loaded_score(*hold, path, _score_access->shown(), _view_layout_width,
                        score::VerovioScoreService::score_text_of(path, bytes));
}

// Lesson change and unload.

void LessonBridge::release_closed_scores() {
    if (_score_access) {
        for (const Engraving engraving : {Engraving::whole, Engraving::excerpt}) {
            if (auto hold = _score_access->try_hold(engraving)) {
                hold.value()->release_render_caches();
            }
        }
    }
    return_freed_memory();
}

void LessonBridge::return_freed_memory() {
    // The allocator keeps what a score freed (pages, trees, tiles, many
    // blocks on the arenas of several threads) for later use, and the
    // program would stay at the size of the largest lesson shown. Handing
    // it back walks the whole heap: a worker does it.
    start_worker("memory-release", [](const std::stop_token&) { malloc_trim(0); });
}

// The score work of the lesson left (its load, a re-render) is of no more
// use: its engraving ends now, so the next lesson never waits for it.
void LessonBridge::abandon_score_work() {
    advance_score_epoch();
    _score_access->cancel_stale_work();
}

bool LessonBridge::_can_load_lesson() {
    if (practiceAnalyzing()) {
        set_status(QStringLiteral("Wait for practice feedback before changing lessons"));
        return false;
    }
    return _lesson_loader != nullptr && _score_service != nullptr;
}

bool LessonBridge::end_running_practice() {
    if (!practiceActive()) {
        return false;
    }
    if (_coordinator != nullptr) {
        _coordinator->cancel_practice();
    } else {
        if (_practice_clock) {
            _practice_clock->stop();
        }
        _practice_active = false;
    }
    return true;
}

void LessonBridge::_prepare_lesson_change() {
    const bool was_practice_mode = _practice_mode;
    _resume_on_presentation.reset();
    if (end_running_practice()) {
        emit practiceActiveChanged();
    }
    if (_coordinator != nullptr) {
        if (_coordinator->state().playback_active()) {
            _coordinator->stop_playback();
        }
    } else if (_preview_active && _practice_clock) {
        _practice_clock->stop();
        _preview_active = false;
        _preview_paused = false;
    }
    _clear_sounding_pitches();
    _cursor_visible = false;
    _set_score_highlights({});
    _practice_mode = false;
    _clear_practice_selection();
    _drop_pending_practice_feedback();
    if (was_practice_mode) {
        emit practiceModeChanged();
    }
    emit practiceTransportChanged();
    emit cursorChanged();
}

void LessonBridge::_drop_pending_practice_feedback() {
    // A coach's failure that arrives later has no question to bring back.
    _practice_feedback_in_analysis.reset();
    if (_pending_practice_feedback) {
        _pending_practice_feedback.reset();
        forget_measure_outlines(OutlineUse::problems);
        emit practiceCoachPromptChanged();
    }
}

void LessonBridge::unloadLesson() {
    guarded("Could not close the lesson", [&] {
        if (_lesson && !practiceMode()) {
            _update_player_state(std::nullopt, true);
        }
        _status = CHOOSE_LESSON;
        close_lesson();
        emit statusChanged();
        emit practiceTransportChanged();
        release_closed_scores();
    });
}

void LessonBridge::close_lesson() {
    const bool was_practice_mode = _practice_mode;
    _resume_on_presentation.reset();
    if (end_running_practice()) {
        emit practiceActiveChanged();
    }
    _practice_mode = false;
    _clear_practice_selection();
    _drop_pending_practice_feedback();
    if (was_practice_mode) {
        emit practiceModeChanged();
    }
    if (_coordinator != nullptr) {
        _coordinator->unload_lesson();
    }
    if (auto* synth = _synth_control()) {
        synth->disarm_metronome();
    }
    const bool metronome_was_on = std::exchange(_metronome_active, false);
    // Work on the closed lesson's score is dropped when it comes back,
    // and a load under way is abandoned, its engraving cancelled.
    if (_score_access) {
        abandon_score_work();
    }
    const bool load_abandoned = _lesson_loading;
    _opening_allowance.reset();
    end_opening();
    _lesson = nullptr;
    _lesson_score_text.reset();
    _transport_position = 0.0;
    _score_excerpt_active = false;
    _kept_whole_page.reset();
    _preview_active = false;
    _preview_paused = false;
    if (_coordinator == nullptr) {
        _selected_section_index = 0;
    }
    _set_lesson_notes(nullptr);
    if (load_abandoned) {
        _pending_player_resume_path.clear();
        _finish_lesson_load();
    }
    emit lessonChanged();
    if (metronome_was_on) {
        _announce_metronome();
    }
    clear_score_page();
    _clear_sounding_pitches();
}

void LessonBridge::clear_score_page() {
    _score_source.clear();
    _score_tiles.clear();
    _score_page_count = 0;
    _score_page = FIRST_PAGE;
    _view_box = INITIAL_VIEW_BOX;
    _cursor_visible = false;
    _set_score_highlights({});
    emit scoreChanged();
    emit cursorChanged();
}

}  // namespace cantaro::qt
