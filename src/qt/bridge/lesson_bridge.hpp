#pragma once

#include <functional>
#include <stop_token>

#include "app/status_text.hpp"
#include "qt/bridge/practice_selection_bridge.hpp"

namespace cantaro::practice {
class MusicXmlLessonLoader;
}

namespace cantaro::qt {

// What a background load works under: its generation, the score epoch it
// began in, and the engraving whose page size its score is laid out at
// (the one shown).
struct LessonLoadRequest {
    int generation = 0;
    std::uint64_t epoch = 0;
    Engraving layout_of = Engraving::whole;
    // The view's layout width, when the view has told it.
    std::optional<int> view_width;
    // The opening's allowance of the engraving hosts' work.
    std::shared_ptr<score::EngravingBudget> allowance;
    // Whether a long score may open with its opening measures, engraved
    // on the excerpts' host while the whole score follows.
    bool opening_first = false;
};

// Reads a lesson from the bytes of its file (the path names it), ending
// early once asked to stop.
using LessonReader = std::function<MidiLesson(const std::filesystem::path&, std::string, const std::stop_token&)>;

// A lesson's score as its load leaves it: page 1, and the text the score
// was read from, of which the practised measures' excerpts are made.
struct LoadedScore {
    RenderedPage page;
    score::ScoreText text;
    // The view's layout width the score was laid out at, if it was.
    std::optional<int> layout_width;
    // The text of the score's opening measures, when the page is of them:
    // the whole score is still to engrave. Where the lesson leaves them, in
    // its seconds, when that is known.
    score::ScoreText opening_text;
    std::optional<double> opening_end;
};

// What a lesson load hands its commit: the loaded lesson and page 1 of its
// score with the score's text, or the failure that stopped it. A background
// load also carries its generation, the score epoch it began in and the
// lesson's timeline, which a long lesson takes too long to build on the GUI
// thread; and it hands page 1 over ahead, alone, as soon as it is engraved,
// so that the page never waits for the lesson.
struct LessonLoadPayload {
    std::optional<int> generation;
    std::uint64_t epoch = 0;
    std::filesystem::path path;
    std::shared_ptr<const MidiLesson> lesson;
    std::shared_ptr<const practice::LessonTimeline> timeline;
    std::optional<RenderedPage> page;
    score::ScoreText score_text;
    std::optional<int> layout_width;
    score::ScoreText opening_text;
    std::optional<double> opening_end;
    // Only page 1, ahead of the lesson.
    bool page_only = false;
    std::exception_ptr error;
};

// Opening a lesson (in the background, or at once for the start-up checks),
// making it current, resuming the learner's saved position, and closing it.
class LessonBridge : public PracticeSelectionBridge {
    Q_OBJECT
    Q_PROPERTY(bool lessonLoading READ lessonLoading NOTIFY lessonLoadingChanged)
    Q_PROPERTY(QString lessonLoadingTitle READ lessonLoadingTitle NOTIFY lessonLoadingChanged)
    Q_PROPERTY(QString lessonLoadError READ lessonLoadError NOTIFY lessonLoadingChanged)
    Q_PROPERTY(QString chooseLessonStatus READ chooseLessonStatus CONSTANT)
    // The lesson opened with its first measures, and the rest of its score is still coming.
    Q_PROPERTY(bool scoreFollowing READ scoreFollowing NOTIFY scoreStateChanged)

public:
    // A local preview resumed this close to the end starts again from the beginning.
    static constexpr double RESUME_END_MARGIN_SECONDS = 0.01;
    static inline const QString CHOOSE_LESSON = QString::fromUtf8(app::CHOOSE_LESSON_STATUS);

    bool lessonLoading() const { return _lesson_loading; }
    QString lessonLoadingTitle() const { return _lesson_loading_title; }
    QString lessonLoadError() const { return _lesson_load_error; }
    QString chooseLessonStatus() const { return CHOOSE_LESSON; }
    bool scoreFollowing() const { return _score_completing; }

public slots:
    bool startLessonLoad(const QString& source_path);
    bool resumeLessonLoad(const QString& source_path);
    bool loadLesson(const QString& source_path);
    void unloadLesson();
    // The view shows the opened lesson's score: a resumed lesson plays on.
    // False while there is no layout of its score to show yet (nothing
    // starts; the view calls again once it shows the next one).
    bool finishLessonPresentation();
    void dismissLessonLoadError();

public:
    void _apply_lesson_load_result(const QVariant& payload) override;

