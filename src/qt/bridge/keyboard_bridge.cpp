/*
 * Lays the piano keys out by counting white keys, tracks which pitches sound, and passes on-screen
 * notes and sound settings on to the synthesizer or coordinator. The learner's pitches and the
 * playback's are kept in two sets, which _refresh_active_pitches merges into the list the view
 * lights; code that changes either set has to call it afterwards. With a synthesizer present,
 * virtual notes go to it and the sets are not touched here; without one, set_user_key updates them
 * directly. Instrument indexes are positions in listed_presets, so the list shown and the choice
 * made must both come from it.
 */
#include "qt/bridge/keyboard_bridge.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "app/coordinator.hpp"
#include "audio/synthesizer_control.hpp"

namespace cantaro::qt {

namespace {

constexpr int PITCH_CLASSES = 12;
constexpr std::array<bool, PITCH_CLASSES> WHITE_PITCH_CLASSES{true,  false, true,  false, true,  true,
                                                              false, true,  false, true,  false, true};

// The number of white keys of the keyboard below each pitch up to one past
// the highest key; lower pitches have none below them, higher ones all.
constexpr auto WHITE_KEYS_BELOW = [] {
    // Indexes run from 0 to 109; the extra last entry holds the full count of 52, which
    // white_keys_below gives for pitches past the top.
    std::array<int, KeyboardBridge::HIGHEST_KEY + 2> counts{};
    int count = 0;
    for (int pitch = 0; pitch < static_cast<int>(counts.size()); ++pitch) {
        // Stored before the pitch itself is counted, so a key never counts itself: 21 gets 0, 22
        // and 23 get 1, and 60 gets 23.
        counts[static_cast<std::size_t>(pitch)] = count;
        if (pitch >= KeyboardBridge::LOWEST_KEY && WHITE_PITCH_CLASSES[static_cast<std::size_t>(pitch % PITCH_CLASSES)]) {
            ++count;
        }
    }
    return counts;
}();

int white_keys_below(int pitch) {
    const int last = static_cast<int>(WHITE_KEYS_BELOW.size()) - 1;
    // The clamp keeps the index inside the table: a negative pitch reads entry 0, and 200 reads
    // entry 109.
    return WHITE_KEYS_BELOW[static_cast<std::size_t>(std::clamp(pitch, 0, last))];
}

// Takes a double so that half keys can be placed, such as the centre of a white key.
double key_fraction(double white_keys) {
    return white_keys / KeyboardBridge::WHITE_KEY_COUNT;
}

// Takes both the vector of lit pitches and the learner's set, and keeps their order.
QVariantList to_variant_list(const auto& pitches) {
    QVariantList list;
    for (const int pitch : pitches) {
        list.append(pitch);
    }
    return list;
}

}  // namespace

bool KeyboardBridge::_is_white_key(int pitch) {
    // The remainder of a negative number is negative in C++, so 12 is added before the second one:
    // -1 becomes 11, a valid index.
    const int pitch_class = ((pitch % PITCH_CLASSES) + PITCH_CLASSES) % PITCH_CLASSES;
    return WHITE_PITCH_CLASSES[static_cast<std::size_t>(pitch_class)];
}

double KeyboardBridge::_pitch_x_ratio(int pitch) {
    if (!_is_white_key(pitch)) {
        // The pitch is not clamped here, because clamping would turn a black pitch off the
        // keyboard into a white end key. 61 gives 24/52, and 109 gives 52/52.
        return key_fraction(white_keys_below(pitch));
    }
    // Half a key is added to reach the centre: 60 gives 23.5/52, about 0.452. A white pitch past
    // the top, such as 110, is taken as 108 and gives 51.5/52.
    return key_fraction(white_keys_below(clamp_to_keyboard(pitch)) + 0.5);
}

int KeyboardBridge::clamp_to_keyboard(int pitch) {
    return std::max(LOWEST_KEY, std::min(HIGHEST_KEY, pitch));
}

double KeyboardBridge::pitchXRatio(int pitch) const {
    // Clamping first means that a pitch off the keyboard lands on the centre of an end key: 109
    // gives 51.5/52 here, but 1.0 from _pitch_x_ratio.
    return _pitch_x_ratio(clamp_to_keyboard(pitch));
}

QVariantList KeyboardBridge::whiteKeys() const {
    QVariantList keys;
    for (int pitch = LOWEST_KEY; pitch <= HIGHEST_KEY; ++pitch) {
        if (_is_white_key(pitch)) {
            keys.append(QVariantMap{{QStringLiteral("pitch"), pitch},
                                    {QStringLiteral("x"), key_fraction(white_keys_below(pitch))},
                                    {QStringLiteral("width"), key_fraction(1.0)}});
        }
    }
    return keys;
}

QVariantList KeyboardBridge::blackKeys() const {
    QVariantList keys;
    for (int pitch = LOWEST_KEY; pitch <= HIGHEST_KEY; ++pitch) {
        if (!_is_white_key(pitch)) {
            // For a black key x is the boundary between its white neighbours, and no width is
            // given, so the view has to size the key around it.
            keys.append(
                QVariantMap{{QStringLiteral("pitch"), pitch}, {QStringLiteral("x"), key_fraction(white_keys_below(pitch))}});
        }
    }
    return keys;
}

QVariantList KeyboardBridge::activePitches() const {
    return to_variant_list(_active_pitches);
}

QVariantList KeyboardBridge::userActivePitches() const {
    return to_variant_list(_user_sounding_pitches);
}

QVariantList KeyboardBridge::playbackKeyNotes() const {
    if (!_lesson || !_practice_clock) {
        return {};
    }
    // Keyed by pitch, so each key is listed once, in ascending order; if two active notes share a
    // pitch, the later one decides the hand.
    std::map<int, QString> hands;
    for (const auto& note : _timeline->active_notes(_transport_position)) {
        if (note.hand && !note.hand->empty()) {
            hands[note.pitch] = QString::fromStdString(*note.hand);
        } else {
            // A note without a hand goes by pitch: 59 is the left hand's and 60 the right's.
            hands[note.pitch] = note.pitch < HAND_SPLIT_PITCH ? QStringLiteral("left") : QStringLiteral("right");
        }
    }
    QVariantList entries;
    for (const auto& [pitch, hand] : hands) {
        entries.append(QVariantMap{{QStringLiteral("pitch"), pitch}, {QStringLiteral("hand"), hand}});
    }
    return entries;
}

void KeyboardBridge::_refresh_active_pitches() {
    std::set<int> lit = _user_sounding_pitches;
    // During practice the playback's pitches are left out, so only keys the learner holds are lit.
    if (!practiceActive()) {
        lit.insert(_playback_sounding_pitches.begin(), _playback_sounding_pitches.end());
    }
    std::vector<int> pitches(lit.begin(), lit.end());
    // Both lists come sorted and without duplicates from a set, so they differ only when the lit
    // keys do, and repeated refreshes send no signal.
    if (pitches != _active_pitches) {
        _active_pitches = std::move(pitches);
        emit activeNotesChanged();
    }
}

void KeyboardBridge::_clear_sounding_pitches() {
    // Read before the sets are cleared, since afterwards nothing would tell whether the learner's
    // keys had changed.
    const bool user_keys_held = !_user_sounding_pitches.empty();
    _user_sounding_pitches.clear();
    _playback_sounding_pitches.clear();
    if (user_keys_held) {
        emit userNotesChanged();
    }
    _refresh_active_pitches();
}

bool KeyboardBridge::set_user_key(int pitch, bool down) {
    // Inserting a key already down or erasing one already up changes nothing, so a repeated event
    // sends no userNotesChanged.
    const bool changed = down ? _user_sounding_pitches.insert(pitch).second : _user_sounding_pitches.erase(pitch) != 0;
    if (changed) {
        emit userNotesChanged();
    }
    _refresh_active_pitches();
    return changed;
}

void KeyboardBridge::virtualNoteOn(int pitch, int velocity) {
    guarded("Could not play the note", [&] {
        const int key = clamp_to_keyboard(pitch);
        if (auto* synth = _synth_control()) {
            synth->play_virtual_note(key, std::clamp(velocity, 0, MAXIMUM_VELOCITY));
            return;
        }
        set_user_key(key, true);
        // Sent for each press, even of a key already down, because the result of set_user_key is
        // not consulted.
        emit noteTriggered(key);
    });
}

void KeyboardBridge::virtualNoteOff(int pitch) {
    guarded("Could not release the note", [&] {
        // Clamped as in virtualNoteOn, so a release finds the key its press used: 110 is pressed
        // and released as 108.
        const int key = clamp_to_keyboard(pitch);
        if (auto* synth = _synth_control()) {
            synth->release_virtual_note(key);
            return;
        }
        set_user_key(key, false);
    });
}

double KeyboardBridge::masterVolume() const {
    const auto* synth = _synth_control();
    return synth == nullptr ? 1.0 : synth->master_volume();
}

bool KeyboardBridge::splitEnabled() const {
    const auto* synth = _synth_control();
    return synth != nullptr && synth->mode() == "split";
}

int KeyboardBridge::splitPoint() const {
    const auto* synth = _synth_control();
    return synth == nullptr ? DEFAULT_SPLIT_POINT : synth->split_point();
}

// The pointers refer to presets this list does not own, so callers use them at once and keep none.
std::vector<const audio::Preset*> KeyboardBridge::listed_presets() const {
    const auto* synth = _synth_control();
    if (synth == nullptr) {
        return {};
    }
    std::vector<const audio::Preset*> listed;
    for (const auto& preset : synth->preset_manager().presets()) {
        listed.push_back(&preset);
    }
    std::stable_sort(listed.begin(), listed.end(), [](const audio::Preset* left, const audio::Preset* right) {
        const int names = QString::fromStdString(left->name).compare(QString::fromStdString(right->name),
                                                                     Qt::CaseInsensitive);
        // Names that differ only in case count as equal, and bank and program then decide: bank 0,
        // program 5 comes before bank 1, program 0.
        return names != 0 ? names < 0 : std::pair(left->bank, left->preset) < std::pair(right->bank, right->preset);
    });
    return listed;
}

QVariantList KeyboardBridge::instrumentChoices() const {
    QVariantList choices;
    for (const auto* preset : listed_presets()) {
        choices.append(QVariantMap{{QStringLiteral("name"), QString::fromStdString(preset->name)},
                                   {QStringLiteral("bank"), preset->bank},
                                   {QStringLiteral("preset"), preset->preset}});
    }
    return choices;
}

int KeyboardBridge::_instrument_index(const QString& hand) const {
    const auto* synth = _synth_control();
    if (synth == nullptr) {
        return -1;
    }
    const auto selected = hand == QStringLiteral("left") ? synth->left_preset() : synth->right_preset();
    const auto listed = listed_presets();
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const audio::Preset* preset) {
        // Compared by selection rather than by address; a selected preset that is not listed gives
        // -1, as does missing sound.
        return audio::PresetSelection::of(*preset) == selected;
    });
    return found == listed.end() ? -1 : static_cast<int>(found - listed.begin());
}

