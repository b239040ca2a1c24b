#include "qt/bridge/settings_bridge.hpp"

#include <QCursor>
#include <QGuiApplication>

#include "app/coordinator.hpp"
#include "foundation/app_logging.hpp"

namespace cantaro::qt {

namespace {

const QString NO_RUNTIME_AUTHENTICATION = QStringLiteral("Authentication requires the application runtime.");
const QString DEFAULT_AUTHENTICATION_FAILURE = QStringLiteral("Authentication failed. Please try again.");
const QString DEFAULT_DEVICE_FAILURE = QStringLiteral("Device sign-in failed");
const QString HTTPS_SCHEME = QStringLiteral("https://");

// A new learner profile: what the view shows without the runtime.
const std::shared_ptr<const LearnerProfile>& default_profile() {
    static const auto profile = std::make_shared<const LearnerProfile>();
    return profile;
}

// An address the view may open: only https ones are shown.
QString https_only(const QVariant& address) {
    const auto text = address.toString();
    return text.startsWith(HTTPS_SCHEME, Qt::CaseInsensitive) ? text : QString();
}

QString optional_text(const QVariant& value) {
    return value.isValid() && !value.isNull() ? value.toString() : QStringLiteral("none");
}

}  // namespace

audio::SynthesizerControl* SettingsBridge::_synth_control() const {
    return _coordinator != nullptr ? &_coordinator->synth_control() : nullptr;
}

std::shared_ptr<const LearnerProfile> SettingsBridge::_profile() const {
    return _coordinator != nullptr ? _coordinator->profile() : nullptr;
}

std::shared_ptr<const LearnerProfile> SettingsBridge::shown_profile() const {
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
    const auto level = to_string(shown_profile()->level);
    return QString::fromUtf8(level.data(), static_cast<qsizetype>(level.size()));
}

int SettingsBridge::profileDailyMinutes() const {
    return shown_profile()->daily_practice_minutes;
}

QString SettingsBridge::profileFeedbackStyle() const {
    return QString::fromStdString(shown_profile()->feedback_style);
}

void SettingsBridge::_apply_touchscreen_cursor(bool enabled) {
    if (enabled && !_cursor_hidden) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        _cursor_hidden = true;
    } else if (!enabled && _cursor_hidden) {
        QGuiApplication::restoreOverrideCursor();
        _cursor_hidden = false;
    }
}

void SettingsBridge::abandon_authentication_attempt() {
    ++_authentication_attempt;
}

bool SettingsBridge::_start_authentication(const QString& operation, std::function<void(std::stop_token)> action) {
    if (_authentication_in_progress) {
        return false;
    }
    if (_coordinator == nullptr) {
        _authentication_message = NO_RUNTIME_AUTHENTICATION;
        _authentication_error = true;
        emit authenticationChanged();
        return false;
    }
    Q_UNUSED(operation)
    Q_UNUSED(action)
    return false;
}

bool SettingsBridge::login(const QString& email, const QString& password) {
    return guarded("Could not sign in", false, [&] {
        Q_UNUSED(email)
        Q_UNUSED(password)
        return _start_authentication(QStringLiteral("login"), {});
    });
}

bool SettingsBridge::registerAccount(const QString& email, const QString& password, const QString& display_name) {
    return guarded("Could not create the account", false, [&] {
        Q_UNUSED(email)
        Q_UNUSED(password)
        Q_UNUSED(display_name)
        return _start_authentication(QStringLiteral("registration"), {});
    });
}

void SettingsBridge::_apply_authentication_result(const QVariant& result) {
    guarded("Could not apply the sign-in result", [&] {
        const auto map = result.toMap();
        if (map.value(QStringLiteral("attempt")).toULongLong() != _authentication_attempt) {
            return;
        }
        const auto operation = map.value(QStringLiteral("operation")).toString();
        const bool login = operation == QStringLiteral("login");
        const auto error = map.value(QStringLiteral("error")).toMap();
        _authentication_in_progress = false;
        if (error.isEmpty()) {
            _authentication_error = false;
            _authentication_message = login ? QStringLiteral("Signed in \u00B7 AI coaching enabled")
                                            : QStringLiteral("Account created \u00B7 AI coaching enabled");
            _status = login ? QStringLiteral("Signed in to Cantaro") : QStringLiteral("Account created and signed in");
            LOGGER->info("Authentication {} completed", operation.toStdString());
        } else {
            const auto message = error.value(QStringLiteral("message")).toString();
            _authentication_error = true;
            _authentication_message = message.isEmpty() ? DEFAULT_AUTHENTICATION_FAILURE : message;
            _status = _authentication_message;
            LOGGER->warn("Authentication {} failed error_type={} status={} code={} request_id={}\n{}",
                            operation.toStdString(), error.value(QStringLiteral("kind")).toString().toStdString(),
                            optional_text(error.value(QStringLiteral("status"))).toStdString(),
                            optional_text(error.value(QStringLiteral("code"))).toStdString(),
                            optional_text(error.value(QStringLiteral("request_id"))).toStdString(),
                            error.value(QStringLiteral("details")).toString().toStdString());
        }
        emit authenticationChanged();
        emit statusChanged();
    });
}

