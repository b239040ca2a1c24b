#pragma once

#include "qt/bridge/practice_state_bridge.hpp"

namespace cantaro::qt {

// What a practice round covers (the selected section: a lesson section, the
// whole lesson or a custom range of measures) and the live figures of the
// round that runs on it.
class PracticeSelectionBridge : public PracticeStateBridge {
    Q_OBJECT
    Q_PROPERTY(int selectedSectionIndex READ selectedSectionIndex NOTIFY practiceTransportChanged)
    Q_PROPERTY(int livePracticeAccuracy READ livePracticeAccuracy NOTIFY practiceMetricsChanged)
    Q_PROPERTY(int livePracticeMistakes READ livePracticeMistakes NOTIFY practiceMetricsChanged)
    Q_PROPERTY(QString livePracticeMeasure READ livePracticeMeasure NOTIFY practiceMetricsChanged)

public:
    // A range this close to the whole lesson counts as the whole lesson.
    static constexpr double FULL_PLAYTHROUGH_TOLERANCE_SECONDS = 0.0001;
    // The live figures are evaluated again after this much movement within a measure.
    static constexpr double LIVE_METRICS_STEP_SECONDS = 0.08;
    static constexpr int PERFECT_ACCURACY = 100;
    static inline const QString NO_MEASURE = QStringLiteral("\u2014");

    int selectedSectionIndex() const;
    int livePracticeAccuracy() const { return _live_practice_accuracy; }
    int livePracticeMistakes() const { return _live_practice_mistakes; }
    QString livePracticeMeasure() const;

protected:
    using PracticeStateBridge::PracticeStateBridge;

    // The selected section and the whole-lesson range.
    std::optional<LessonSection> _full_playthrough_section() const;
    bool _is_full_playthrough(const std::optional<LessonSection>& section = std::nullopt) const override;
    void _select_full_playthrough();
    void _clear_practice_selection();
    std::optional<LessonSection> _selected_section() const override;

    // The live figures of the running round.
    void _reset_live_practice_metrics() override;
    void _update_live_practice_metrics(double position, bool force = false) override;

private:
    // Sets the custom range and forgets a half-picked one and its regions.
    void set_practice_selection(std::optional<LessonSection> section);
    // Accuracy and mistakes of the running attempt so far.
    std::pair<int, int> live_figures() const;
};

}  // namespace cantaro::qt
