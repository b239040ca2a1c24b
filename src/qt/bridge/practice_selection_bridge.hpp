#pragma once

#include <map>
#include <utility>
#include <vector>

#include "practice/timeline.hpp"
#include "qt/bridge/practice_state_bridge.hpp"

namespace cantaro::qt {

// What a practice round covers (the selected section: a lesson section, the
// whole lesson or a custom range of measures), how the learner chooses it
// (from the section list, or by tapping a start and an end measure on the
// score), its regions on the score, seeking by a tap, and the live figures
// of the round that runs on it.
class PracticeSelectionBridge : public PracticeStateBridge {
    Q_OBJECT
    Q_PROPERTY(int selectedSectionIndex READ selectedSectionIndex NOTIFY practiceTransportChanged)
    Q_PROPERTY(bool fullPlaythroughSelected READ fullPlaythroughSelected NOTIFY practiceSelectionChanged)
    Q_PROPERTY(QString practiceSelectionLabel READ practiceSelectionLabel NOTIFY practiceSelectionChanged)
    Q_PROPERTY(bool practiceSelectionReady READ practiceSelectionReady NOTIFY practiceSelectionChanged)
    Q_PROPERTY(QVariantList sectionChoices READ sectionChoices NOTIFY lessonChanged)
    Q_PROPERTY(QVariantList practiceSelectionRegions READ practiceSelectionRegions NOTIFY practiceSelectionChanged)
    Q_PROPERTY(int livePracticeAccuracy READ livePracticeAccuracy NOTIFY practiceMetricsChanged)
    Q_PROPERTY(int livePracticeMistakes READ livePracticeMistakes NOTIFY practiceMetricsChanged)
    Q_PROPERTY(QString livePracticeMeasure READ livePracticeMeasure NOTIFY practiceMetricsChanged)
    Q_PROPERTY(QString fullLessonName READ fullLessonName CONSTANT)

public:
    // The live figures are evaluated again after this much movement within a measure.
    static constexpr double LIVE_METRICS_STEP_SECONDS = 0.08;
    static constexpr int PERFECT_ACCURACY = 100;
    static inline const QString NO_MEASURE = QStringLiteral("\u2014");
    // The name of the full lesson choice, in the section list, in its box
    // and in the status, and the provider of a full-lesson result.
    static inline const QString FULL_LESSON = QStringLiteral("Full lesson assessment");
    // A custom range covers at most this many performed measures.
    static constexpr int MAXIMUM_RANGE_MEASURES = 5;

    int selectedSectionIndex() const;
    bool fullPlaythroughSelected() const { return _is_full_playthrough(); }
    QString practiceSelectionLabel() const;
    bool practiceSelectionReady() const { return _selected_section().has_value(); }
    QVariantList sectionChoices() const { return _section_choices; }
    QVariantList practiceSelectionRegions() const { return _practice_selection_regions; }
    int livePracticeAccuracy() const { return _live_practice_accuracy; }
    int livePracticeMistakes() const { return _live_practice_mistakes; }
    QString livePracticeMeasure() const;
    QString fullLessonName() const { return FULL_LESSON; }

public slots:
    // Back to the full lesson assessment.
    void resetPracticeSelection();
    // A lesson section; in practice mode the range of its measures (at most five).
    void selectPracticeSection(int index);
    // A tap on the shown score page: the start, then the end of a range.
    void selectPracticeScorePoint(double score_x, double score_y);
    // A tap on the shown score page: the transport moves to the tapped note.
    void seekScorePoint(double score_x, double score_y);

protected:
    using PracticeStateBridge::PracticeStateBridge;

    // Stops the clock at `position` and shows the read-out and the cursor
    // there (the caller announces the cursor's change).
    void park_clock_at(double position);
    // The transport was moved to `position`: the cursor shows where it
    // plays from, the keys lit before go dark and, outside practice mode,
    // the resume point keeps it (the caller announces the changes).
    void _show_transport_at(double position);

    // The custom range from one entry of the measure table to another.
    void _set_custom_practice_range(int start_index, int end_index);
    void _refresh_practice_selection_regions();
    // While a stopped round waits for the learner's answer or for its
    // analysis, its range stays as it was recorded.
    bool _practice_range_held() const;

