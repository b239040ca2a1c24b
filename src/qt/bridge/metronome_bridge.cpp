/*
 * Turns the view's metronome commands into calls on the synthesizer control and announces what
 * came of them. A toggle flips the shared flag, tells the synthesizer, starts or stops the clicks
 * that fit the moment, and then sets the status and emits. The lesson's clock and a round's
 * count-in decide which clicks may be touched. Whether the standalone clicks run is asked of the
 * synthesizer each time, and the last announced answer is kept to notice changes made elsewhere.
 * Beats travel apart from all this, through the relay and its lock.
 */
#include "qt/bridge/metronome_bridge.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/coordinator.hpp"
#include "audio/synthesizer_control.hpp"

namespace cantaro::qt {

namespace {

const QString NO_AUDIO_RUNTIME = QStringLiteral("The metronome cannot click while sound is off");
const QString METRONOME_ENABLED = QStringLiteral("Metronome enabled");

}  // namespace

void MetronomeBeatRelay::beat(bool accent) {
    // The shared lock lets beats overlap one another and excludes only detach(). It is held during
    // the emit, so a slot connected directly must not call detach() from there.
    const std::shared_lock guard(lock_);
    if (bridge_ != nullptr) {
        emit bridge_->metronomeBeat(accent);
    }
}

void MetronomeBeatRelay::detach() {
    const std::unique_lock guard(lock_);
    bridge_ = nullptr;
}

bool MetronomeBridge::counting_in() const {
    return _coordinator != nullptr && _coordinator->state().practice_counting_in();
}

// Starting or stopping the clicks cancels a round's count-in, and the round
// would then never begin: while one runs, the clicks are left to it.
void MetronomeBridge::stop_clicks(audio::SynthesizerControl& synth) const {
    if (!counting_in()) {
        synth.stop_metronome();
    }
}

bool MetronomeBridge::lesson_playing() const {
    return _practice_clock && _practice_clock->is_running();
}

// While the lesson plays, its clicks start at once where it is.
void MetronomeBridge::follow_the_lesson(audio::SynthesizerControl& synth) const {
    if (lesson_playing()) {
        synth.start_metronome(_practice_clock->position(), practiceActive());
    }
}

QString MetronomeBridge::standalone_status() const {
    return QStringLiteral("Metronome playing at %1 BPM").arg(_metronome_tempo);
}

bool MetronomeBridge::metronomeStandalone() const {
    const auto* synth = _synth_control();
    return _metronome_active && synth != nullptr && synth->standalone_clicks();
}

MetronomeBridge::MetronomeBridge(BridgeServices services, QObject* parent)
    : SettingsBridge(std::move(services), parent) {
    connect(this, &CoreBridge::practiceTransportChanged, this, &MetronomeBridge::_announce_standalone_change);
}

void MetronomeBridge::_announce_metronome() {
    // Noted before the signal goes out, so that a transport change set off by a listener compares
    // with the state just announced.
    _metronome_standalone_seen = metronomeStandalone();
    emit metronomeChanged();
}

void MetronomeBridge::_announce_standalone_change() {
    if (metronomeStandalone() != _metronome_standalone_seen) {
        _announce_metronome();
    }
}

void MetronomeBridge::toggleMetronome() {
    guarded("Could not switch the metronome", [&] {
        auto* synth = _synth_control();
        if (synth == nullptr) {
            set_status(NO_AUDIO_RUNTIME);
            return;
        }
        // Flipped only once a synthesizer is found: a toggle without one leaves the flag as it
        // was.
        _metronome_active = !_metronome_active;
        // The lesson's setup goes in before the metronome is enabled, so the first click already
        // fits it.
        if (_lesson) {
            synth->configure_metronome(*_lesson);
        }
        synth->set_metronome_enabled(_metronome_active);
        if (_metronome_active) {
            follow_the_lesson(*synth);
        }
        _status = _metronome_active ? METRONOME_ENABLED : QStringLiteral("Metronome disabled");
        _announce_metronome();
        emit statusChanged();
    });
}

void MetronomeBridge::setMetronomeTempo(int tempo) {
    guarded("Could not set the metronome tempo", [&] {
        // Limited before the comparison: 300 becomes 240, and a second call with 300 then changes
        // and announces nothing.
        const int limited = std::clamp(tempo, MINIMUM_TEMPO, MAXIMUM_TEMPO);
        if (limited == _metronome_tempo) {
            return;
        }
        _metronome_tempo = limited;
        // Only the clicks on their own follow this tempo: the lesson's keep the score's.
        if (metronomeStandalone()) {
            // metronomeStandalone() has just found the synthesizer, so the pointer needs no check
            // of its own.
            _synth_control()->start_standalone_clicks(_metronome_tempo);
            set_status(standalone_status());
        }
        _announce_metronome();
    });
}

void MetronomeBridge::toggleStandaloneMetronome() {
    guarded("Could not switch the metronome", [&] {
        auto* synth = _synth_control();
        if (synth == nullptr) {
            set_status(NO_AUDIO_RUNTIME);
            return;
        }
        _metronome_active = !_metronome_active;
        synth->set_metronome_enabled(_metronome_active);
        if (_metronome_active && lesson_playing()) {
            // Clicks on their own would fall off the beats of the lesson playing: its own clicks start.
            follow_the_lesson(*synth);
            _status = METRONOME_ENABLED;
        } else if (_metronome_active) {
            // A round's count-in keeps the metronome: the round's clicks follow it.
            if (!counting_in()) {
                synth->start_standalone_clicks(_metronome_tempo);
            }
            _status = standalone_status();
        } else {
            stop_clicks(*synth);
            _status = QStringLiteral("Metronome stopped");
        }
        _announce_metronome();
        emit statusChanged();
    });
}

void MetronomeBridge::stopStandaloneMetronome() {
    guarded("Could not stop the metronome", [&] {
        auto* synth = _synth_control();
        // The flag is cleared even without a synthesizer, and the synthesizer is switched off even
        // when the flag was already down. Only a metronome that was on is announced, so stopping
        // twice is quiet the second time.
        const bool was_active = std::exchange(_metronome_active, false);
        if (synth != nullptr) {
            synth->set_metronome_enabled(false);
            stop_clicks(*synth);
        }
        if (was_active) {
            _status = QStringLiteral("Metronome stopped");
            _announce_metronome();
            emit statusChanged();
        }
    });
}

}  // namespace cantaro::qt
