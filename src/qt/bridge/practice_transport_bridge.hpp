#pragma once

#include <optional>
#include <string>

#include "practice/progress.hpp"
#include "qt/bridge/lesson_bridge.hpp"

namespace cantaro::qt {

// The transport buttons: practice mode on and off, play and pause (a
// recorded round in practice mode, listening or the local preview
// otherwise), seeking, jumps and back to the beginning; the recorded rounds
// and the full-lesson run with its result in the course progress.
class PracticeTransportBridge : public LessonBridge {
    Q_OBJECT
    Q_PROPERTY(int resultStars READ resultStars NOTIFY practiceResultChanged)

public:
    // A stop or resume this close to the practised range's end counts as its end.
    static constexpr double SECTION_END_TOLERANCE_SECONDS = 0.01;
    // A full-lesson run with this many stars passes: the lesson counts as complete.
    static constexpr int PASSING_STARS = practice::COMPLETED_STARS;
    static inline const QString NO_TIMING = QStringLiteral("\u2014");

    int resultStars() const { return _result_stars; }

    // The result panel's text for a mean timing error in milliseconds.
    static QString _timing_text(std::optional<double> mean_timing_error_ms);

public slots:
    void togglePracticePlayback();
    // Seconds from the practised range's start in practice mode, lesson seconds otherwise.
    void seekPractice(double relative_position);
    void jumpPractice(double seconds);
    void goToBeginning();
    void togglePractice();

protected:
    using LessonBridge::LessonBridge;

    // How the course progress files a result of the current lesson.
    struct CourseEntry {
        std::string id;
        int sections = 1;
        int completion_score = 0;
        double duration_seconds = 0.0;
        std::string title;
        std::string content_type;
    };
    // The catalog's entry for the current lesson and the practised range;
    // none for a lesson the catalog does not list.
    std::optional<CourseEntry> _course_entry() const;

    // Starts or stops the recorded round while practice mode remains enabled.
    void _toggle_practice_round();
    void _finish_full_playthrough(bool reached_end) override;
    void _complete_practice_round() override;
    // Records a completed full-lesson run and shows its result.
    void _complete_full_playthrough(const PracticeAssessment& assessment);
    // The whole score, with the practised range marked again in practice mode.
    void show_whole_score();

private:
    void enter_practice_mode();
    void leave_practice_mode();
    void start_round();
    void stop_round();
    // Files a kept round of a lesson the catalog lists in the course
    // progress, once, when it ends: its score for the lesson section it was
    // on (none for a range that is no section), and the time the learner
    // played it.
    void record_practice_round(const PracticeAssessment& round, double played_seconds);
    void toggle_local_round();
    // After every start or stop: fresh figures, then the announcements.
    void announce_round_change();
    void toggle_round_pause();
    void toggle_listening();
    void toggle_preview();
    // Listening goes back to where it starts: the lesson's
    // beginning, in practice mode the practised range's start.
    void return_to_beginning();
    // Lesson seconds for a seek; none when a practised range is needed and missing.
    std::optional<double> seek_target(double relative_position) const;
    void fill_full_lesson_result(const PracticeAssessment& assessment, int best_score);
};

}  // namespace cantaro::qt
