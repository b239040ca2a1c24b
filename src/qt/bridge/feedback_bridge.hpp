#pragma once

#include <QMediaPlayer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "backend/cancellation.hpp"
#include "foundation/json_text.hpp"
#include "foundation/models.hpp"
#include "qt/bridge/practice_transport_bridge.hpp"

// What the feedback workers hand to the GUI thread.
Q_DECLARE_METATYPE(std::shared_ptr<const cantaro::PracticeAssessment>)
Q_DECLARE_METATYPE(std::shared_ptr<const cantaro::Json>)
Q_DECLARE_METATYPE(std::exception_ptr)

namespace cantaro::qt {

// The last layer: the coaching prompt after a targeted round stops, the
// coaching request, the result panel, and the spoken feedback played segment
// by segment (in-process, or through "aplay" when CANTARO_SPEECH_ALSA_DEVICE
// names an ALSA device) while the measures each segment talks about are
// highlighted.
//
// A coaching result is "awaiting speech" from the reply until its spoken
// feedback starts or fails (which keeps practiceAnalyzing true), and
// "pending" until the feedback ends, when practiceResultReady reveals it.
// Every reply, dismissal and speech time-out starts a new speech generation;
// messages and timers of an older one are dropped.
class FeedbackBridge : public PracticeTransportBridge {
    Q_OBJECT
    Q_PROPERTY(bool practiceCoachPromptVisible READ practiceCoachPromptVisible NOTIFY practiceCoachPromptChanged)
    Q_PROPERTY(QVariantMap pendingPracticeAssessment READ pendingPracticeAssessment NOTIFY practiceCoachPromptChanged)
    Q_PROPERTY(QVariantList pendingPracticeRegions READ pendingPracticeRegions NOTIFY practiceCoachPromptChanged)
    Q_PROPERTY(QString practiceCoachError READ practiceCoachError NOTIFY practiceCoachPromptChanged)
    Q_PROPERTY(int resultScore READ resultScore NOTIFY practiceResultChanged)
    Q_PROPERTY(int resultAccuracy READ resultAccuracy NOTIFY practiceResultChanged)
    Q_PROPERTY(QString resultTiming READ resultTiming NOTIFY practiceResultChanged)
    Q_PROPERTY(QString resultSummary READ resultSummary NOTIFY practiceResultChanged)
    Q_PROPERTY(QString resultStrengths READ resultStrengths NOTIFY practiceResultChanged)
    Q_PROPERTY(QString resultImprovements READ resultImprovements NOTIFY practiceResultChanged)
    Q_PROPERTY(QString resultRecommendation READ resultRecommendation NOTIFY practiceResultChanged)
    Q_PROPERTY(QString resultProvider READ resultProvider NOTIFY practiceResultChanged)
    Q_PROPERTY(QString resultSpeechStatus READ resultSpeechStatus NOTIFY practiceResultChanged)
    Q_PROPERTY(QVariantList feedbackMeasureRegions READ feedbackMeasureRegions NOTIFY feedbackHighlightsChanged)
    Q_PROPERTY(bool feedbackHighlightActive READ feedbackHighlightActive NOTIFY feedbackHighlightsChanged)

public:
    // The in-process player is released before the bridge's children go.
    ~FeedbackBridge() override;

    static constexpr int SPEECH_STARTUP_TIMEOUT_MS = 60000;
    // Past a segment's own length, before the watchdog moves on without its end.
    static constexpr int SPEECH_WATCHDOG_GRACE_MS = 2500;
    // How long a segment's player may take to begin playing before the watchdog moves on.
    static constexpr int SPEECH_PLAYER_START_TIMEOUT_MS = 15000;
    static inline const char* const SPEECH_DEVICE_VARIABLE = "CANTARO_SPEECH_ALSA_DEVICE";

