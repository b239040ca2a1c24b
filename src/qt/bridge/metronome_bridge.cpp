#include "qt/bridge/metronome_bridge.hpp"

#include <algorithm>
#include <mutex>

#include "app/coordinator.hpp"
#include "audio/synthesizer_control.hpp"

namespace cantaro::qt {

namespace {

const QString NO_AUDIO_RUNTIME = QStringLiteral("The metronome cannot click while sound is off");
const audio::TimeSignature STANDALONE_METER{4, 4};
constexpr double STANDALONE_SPEED = 1.0;
constexpr double STANDALONE_START = 0.0;

}  // namespace

void MetronomeBeatRelay::beat(bool accent) {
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

void MetronomeBridge::aim_at_standalone_grid(audio::SynthesizerControl& synth) const {
    auto& metronome = synth.metronome();
    metronome.set_tempo(_metronome_tempo, STANDALONE_METER);
    metronome.set_measure_timeline({});
    metronome.set_speed(STANDALONE_SPEED);
}

void MetronomeBridge::set_beat_notifier(audio::SynthesizerControl& synth, bool installed) {
    if (!installed) {
        synth.metronome().set_beat_callback(nullptr);
        return;
    }
    if (!_metronome_beat_relay) {
        _metronome_beat_relay = std::make_shared<MetronomeBeatRelay>(*this);
    }
    synth.metronome().set_beat_callback([relay = _metronome_beat_relay](bool accent) { relay->beat(accent); });
}

void MetronomeBridge::toggleMetronome() {
    guarded("Could not switch the metronome", [&] {
        auto* synth = _synth_control();
        if (synth == nullptr) {
            set_status(NO_AUDIO_RUNTIME);
            return;
        }
        _metronome_active = !_metronome_active;
        if (_lesson) {
            synth->configure_metronome(*_lesson);
        }
        synth->set_metronome_enabled(_metronome_active);
        if (_metronome_active && _practice_clock && _practice_clock->is_running()) {
            const double position = _practice_clock->position();
            synth->start_metronome(position, practiceActive());
        }
        _status = _metronome_active ? QStringLiteral("Metronome enabled") : QStringLiteral("Metronome disabled");
        emit metronomeChanged();
        emit statusChanged();
    });
}

void MetronomeBridge::setMetronomeTempo(int tempo) {
    guarded("Could not set the metronome tempo", [&] {
        const int limited = std::clamp(tempo, MINIMUM_TEMPO, MAXIMUM_TEMPO);
        if (limited == _metronome_tempo) {
            return;
        }
        _metronome_tempo = limited;
        if (auto* synth = _synth_control()) {
            // Re-aiming a running metronome would sound a stray click at once:
            // it is stopped first and restarts on an accent.
            const bool restart = _metronome_active && !_lesson;
            if (restart) {
                synth->stop_metronome();
            }
            aim_at_standalone_grid(*synth);
            if (restart) {
                synth->start_metronome(STANDALONE_START);
            }
        }
        emit metronomeChanged();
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
        if (_metronome_active) {
            aim_at_standalone_grid(*synth);
            set_beat_notifier(*synth, true);
            synth->set_metronome_enabled(true);
            if (!counting_in()) {
                synth->start_metronome(STANDALONE_START);
            }
            _status = QStringLiteral("Metronome playing at %1 BPM").arg(_metronome_tempo);
        } else {
            // Silenced before the re-aim, which would otherwise sound one last click.
            set_beat_notifier(*synth, false);
            synth->set_metronome_enabled(false);
            stop_clicks(*synth);
            aim_at_standalone_grid(*synth);
            _status = QStringLiteral("Metronome stopped");
        }
        emit metronomeChanged();
        emit statusChanged();
    });
}

void MetronomeBridge::stopStandaloneMetronome() {
    guarded("Could not stop the metronome", [&] {
        auto* synth = _synth_control();
        const bool was_active = std::exchange(_metronome_active, false);
        if (synth != nullptr) {
            set_beat_notifier(*synth, false);
            synth->set_metronome_enabled(false);
            stop_clicks(*synth);
        }
        if (was_active) {
            _status = QStringLiteral("Metronome stopped");
            emit metronomeChanged();
            emit statusChanged();
        }
    });
}

}  // namespace cantaro::qt