void SettingsBridge::logout() {
    guarded("Could not sign out", [&] {
        cancelDeviceAuthentication();
        if (_coordinator == nullptr) {
            return;
        }
    });
}

bool SettingsBridge::startDeviceAuthentication() {
    return guarded("Could not start the QR sign-in", false, [&] {
        if (_coordinator == nullptr || _authentication_in_progress) {
            set_status(QStringLiteral("QR sign-in is unavailable right now"));
            return false;
        }
        return false;
    });
}

void SettingsBridge::cancelDeviceAuthentication() {
    guarded("Could not cancel the QR sign-in", [&] {
        _device_authentication_cancel->set();
        abandon_authentication_attempt();
        _authentication_in_progress = false;
        _device_authentication_visible = false;
        _device_authentication_code.clear();
        _device_authentication_qr_url.clear();
        _device_authentication_url.clear();
        _authentication_message.clear();
        emit authenticationChanged();
    });
}

void SettingsBridge::_apply_device_authentication_update(const QVariant& update) {
    guarded("Could not apply the QR sign-in", [&] {
        const auto map = update.toMap();
        if (map.value(QStringLiteral("attempt")).toULongLong() != _authentication_attempt) {
            return;
        }
        const auto phase = map.value(QStringLiteral("phase")).toString();
        if (phase == QStringLiteral("started")) {
            const auto session = map.value(QStringLiteral("session")).toMap();
            _device_authentication_visible = true;
            _device_authentication_code = session.value(QStringLiteral("userCode")).toString();
            _device_authentication_qr_url = https_only(session.value(QStringLiteral("qrCodeUrl")));
            _device_authentication_url = https_only(session.value(QStringLiteral("verificationUri")));
            _authentication_message = QStringLiteral("Waiting for approval on your phone\u2026");
        } else if (phase == QStringLiteral("approved")) {
            _authentication_in_progress = false;
            _device_authentication_visible = false;
            _authentication_message = QStringLiteral("Signed in \u00B7 device connected");
            _status = QStringLiteral("Signed in to Cantaro");
        } else {
            const auto message = map.value(QStringLiteral("error")).toMap().value(QStringLiteral("message")).toString();
            _authentication_in_progress = false;
            _authentication_error = true;
            _authentication_message = message.isEmpty() ? DEFAULT_DEVICE_FAILURE : message;
            _status = _authentication_message;
        }
        emit authenticationChanged();
        emit statusChanged();
    });
}

bool SettingsBridge::setTouchscreenMode(bool enabled) {
    return guarded("Could not change touchscreen mode", false, [&] {
        if (_coordinator == nullptr) {
            set_status(QStringLiteral("Touchscreen mode requires the application runtime"));
            return false;
        }
        if (enabled) {
            _touchscreen_available = _touchscreen_is_available();
            if (!_touchscreen_available) {
                _status = QStringLiteral("Touchscreen mode is unavailable because no touchscreen was detected");
                emit settingsChanged();
                emit statusChanged();
                return false;
            }
        }
        if (_coordinator->profile()->touchscreen_mode == enabled) {
            return true;
        }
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
    const auto previous = _coordinator->profile();
    auto changed = *previous;
    changed.touchscreen_mode = enabled;
    try {
        _coordinator->save_profile(changed);
        return true;
    } catch (...) {
        const auto failure = std::current_exception();
        log_exception("Could not save touchscreen mode");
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
            set_status(QStringLiteral("Profile settings require the full runtime"));
            return false;
        }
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
            set_status(QStringLiteral("Sustain settings require the audio runtime"));
            return;
        }
        try {
            _coordinator->set_sustain_enabled(hand.toStdString(), enabled);
        } catch (...) {
            log_exception("Could not update {}-hand sustain", hand.toStdString());
            set_status(QStringLiteral("Could not update sustain: ") + failure_text(std::current_exception()));
            return;
        }
        _status = QString::fromStdString(_coordinator->state().status_message());
        emit settingsChanged();
        emit statusChanged();
    });
}

}  // namespace cantaro::qt