    // What outlines of measures on the shown page stand for: the selected
    // range, the problem measures of a stopped round while its coaching
    // question is asked, the measures the coach's feedback names.
    enum class OutlineUse : std::size_t { selection, problems, feedback };
    // Finds, on a worker, the outlines of these printed measures within the
    // selected section (or of the score's own measure numbers when none
    // match) and shows them for `use`.
    void find_feedback_outlines(OutlineUse use, const std::vector<int>& printed_measures);
    // Forgets the outlines of `use` without announcing it; a late answer is dropped.
    void forget_measure_outlines(OutlineUse use);
    // Every outline the view shows, found again for the shown page.
    void _refresh_measure_outlines();
    // Outlines found on the layout before are in the wrong place: they go,
    // and are found again.
    void _score_layout_shown() override;

    // Also lists the lesson's sections: QML reads the list once per element,
    // so it is built here, once per lesson, and never on read.
    void _set_lesson_notes(const std::shared_ptr<const MidiLesson>& lesson,
                           std::shared_ptr<const practice::LessonTimeline> timeline = nullptr) override;

    // Whether a measure starts within `section`.
    static bool starts_within(const practice::TimelineMeasure& measure, const LessonSection& section);

    // The selected section and the whole-lesson range.
    std::optional<LessonSection> _full_playthrough_section() const;
    // Whether the full lesson assessment is chosen (rounds then are one
    // full-lesson run); any section or range chosen runs targeted rounds.
    bool _is_full_playthrough() const override;
    void _select_full_playthrough();
    void _clear_practice_selection();
    std::optional<LessonSection> _selected_section() const override;
    // The lesson section that the selected section is exactly (the same
    // measures of the performance, from the same start to the same end);
    // none for a range that is no lesson section.
    std::optional<int> _selected_lesson_section() const;

    // The live figures of the running round.
    void _reset_live_practice_metrics() override;
    void _update_live_practice_metrics(double position, bool force = false) override;

private:
    // "measures 3-7" of the range, with "(2nd time)" where the lesson plays
    // its first measure more than once.
    QString range_text(const LessonSection& range) const;
    // The practised range of a lesson section: its own measures, at most
    // MAXIMUM_RANGE_MEASURES of them; the status names the range.
    void seed_range_from(const LessonSection& section);
    // The first and last entries of the measure table that the section plays.
    std::pair<int, int> section_entries(const LessonSection& section) const;
    // Whether a measure is one of the section's: one of its printed numbers, played within its time.
    static bool plays_within(const practice::TimelineMeasure& measure, const LessonSection& section);
    // A tap waits in line until its lesson time is known: at once from the
    // prepared geometry, else from a worker; then it takes effect.
    void queue_score_tap(double score_x, double score_y, bool picks_range);
    void resolve_score_taps();
    void resolve_tap_on_worker(const ScoreTap& tap, score::SharedLessonMapping mapping, std::int64_t now);
    void apply_score_tap(const ScoreTap& tap, std::optional<std::int64_t> milliseconds);
    bool can_pick_range() const;
    void pick_tapped_measure(double time);
    // Whether a tap may move the transport now.
    bool can_seek() const;
    void seek_tapped_time(double time);
    // The entry of the measure table that holds `time`, else the nearest.
    std::size_t tapped_entry(double time) const;
    // Sets the custom range and forgets a half-picked one and its regions.
    void set_practice_selection(std::optional<LessonSection> section, bool full_lesson);
    // Accuracy and mistakes of the running attempt so far; during the
    // countdown between rounds, those of the finished round.
    std::pair<int, int> live_figures() const;
    // The printed measure at `position`, held within the selected section.
    int practised_measure_at(double position) const;

    // The outlines of these measures, each labelled with its printed number.
    void find_printed_outlines(OutlineUse use, const std::vector<practice::TimelineMeasure>& measures,
                               const score::MeasureSpans& spans);
    // The outlines of the measures with these keys; an outline whose key
    // `printed_by_key` names carries that printed number instead.
    void find_measure_outlines(OutlineUse use, std::vector<int> keys, std::map<int, int> printed_by_key,
                               score::MeasureSpans spans);
    void show_measure_outlines(OutlineUse use, QVariantList outlines);
    void refresh_problem_outlines();
};

}  // namespace cantaro::qt