    // The worker side of a background load: the file read once, then the
    // lesson and page 1 of its score made from those same bytes at the same
    // time on two "song-open" threads, so that a file replaced meanwhile
    // cannot pair one file's lesson with another's engraving. `deliver`
    // gets the payload once, at the first failure (the other thread may
    // still run) or when both are done; `page_ahead`, when given, gets page
    // 1 alone as soon as it is engraved, unless a failure came first. The
    // threads are joined before this returns. The reader is asked to stop at
    // the first failure and when `abandoned` is asked (the program quits).
    // Never throws.
    static void _prepare_lesson_payload(const LessonReader& read_lesson, const std::shared_ptr<ScoreAccess>& access,
                                        const std::filesystem::path& path, const LessonLoadRequest& request,
                                        const std::function<void(LessonLoadPayload)>& deliver,
                                        const std::stop_token& abandoned = {},
                                        const std::function<void(LessonLoadPayload)>& page_ahead = {});

protected:
    using PracticeSelectionBridge::PracticeSelectionBridge;

    bool _begin_lesson_load(const std::filesystem::path& path);
    void _fail_lesson_load(const QString& source_path, const std::exception_ptr& error);
    void _commit_loaded_lesson(LessonLoadPayload payload, bool coordinator_activated = false);
    void _finish_lesson_load();
    bool _can_load_lesson();
    void _prepare_lesson_change();
    // Forgets a stopped round's coaching question.
    void _drop_pending_practice_feedback();

private:
    // The score job: loads the file into the score service and renders page 1.
    static LoadedScore prepare_score(ScoreAccess& access, const std::filesystem::path& path, std::string_view bytes,
                                     const LessonLoadRequest& request);
    // Loads the lesson's score, from the text made of its file's bytes, into
    // the whole score's engraving, laid out as the engraving `layout_of`, and
    // renders page 1.
    static LoadedScore loaded_score(ScoreAccess::Hold& hold, const std::filesystem::path& path, Engraving layout_of,
                                    std::optional<int> view_width, const score::ScoreText& text);
    // A long score's opening measures in the excerpts' engraving, page 1 of
    // them rendered; none for a score too short to pay.
    static std::optional<LoadedScore> loaded_opening(ScoreAccess& access, const std::filesystem::path& path,
                                                     const LessonLoadRequest& request, const score::ScoreText& text);
    // Engraves the whole score behind its opening shown, at the view's
    // width once the view has told it, and puts its page 1 in the opening's
    // place, where the page, its view and the cursor stay; while a
    // practised range's excerpt is shown, it is kept for the way back.
    void engrave_whole_behind_opening();
    void _view_layout_width_told() override;
    void show_whole_behind_opening(int generation, int layout_width, std::optional<RenderedPage> page,
                                   const std::exception_ptr& failure);
    void put_whole_score_up(RenderedPage page, int layout_width);
    // The whole score could not be engraved: the lesson it opened is
    // refused as a load of it that failed is, and the lesson before it
    // comes back.
    void refuse_opened_lesson(const std::exception_ptr& failure);
    // The opening's stand-in for the whole score ends.
    void end_opening();
    void start_lesson_loader(const std::filesystem::path& path);
    // The lesson under the name the library gives its file.
    std::shared_ptr<const MidiLesson> titled_lesson(const std::filesystem::path& path,
                                                    const std::shared_ptr<const MidiLesson>& lesson) const;
    // Shows the loaded lesson's page, or keeps a page of a newer layout.
    void show_loaded_page(RenderedPage page);
    // Whether a load's page is laid out at the view's width, or the view has told none.
    bool at_view_width(const LessonLoadPayload& payload) const;
    // The synchronous load's score: loaded and page 1 rendered at once.
    LoadedScore loaded_score_now(const std::filesystem::path& path, std::string_view bytes);
    // The saved listening position when this commit resumes it.
    std::optional<double> requested_resume_position(const std::filesystem::path& path) const;
    void resume_listening(double saved_position);
    // After a failed load: the coordinator and the score service go back to
    // the lesson the bridge still shows.
    void keep_previous_lesson();
    void restore_previous_score();
    void abandon_score_work();
    // Leaves the bridge without a lesson: what runs on it stopped, its
    // notes, score page and selection gone.
    void close_lesson();
    // No score page is shown.
    void clear_score_page();
    // After a lesson closed: the score services let go of what they keep of
    // its layout, when no work holds them, and the memory freed goes back
    // to the system.
    void release_closed_scores();
    void return_freed_memory();
    // Ends a practice round that runs; whether one ran.
    bool end_running_practice();
};

}  // namespace cantaro::qt

Q_DECLARE_METATYPE(cantaro::qt::LessonLoadPayload)
