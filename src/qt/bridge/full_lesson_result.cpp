// The result of a completed full-lesson run: the course progress, its stars
// and the result panel, without coaching.
#include <algorithm>

#include "app/status_text.hpp"
#include "foundation/numeric.hpp"
#include "practice/progress.hpp"
#include "qt/bridge/catalog_text.hpp"
#include "qt/bridge/practice_transport_bridge.hpp"

namespace cantaro::qt {

namespace {

// A key the catalog lacks gives an invalid QVariant and an explicit null gives a null one; both
// take the fallback, so callers need no check of their own.
QString entry_text(const QVariantMap& entry, const QString& key, const QString& fallback) {
    const auto value = entry.value(key);
    return value.isValid() && !value.isNull() ? value.toString() : fallback;
}

// Below a pass the plural ending is chosen here: 1 star gives "1 star.", while 0 and 2 give "0
// stars." and "2 stars.".
QString summary_text(int stars) {
    if (stars >= PracticeTransportBridge::PASSING_STARS) {
        return QStringLiteral("Lesson passed with %1 stars.").arg(stars);
    }
    return QStringLiteral("Full lesson completed with %1 star%2.").arg(stars).arg(stars == 1 ? "" : "s");
}

}  // namespace

QString PracticeTransportBridge::_timing_text(std::optional<double> mean_timing_error_ms) {
    if (!mean_timing_error_ms) {
        return NO_TIMING;
    }
    return QString::number(round_half_even_int(*mean_timing_error_ms)) + QStringLiteral(" ms");
}

std::optional<PracticeTransportBridge::CourseEntry> PracticeTransportBridge::_course_entry() const {
    if (!_lesson || _lesson->source_path.empty()) {
        return std::nullopt;
    }
    const auto entry = catalog_entry(_lesson->source_path);
    // A lesson outside the catalog has no course entry, and _complete_full_playthrough then
    // records nothing and leaves the result panel as it was.
    if (entry.isEmpty()) {
        return std::nullopt;
    }
    const auto section = _selected_section();
    // The values are matched to CourseEntry's fields by position, so their order here must follow
    // its declaration. The section count is at least 1 even for a lesson without sections, and the
    // duration is that of the selected section, or 0.0 when none is selected or its end lies
    // before its start.
    return CourseEntry{
        entry_text(entry, QStringLiteral("id"), path_text(_lesson->source_path.stem())).toStdString(),
        std::max(1, static_cast<int>(_lesson->sections.size())),
        static_cast<int>(whole_number(entry.value(QStringLiteral("completionScore")))
                             .value_or(practice::DEFAULT_COMPLETION_SCORE)),
        section ? std::max(0.0, section->end_time - section->start_time) : 0.0,
        entry_text(entry, QStringLiteral("title"), QString::fromStdString(_lesson->title)).toStdString(),
        entry_text(entry, QStringLiteral("type"), QStringLiteral("lesson")).toStdString()};
}

void PracticeTransportBridge::_complete_full_playthrough(const PracticeAssessment& assessment) {
    const auto entry = _course_entry();
    if (!entry) {
        return;
    }
    const auto progress =
        _progress->record_full_playthrough(entry->id, entry->sections, assessment.score,
                                           entry->duration_seconds, entry->title, entry->content_type);
    // The run is recorded first because the panel quotes the best score that recording returns,
    // with 0 if there is none. The signals follow once each field is set, so views that read on a
    // signal see the new result.
    fill_full_lesson_result(assessment, progress.value("bestScore", 0));
    emit courseProgressChanged();
    emit feedbackHighlightsChanged();
    emit practiceResultChanged();
    emit practiceResultReady();
}

// Emits nothing itself; the caller announces the change. Score and stars describe this run, while
// best_score appears only in the recommendation.
void PracticeTransportBridge::fill_full_lesson_result(const PracticeAssessment& assessment, int best_score) {
    const int stars = practice::score_stars(assessment.score);
    const bool passed = stars >= PASSING_STARS;
    _result_score = assessment.score;
    _result_stars = stars;
    _result_accuracy = assessment.accuracy_percent();
    _result_timing = _timing_text(assessment.mean_timing_error_ms);
    _result_summary = summary_text(stars);
    // What is so: a lesson passed counts as complete in the library; what to
    // improve is what the run got wrong, and short of a pass the score to reach.
    _result_strengths = passed ? QStringLiteral("Full playthrough completed - the lesson counts as complete")
                               : QStringLiteral("Full playthrough completed");
    QStringList improvements;
    if (const std::string problems = app::problem_measures_text(assessment); !problems.empty()) {
        improvements.append(QString::fromStdString(problems));
    }
    if (!passed) {
        improvements.append(QStringLiteral("Reach a score above 80% for the lesson to count as complete."));
    }
    // A passed run without problem measures leaves the list empty, which joins to an empty text.
    _result_improvements = improvements.join(QLatin1Char('\n'));
    _result_recommendation = QStringLiteral("Best full-playthrough score: %1%.").arg(best_score);
    _result_provider = FULL_LESSON;
    _result_speech_status.clear();
    // Regions and outlines of earlier feedback go here, which is why the caller also emits
    // feedbackHighlightsChanged.
    _feedback_measure_regions = {};
    forget_measure_outlines(OutlineUse::feedback);
    _feedback_highlight_active = false;
    _practice_result_pending = false;
    _waiting_for_speech_start = false;
}

}  // namespace cantaro::qt
