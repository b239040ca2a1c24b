#pragma once

#include <vector>

#include "audio/preset_manager.hpp"
#include "qt/bridge/metronome_bridge.hpp"

namespace cantaro::qt {

// The on-screen keyboard: the layout of its 88 keys as fractions of its
// width, the keys that sound, notes played on it, and the sound settings of
// the live keyboard (master volume, split point, an instrument per hand).
class KeyboardBridge : public MetronomeBridge {
    Q_OBJECT
    Q_PROPERTY(double masterVolume READ masterVolume NOTIFY settingsChanged)
    Q_PROPERTY(bool splitEnabled READ splitEnabled NOTIFY settingsChanged)
    Q_PROPERTY(int splitPoint READ splitPoint NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList instrumentChoices READ instrumentChoices NOTIFY settingsChanged)
    Q_PROPERTY(int leftInstrumentIndex READ leftInstrumentIndex NOTIFY settingsChanged)
    Q_PROPERTY(int rightInstrumentIndex READ rightInstrumentIndex NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList activePitches READ activePitches NOTIFY activeNotesChanged)
    Q_PROPERTY(QVariantList userActivePitches READ userActivePitches NOTIFY userNotesChanged)
    Q_PROPERTY(QVariantList playbackKeyNotes READ playbackKeyNotes NOTIFY cursorChanged)
    Q_PROPERTY(QVariantList whiteKeys READ whiteKeys CONSTANT)
    Q_PROPERTY(QVariantList blackKeys READ blackKeys CONSTANT)

public:
    static constexpr int LOWEST_KEY = 21;
    static constexpr int HIGHEST_KEY = 108;
    static constexpr int WHITE_KEY_COUNT = 52;
    static constexpr int DEFAULT_VELOCITY = 100;
    static constexpr int MAXIMUM_VELOCITY = 127;
    // Lesson notes without a hand below this pitch are the left hand's.
    static constexpr int HAND_SPLIT_PITCH = 60;
    static constexpr int DEFAULT_SPLIT_POINT = 60;

    double masterVolume() const;
    bool splitEnabled() const;
    int splitPoint() const;
    QVariantList instrumentChoices() const;
    int leftInstrumentIndex() const { return _instrument_index(QStringLiteral("left")); }
    int rightInstrumentIndex() const { return _instrument_index(QStringLiteral("right")); }
    QVariantList activePitches() const;
    QVariantList userActivePitches() const;
    QVariantList playbackKeyNotes() const;
    QVariantList whiteKeys() const;
    QVariantList blackKeys() const;

    static bool _is_white_key(int pitch);
    // The centre of a white key, or the boundary at which a black key sits, as
    // a fraction of the keyboard's width. Pitches beyond the keyboard: a white
    // one takes the position of the nearer end key, a black one 0.0 or 1.0.
    static double _pitch_x_ratio(int pitch);

public slots:
    void setMasterVolume(double volume);
    void setSplitEnabled(bool enabled);
    void setSplitPoint(int pitch);
    void setInstrument(const QString& hand, int index);
    void virtualNoteOn(int pitch, int velocity = DEFAULT_VELOCITY);
    void virtualNoteOff(int pitch);
    double pitchXRatio(int pitch) const;

protected:
    using MetronomeBridge::MetronomeBridge;

    int _instrument_index(const QString& hand) const;
    void _refresh_active_pitches() override;
    void _clear_sounding_pitches() override;

private:
    // The instruments as the learner's list shows them and as its indexes
    // count them: by name, then by bank and program; none without sound.
    std::vector<const audio::Preset*> listed_presets() const;
    static int clamp_to_keyboard(int pitch);
    // Adds or removes a learner's key without the synthesizer; whether it changed.
    bool set_user_key(int pitch, bool down);
};

}  // namespace cantaro::qt
