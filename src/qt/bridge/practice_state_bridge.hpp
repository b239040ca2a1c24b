/*
 * Hands the view the practice and transport figures as read-only Qt properties; speed and hands
 * are changed through the two slots instead. The properties share a few notify signals, so one
 * emission makes the bindings re-read a whole group: round, countdown, pause and duration follow
 * practiceTransportChanged, while both positions follow cursorChanged. Code that changes one of
 * these values therefore has to emit the signal of its group.
 */
#pragma once

#include "qt/bridge/score_bridge.hpp"

namespace cantaro::qt {

// The practice and transport state as the view reads it: from the
// coordinator's state and the learner profile, or from the bridge's own
// fields without the audio runtime; and the practice speed and hands.
class PracticeStateBridge : public ScoreBridge {
    Q_OBJECT
    Q_PROPERTY(double practiceSpeed READ practiceSpeed NOTIFY practiceSpeedChanged)
    Q_PROPERTY(bool practiceActive READ practiceActive NOTIFY practiceActiveChanged)
    Q_PROPERTY(bool practiceMode READ practiceMode NOTIFY practiceModeChanged)
    Q_PROPERTY(bool practicePaused READ practicePaused NOTIFY practiceTransportChanged)
    Q_PROPERTY(int practiceRound READ practiceRound NOTIFY practiceTransportChanged)
    Q_PROPERTY(int practiceCountdown READ practiceCountdown NOTIFY practiceTransportChanged)
    Q_PROPERTY(int practiceCountIn READ practiceCountIn NOTIFY practiceTransportChanged)
    Q_PROPERTY(bool practiceAnalyzing READ practiceAnalyzing NOTIFY practiceTransportChanged)
    Q_PROPERTY(bool transportActive READ transportActive NOTIFY practiceTransportChanged)
    Q_PROPERTY(bool transportPaused READ transportPaused NOTIFY practiceTransportChanged)
    Q_PROPERTY(double practicePosition READ practicePosition NOTIFY cursorChanged)
    Q_PROPERTY(double transportPosition READ transportPosition NOTIFY cursorChanged)
    Q_PROPERTY(double practiceDuration READ practiceDuration NOTIFY practiceTransportChanged)
    Q_PROPERTY(bool leftPracticeEnabled READ leftPracticeEnabled NOTIFY practiceHandsChanged)
    Q_PROPERTY(bool rightPracticeEnabled READ rightPracticeEnabled NOTIFY practiceHandsChanged)

public:
    static constexpr double MINIMUM_PRACTICE_SPEED = 0.25;
    static constexpr double MAXIMUM_PRACTICE_SPEED = 1.0;

    double practiceSpeed() const;
    bool practicePaused() const override;
    int practiceRound() const;
    int practiceCountdown() const override;
    int practiceCountIn() const;
    bool practiceAnalyzing() const;
    bool transportActive() const override;
    bool transportPaused() const override;
    double practicePosition() const;
    // Returns the stored field without asking the clock or the coordinator, so whoever moves the
    // transport must update the field before emitting cursorChanged. Restarting a round in
    // goToBeginning does exactly that.
    double transportPosition() const { return _transport_position; }
    double practiceDuration() const override;
    // Both hand getters go through the same virtual lookup, keyed by the strings "left" and
    // "right", so an override further down changes what both properties report.
    bool leftPracticeEnabled() const { return _practice_hand_enabled(QStringLiteral("left")); }
    bool rightPracticeEnabled() const { return _practice_hand_enabled(QStringLiteral("right")); }

public slots:
    void setPracticeSpeed(double speed);
    void setPracticeHandEnabled(const QString& hand, bool enabled);

protected:
    using ScoreBridge::ScoreBridge;

    bool _practice_hand_enabled(const QString& hand) const override;

private:
    // Stores one hand's flag without the audio runtime; keeps one hand enabled.
    void set_local_hand_enabled(const QString& hand, bool enabled);
};

}  // namespace cantaro::qt
