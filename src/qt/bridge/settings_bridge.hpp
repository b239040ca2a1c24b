#pragma once

#include <functional>

#include "foundation/profile.hpp"
#include "qt/bridge/catalog_bridge.hpp"

namespace cantaro::qt {

// The account panel (password, registration and QR-code sign-in, sign-out)
// and the learner's settings (profile, sustain per hand, touchscreen mode).
// Every change goes through the coordinator; without one the properties show
// a new profile's defaults and the slots only explain what is missing.
class SettingsBridge : public CatalogBridge {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY authenticationChanged)
    Q_PROPERTY(bool authenticationInProgress READ authenticationInProgress NOTIFY authenticationChanged)
    Q_PROPERTY(QString authenticationMessage READ authenticationMessage NOTIFY authenticationChanged)
    Q_PROPERTY(bool authenticationError READ authenticationError NOTIFY authenticationChanged)
    Q_PROPERTY(bool deviceAuthenticationVisible READ deviceAuthenticationVisible NOTIFY authenticationChanged)
    Q_PROPERTY(QString deviceAuthenticationCode READ deviceAuthenticationCode NOTIFY authenticationChanged)
    Q_PROPERTY(QString deviceAuthenticationQrUrl READ deviceAuthenticationQrUrl NOTIFY authenticationChanged)
    Q_PROPERTY(QString deviceAuthenticationUrl READ deviceAuthenticationUrl NOTIFY authenticationChanged)
    Q_PROPERTY(bool leftSustainEnabled READ leftSustainEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool rightSustainEnabled READ rightSustainEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool profileAvailable READ profileAvailable CONSTANT)
    Q_PROPERTY(bool touchscreenMode READ touchscreenMode NOTIFY settingsChanged)
    Q_PROPERTY(bool touchscreenAvailable READ touchscreenAvailable NOTIFY settingsChanged)
    Q_PROPERTY(QString profileDisplayName READ profileDisplayName NOTIFY settingsChanged)
    Q_PROPERTY(QString profileLevel READ profileLevel NOTIFY settingsChanged)
    Q_PROPERTY(int profileDailyMinutes READ profileDailyMinutes NOTIFY settingsChanged)
    Q_PROPERTY(QString profileFeedbackStyle READ profileFeedbackStyle NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList profileLevelChoices READ profileLevelChoices CONSTANT)
    Q_PROPERTY(QVariantList profileFeedbackStyleChoices READ profileFeedbackStyleChoices CONSTANT)

public:
    bool signedIn() const { return _signed_in; }
    bool authenticationInProgress() const { return _authentication_in_progress; }
    QString authenticationMessage() const { return _authentication_message; }
    bool authenticationError() const { return _authentication_error; }
    bool deviceAuthenticationVisible() const { return _device_authentication_visible; }
    QString deviceAuthenticationCode() const { return _device_authentication_code; }
    QString deviceAuthenticationQrUrl() const { return _device_authentication_qr_url; }
    QString deviceAuthenticationUrl() const { return _device_authentication_url; }
    bool leftSustainEnabled() const;
    bool rightSustainEnabled() const;
    bool profileAvailable() const { return _coordinator != nullptr; }
    bool touchscreenMode() const;
    bool touchscreenAvailable() const { return _touchscreen_available; }
    QString profileDisplayName() const;
    QString profileLevel() const;
    int profileDailyMinutes() const;
    QString profileFeedbackStyle() const;
    // The values a level and a coaching style may take, as the lists show
    // them: each a map of "value" (what the profile stores) and "name" (the
    // value in title case).
    QVariantList profileLevelChoices() const;
    QVariantList profileFeedbackStyleChoices() const;

public slots:
    bool startDeviceAuthentication();
    void cancelDeviceAuthentication();
    // Ends the sign-in under way, of any kind: the view is free again at once,
    // and whatever the abandoned attempt still delivers is dropped.
    void cancelAuthentication();
    bool login(const QString& email, const QString& password);
    // The account registration; "register" is a C++ keyword.
    bool registerAccount(const QString& email, const QString& password, const QString& display_name);
    void logout();
    bool setTouchscreenMode(bool enabled);
    bool saveProfile(const QString& display_name, const QString& level, int daily_minutes,
                     const QString& feedback_style);
    void setSustainEnabled(const QString& hand, bool enabled);

public:
    void _apply_authentication_result(const QVariant& result) override;
    void _apply_device_authentication_update(const QVariant& update) override;

protected:
    using CatalogBridge::CatalogBridge;

    // The one way the layers reach the synthesizer; none without the runtime.
    audio::SynthesizerControl* _synth_control() const;
    // The coordinator's learner profile; none without the runtime.
    std::shared_ptr<const LearnerProfile> _profile() const;
    void _apply_touchscreen_cursor(bool enabled) override;

    // Starts an account worker named after `operation` ("login",
    // "registration") that runs `action`; false when one is already running.
    bool _start_authentication(const QString& operation, std::function<void()> action);
    void _refresh_signed_in() override;

private:
    // Shows `progress` for the account action `operation` starting now;
    // returns the new attempt, whose results are the ones applied.
    std::uint64_t begin_authentication(const QString& operation, const QString& progress);
    // The device sign-in worker: asks for a session, then polls until the
    // learner approves it, it expires, a poll fails or `cancel` is set.
    void authenticate_device(std::uint64_t attempt, const audio::EventFlag& cancel);
    void apply_logout(const std::exception_ptr& failure);
    // The GUI-thread end of the latest look at the stored sign-in.
    void apply_signed_in_look(bool signed_in);
    // The coordinator's profile, or a new profile's defaults without one.
    std::shared_ptr<const LearnerProfile> shown_profile() const;
    // Writes the profile with touchscreen mode changed; on failure the
    // previous profile is put back and the reason shown.
    bool save_touchscreen_mode(bool enabled);
    // Ends the current sign-in attempt: results of its workers are dropped.
    void abandon_authentication_attempt();
};

}  // namespace cantaro::qt
