/*
 * Shows the learner's settings and changes them through the coordinator. The getters read
 * shown_profile(), which falls back to defaults, so they work without a runtime. The setters run
 * inside guarded(), refuse with a status text when there is no coordinator, and otherwise change
 * the setting first. Only then do they update _status and emit settingsChanged and statusChanged,
 * so that the view rereads values already in place.
 */
#include "qt/bridge/settings_bridge.hpp"

#include <QCursor>
#include <QGuiApplication>

#include <functional>

#include "app/coordinator.hpp"
#include "foundation/app_logging.hpp"
#include "qt/bridge/catalog_text.hpp"

namespace cantaro::qt {

namespace {

// A stored value and the name a list shows for it.
QVariantMap choice(std::string_view value) {
    const auto text = text_of(value);
    return {{QStringLiteral("value"), text}, {QStringLiteral("name"), title_case(text)}};
}

// The choices for these entries' stored values, in their order.
template <typename Entries, typename StoredValue = std::identity>
QVariantList choices(const Entries& entries, StoredValue stored_value = {}) {
    QVariantList list;
    for (const auto& entry : entries) {
        list.append(choice(stored_value(entry)));
    }
    return list;
}

// A new learner profile: what the view shows without the runtime.
const std::shared_ptr<const LearnerProfile>& default_profile() {
    // Built on first use and shared from then on; being const, no reader can alter the defaults
    // for another.
    static const auto profile = std::make_shared<const LearnerProfile>();
    return profile;
}

}  // namespace

audio::SynthesizerControl* SettingsBridge::_synth_control() const {
    return _coordinator != nullptr ? &_coordinator->synth_control() : nullptr;
}

std::shared_ptr<const LearnerProfile> SettingsBridge::_profile() const {
    return _coordinator != nullptr ? _coordinator->profile() : nullptr;
}

std::shared_ptr<const LearnerProfile> SettingsBridge::shown_profile() const {
    // Covers both a missing coordinator and a coordinator that returns no profile. The result is
    // never null, which is why the getters dereference it unchecked.
    auto profile = _profile();
    return profile ? profile : default_profile();
}

bool SettingsBridge::leftSustainEnabled() const {
    return shown_profile()->left_sustain_enabled;
}

bool SettingsBridge::rightSustainEnabled() const {
    return shown_profile()->right_sustain_enabled;
}

bool SettingsBridge::touchscreenMode() const {
    return shown_profile()->touchscreen_mode;
}

QString SettingsBridge::profileDisplayName() const {
    return QString::fromStdString(shown_profile()->display_name);
}

QString SettingsBridge::profileLevel() const {
    return text_of(to_string(shown_profile()->level));
}

int SettingsBridge::profileDailyMinutes() const {
    return shown_profile()->daily_practice_minutes;
}

QString SettingsBridge::profileFeedbackStyle() const {
    return QString::fromStdString(shown_profile()->feedback_style);
}

QVariantList SettingsBridge::profileLevelChoices() const {
    // Built once, in keeping with the CONSTANT property. Each entry is a pair whose second member
    // is the stored text.
    static const QVariantList levels = choices(LEARNER_LEVEL_NAMES, [](const auto& level) { return level.second; });
    return levels;
}

QVariantList SettingsBridge::profileFeedbackStyleChoices() const {
    static const QVariantList styles = choices(FEEDBACK_STYLES);
    return styles;
}

void SettingsBridge::_apply_touchscreen_cursor(bool enabled) {
    // Qt stacks override cursors, so each set needs exactly one restore. The flag keeps them
    // paired: two calls with true push one blank cursor, and a call with false while none is
    // pushed does nothing.
    if (enabled && !_cursor_hidden) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        _cursor_hidden = true;
    } else if (!enabled && _cursor_hidden) {
        QGuiApplication::restoreOverrideCursor();
        _cursor_hidden = false;
    }
}