void KeyboardBridge::setMasterVolume(double volume) {
    guarded("Could not set volume", [&] {
        // NaN fails both comparisons and so becomes 1.0.
        const double below_one = volume < 1.0 ? volume : 1.0;
        const double limited = below_one > 0.0 ? below_one : 0.0;
        if (_coordinator == nullptr) {
            set_status(QStringLiteral("Volume cannot be changed while sound is off"));
            return;
        }
        try {
            _coordinator->set_master_volume(limited);
        } catch (const PersistenceError& failure) {
            set_status(unsaved_setting_text(failure));  // the volume is heard all the same
        } catch (...) {
            log_exception("Could not set volume");
            set_status(QStringLiteral("Could not set volume: ") + failure_text(std::current_exception()));
            return;
        }
        // Also reached when only saving failed, since the new volume is in effect; the other
        // failures return earlier and announce no change.
        emit settingsChanged();
    });
}

void KeyboardBridge::setSplitEnabled(bool enabled) {
    guarded("Could not change the keyboard split", [&] {
        if (auto* synth = _synth_control()) {
            synth->set_mode(enabled ? "split" : "full");
            _status = enabled ? QStringLiteral("Split keyboard enabled") : QStringLiteral("Full keyboard enabled");
            emit settingsChanged();
        } else {
            _status = QStringLiteral("The keyboard split cannot be changed while sound is off");
        }
        emit statusChanged();
    });
}