    bool practiceCoachPromptVisible() const { return _pending_practice_feedback.has_value(); }
    // The local assessment of the round the coaching question is about, so that
    // the learner sees it whatever the answer: "score", "accuracy", "timing",
    // the "matched", "missed" and "extra" note counts and "problemMeasures"
    // (printed numbers). Empty while no question is pending.
    QVariantMap pendingPracticeAssessment() const;
    // The problem measures of that round on the shown score.
    QVariantList pendingPracticeRegions() const { return _pending_practice_regions; }
    // Why the coach could not analyse the rounds the question is about, when
    // it was asked and failed; the question then shows again. Empty otherwise.
    QString practiceCoachError() const { return _practice_coach_error; }
    int resultScore() const { return _result_score; }
    int resultAccuracy() const { return _result_accuracy; }
    QString resultTiming() const { return _result_timing; }
    QString resultSummary() const { return _result_summary; }
    QString resultStrengths() const { return _result_strengths; }
    QString resultImprovements() const { return _result_improvements; }
    QString resultRecommendation() const { return _result_recommendation; }
    QString resultProvider() const { return _result_provider; }
    QString resultSpeechStatus() const { return _result_speech_status; }
    QVariantList feedbackMeasureRegions() const { return _feedback_measure_regions; }
    bool feedbackHighlightActive() const { return _feedback_highlight_active; }

    // The learner's words for a failed coaching request.
    static QString _practice_feedback_error_message(const std::exception_ptr& error);

public slots:
    // Closes the result panel: pending speech turns stale, playback stops,
    // the highlight goes and the score shows the whole piece again.
    void dismissPracticeFeedback();
    // The answer to the coaching prompt: true sends the kept rounds, false drops them.
    void respondToPracticeAnalysis(bool analyze);

public:
    void _apply_practice_feedback(const QVariant& result) override;
    void _play_practice_feedback(const QVariant& message) override;

protected:
    using PracticeTransportBridge::PracticeTransportBridge;

    void _set_feedback_highlight_active(bool active);
    void _mark_speech_started();
    void _reveal_practice_result();
    void _speech_startup_timeout(int generation);

    void _play_next_practice_feedback_segment();
    void _release_speech_player();
    void _speech_playback_watchdog(int segment_index);
    void _play_practice_feedback_with_alsa(const QByteArray& audio, const QString& device, double volume);

private:
    // Worker bodies: they read nothing of the bridge but the coordinator and
    // report only through their signal.
    void _request_practice_feedback(const PendingPracticeFeedback& pending, std::stop_token stop);
    void _request_spoken_feedback(const std::shared_ptr<const Json>& coaching, int generation,
                                  const std::shared_ptr<const backend::CancellationFlag>& cancellation,
                                  std::stop_token stop);

    const PracticeAssessment* pending_assessment() const;
    void apply_feedback_failure(const std::exception_ptr& error);
    void fill_result_fields(const PracticeAssessment& assessment, const Json& coaching);
    void prepare_feedback_regions(const Json& coaching);
    void start_spoken_feedback(const std::shared_ptr<const Json>& coaching);
    void show_speech_failure(const QVariantMap& message);
    void store_speech_segment(const QVariantMap& message);
    void finish_spoken_feedback();
    void highlight_segment(const QVariantMap& segment);
    void play_in_process(const QByteArray& audio, int segment_index);
    // The watchdog that moves on from the player's segment, made on first use.
    QTimer* segment_watchdog(SpeechPlayback* player, int segment_index);
    void show_playback_failure(const QString& message);

    // Handlers of the in-process player, bound to the player and segment they belong to.
    void _speech_media_status_changed(SpeechPlayback* player, int segment_index, QMediaPlayer::MediaStatus status);
    void _speech_playback_state_changed(SpeechPlayback* player, int segment_index, QMediaPlayer::PlaybackState state);
    void _speech_error(SpeechPlayback* player, int segment_index, const QString& message);
    bool is_current_player(const SpeechPlayback* player, int segment_index) const;

    // Handlers of the external player.
    void stop_external_player();
    void _speech_process_started();
    void _speech_process_exited(int exit_code);
    void _speech_process_failed();
};

}  // namespace cantaro::qt
