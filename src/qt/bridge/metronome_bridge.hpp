#pragma once

#include <shared_mutex>

#include "qt/bridge/settings_bridge.hpp"

namespace cantaro::qt {

// Carries the clicks of the metronome's scheduler thread to the bridge's
// metronomeBeat signal, from where Qt queues them to the view. detach()
// waits for a click in flight; afterwards a click reaches nothing, so the
// scheduler never calls into a closed bridge.
class MetronomeBeatRelay {
public:
    explicit MetronomeBeatRelay(CoreBridge& bridge) : bridge_(&bridge) {}
    MetronomeBeatRelay(const MetronomeBeatRelay&) = delete;
    MetronomeBeatRelay& operator=(const MetronomeBeatRelay&) = delete;

    void beat(bool accent);
    void detach();

private:
    std::shared_mutex lock_;
    CoreBridge* bridge_;
};

// The one metronome of the synthesizer control, used two ways: the lesson
// metronome follows the lesson's tempo, metre and measures and is started by
// the transport; the standalone clicks keep a plain 4/4 grid at their own
// tempo until the transport or a stop ends them, and leave the lesson's
// setup as it was. While the lesson plays, the clicks are always the
// lesson's. Both share one on/off flag; every click reaches the view
// through metronomeBeat.
class MetronomeBridge : public SettingsBridge {
    Q_OBJECT
    Q_PROPERTY(int metronomeMinimumTempo READ metronomeMinimumTempo CONSTANT)
    Q_PROPERTY(int metronomeMaximumTempo READ metronomeMaximumTempo CONSTANT)
    Q_PROPERTY(bool metronomeActive READ metronomeActive NOTIFY metronomeChanged)
    Q_PROPERTY(int metronomeTempo READ metronomeTempo NOTIFY metronomeChanged)
    // The clicks running now are the standalone ones. The transport ends them
    // inside the synthesizer whenever it takes the metronome; the change is
    // announced with the transport's change, or by the frame's tick that
    // finds it (the coordinator's own rounds).
    Q_PROPERTY(bool metronomeStandalone READ metronomeStandalone NOTIFY metronomeChanged)

public:
    static constexpr int MINIMUM_TEMPO = 40;
    static constexpr int MAXIMUM_TEMPO = 240;

    int metronomeMinimumTempo() const { return MINIMUM_TEMPO; }
    int metronomeMaximumTempo() const { return MAXIMUM_TEMPO; }
    bool metronomeActive() const { return _metronome_active; }
    int metronomeTempo() const { return _metronome_tempo; }
    bool metronomeStandalone() const;

public slots:
    void toggleMetronome();
    void setMetronomeTempo(int tempo);
    void toggleStandaloneMetronome();
    void stopStandaloneMetronome();

protected:
    // Every change of the transport may have ended the standalone clicks.
    explicit MetronomeBridge(BridgeServices services, QObject* parent = nullptr);

    // Emits metronomeChanged, noting whether the clicks are the standalone ones.
    void _announce_metronome();
    // Announces the metronome when the clicks have become, or stopped being,
    // the standalone ones since it was last announced.
    void _announce_standalone_change();

private:
    // Whether a practice round's count-in is under way.
    bool counting_in() const;
    // Whether the lesson's clock runs: listening, or a round past its count-in.
    bool lesson_playing() const;
    void follow_the_lesson(audio::SynthesizerControl& synth) const;
    QString standalone_status() const;
    void stop_clicks(audio::SynthesizerControl& synth) const;
};

}  // namespace cantaro::qt