void KeyboardBridge::setSplitPoint(int pitch) {
    guarded("Could not set the split point", [&] {
        if (auto* synth = _synth_control()) {
            synth->set_split_point(clamp_to_keyboard(pitch));
            // Read back from the synthesizer, so the status names the split point in force and not
            // the one asked for.
            _status = QStringLiteral("Split point set to MIDI note ") + QString::number(synth->split_point());
            emit settingsChanged();
        } else {
            _status = QStringLiteral("The keyboard split cannot be changed while sound is off");
        }
        emit statusChanged();
    });
}

void KeyboardBridge::setInstrument(const QString& hand, int index) {
    guarded("Could not select the instrument", [&] {
        auto* synth = _synth_control();
        if (synth == nullptr) {
            set_status(QStringLiteral("Instruments cannot be chosen while sound is off"));
            return;
        }
        const auto listed = listed_presets();
        // The index comes from the view and the list is built anew here, so it is checked against
        // the current size before use.
        if (index < 0 || index >= static_cast<int>(listed.size())) {
            set_status(QStringLiteral("Choose an instrument from the list"));
            return;
        }
        const auto& preset = *listed[static_cast<std::size_t>(index)];
        // Who plays it: in full mode the left hand's instrument is the whole keyboard's.
        QString player = QStringLiteral("Right hand");
        if (hand == QStringLiteral("right")) {
            synth->set_right_preset(preset);
        } else {
            synth->set_left_preset(preset);
            const bool full = synth->mode() == "full";
            if (full) {
                // Called only in full mode, where the left preset has to reach the whole keyboard.
                synth->update_presets();
            }
            player = full ? QStringLiteral("Both hands") : QStringLiteral("Left hand");
        }
        _status = player + QStringLiteral(": ") + QString::fromStdString(preset.name);
        emit settingsChanged();
        emit statusChanged();
    });
}

}  // namespace cantaro::qt