bool SettingsBridge::setTouchscreenMode(bool enabled) {
    return guarded("Could not change touchscreen mode", false, [&] {
        if (_coordinator == nullptr) {
            set_status(QStringLiteral("Touchscreen mode cannot be changed while sound and MIDI are off"));
            return false;
        }
        // The touchscreen is looked for only when turning the mode on, so the mode can still be
        // turned off after the device has gone.
        if (enabled) {
            _touchscreen_available = _touchscreen_is_available();
            if (!_touchscreen_available) {
                _status = QStringLiteral("Touchscreen mode is unavailable because no touchscreen was detected");
                // Emitted although the mode stays as it was, because touchscreenAvailable shares
                // this signal and may just have changed.
                emit settingsChanged();
                emit statusChanged();
                return false;
            }
        }
        // Asking for the mode already in force counts as success, with no write and no new status
        // text.
        if (_coordinator->profile()->touchscreen_mode == enabled) {
            return true;
        }
        // Saving comes before the cursor change, so a failed save leaves the pointer as it was.
        // save_touchscreen_mode() has already shown the reason by then.
        if (!save_touchscreen_mode(enabled)) {
            return false;
        }
        _apply_touchscreen_cursor(enabled);
        _status = enabled ? QStringLiteral("Touchscreen mode enabled") : QStringLiteral("Touchscreen mode disabled");
        emit settingsChanged();
        emit statusChanged();
        return true;
    });
}

bool SettingsBridge::save_touchscreen_mode(bool enabled) {
    // The change is made on a copy, so the previous profile stays intact for putting back if the
    // save throws.
    const auto previous = _coordinator->profile();
    auto changed = *previous;
    changed.touchscreen_mode = enabled;
    try {
        _coordinator->save_profile(changed);
        return true;
    } catch (...) {
        const auto failure = std::current_exception();
        log_exception("Could not save touchscreen mode");
        // This second save may fail as the first did. Its exception is swallowed so that the
        // status line gives the reason of the first failure.
        try {
            _coordinator->save_profile(*previous);
        } catch (...) {
            // The previous profile is back in memory; its file was not changed.
        }
        set_status(QStringLiteral("Could not save touchscreen mode: ") + failure_text(failure));
        return false;
    }
}

bool SettingsBridge::saveProfile(const QString& display_name, const QString& level, int daily_minutes,
                                 const QString& feedback_style) {
    return guarded("Could not save profile", false, [&] {
        if (_coordinator == nullptr) {
            set_status(QStringLiteral("Settings cannot be changed while sound and MIDI are off"));
            return false;
        }
        // Caught here rather than left to guarded(), so that the status shows the failure's own
        // text and no settingsChanged is emitted for a profile that was not updated.
        try {
            _coordinator->update_profile(display_name.toStdString(), level.toStdString(), daily_minutes,
                                         feedback_style.toStdString());
        } catch (...) {
            log_exception("Could not save learner profile");
            set_status(QStringLiteral("Could not save profile: ") + failure_text(std::current_exception()));
            return false;
        }
        _status = QString::fromStdString(_coordinator->state().status_message());
        emit settingsChanged();
        emit statusChanged();
        return true;
    });
}

void SettingsBridge::setSustainEnabled(const QString& hand, bool enabled) {
    guarded("Could not update sustain", [&] {
        if (_coordinator == nullptr) {
            set_status(QStringLiteral("Sustain cannot be changed while sound is off"));
            return;
        }
        try {
            _coordinator->set_sustain_enabled(hand.toStdString(), enabled);
            _status = QString::fromStdString(_coordinator->state().status_message());
        } catch (const PersistenceError& failure) {
            // Unlike the catch below, this one does not return: the new sustain is in force, so
            // both signals must still go out while the status says it was not stored.
            _status = unsaved_setting_text(failure);  // the sustain is heard all the same
        } catch (...) {
            log_exception("Could not update {}-hand sustain", hand.toStdString());
            set_status(QStringLiteral("Could not update sustain: ") + failure_text(std::current_exception()));
            return;
        }
        emit settingsChanged();
        emit statusChanged();
    });
}

}  // namespace cantaro::qt
