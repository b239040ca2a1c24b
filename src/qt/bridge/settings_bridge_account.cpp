// The account panel of the settings layer: password sign-in, registration,
// sign-out and the sign-in by QR code.
#include <cmath>
#include <utility>

#include "app/coordinator.hpp"
#include "backend/backend_error.hpp"
#include "foundation/app_logging.hpp"
#include "qt/bridge/json_variant.hpp"
#include "qt/bridge/settings_bridge.hpp"

namespace cantaro::qt {

namespace {

const QString NO_RUNTIME_AUTHENTICATION = QStringLiteral("Signing in is not possible while sound and MIDI are off.");
const QString DEFAULT_AUTHENTICATION_FAILURE = QStringLiteral("Authentication failed. Please try again.");
// What failed leads each failure the panel shows: the password sign-in, the
// registration or the QR sign-in (whose failures would otherwise read alike).
const QString LOGIN_FAILURE = QStringLiteral("Could not sign in");
const QString REGISTRATION_FAILURE = QStringLiteral("Could not create the account");
const QString DEVICE_FAILURE = QStringLiteral("Could not sign in with a phone");
const QString DEVICE_OPERATION = QStringLiteral("device sign-in");
const QString LOGOUT_FAILURE = QStringLiteral("Could not clear the secure login credential");
const QString HTTPS_SCHEME = QStringLiteral("https://");
const QString SIGNED_IN = QStringLiteral("Signed in \u00B7 AI coaching enabled");
const QString ACCOUNT_CREATED = QStringLiteral("Account created \u00B7 AI coaching enabled");
const QString DEVICE_CONNECTED = QStringLiteral("Signed in \u00B7 device connected");
const QString SIGNED_OUT = QStringLiteral("Signed out");
// Passed as the message of a BackendError, so it reaches the panel through failure_map() behind
// the DEVICE_FAILURE prefix.
constexpr const char* EXPIRED_CODE = "This sign-in code expired. Generate a new QR code.";
constexpr const char* INVALID_DEVICE_SESSION = "Cantaro returned an invalid device sign-in response.";
constexpr double MINIMUM_POLL_INTERVAL_SECONDS = 1.0;

// A failure as the panel shows it: what failed, then the failure's own message.
QString named_failure(const QString& what_failed, const QString& message) {
    // With no message the result is a plain sentence, "Could not sign in."; with one it reads
    // "Could not sign in: " followed by the message.
    return message.isEmpty() ? what_failed + QLatin1Char('.') : what_failed + QStringLiteral(": ") + message;
}

// Whether the panel's message tells the learner that they are signed in.
bool announces_sign_in(const QString& message) {
    // Compares whole texts, so a new success message must be added here too, or it would stay on
    // the panel after the sign-in has ended.
    return message == SIGNED_IN || message == ACCOUNT_CREATED || message == DEVICE_CONNECTED;
}

// The class name of a failure, without its namespace.
QString failure_kind(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        const auto name = QString::fromStdString(exception_type_name(error));
        // For a name such as "a::b::Error" the last colon is found and "Error" remains. With no
        // colon lastIndexOf gives -1, so mid(0) keeps the whole name.
        return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// A failure as a worker hands it to the GUI thread: its kind and message,
// the backend's details when it has them, and its full description for the log.
QVariantMap failure_map(const std::exception_ptr& failure) {
    // These three keys are always present, so the map is never empty; the receiver relies on that
    // to tell a failure from a success.
    QVariantMap map{{QStringLiteral("kind"), failure_kind(failure)},
                    {QStringLiteral("message"), failure_text(failure)},
                    {QStringLiteral("details"), QString::fromStdString(describe_exception(failure))}};
    // Rethrown once more to reach the fields only a BackendError has. Any other type ends in the
    // empty catch and keeps the three general keys; an absent field adds no key and is logged as
    // "none".
    try {
        std::rethrow_exception(failure);
    } catch (const backend::BackendError& error) {
        if (error.status) {
            map.insert(QStringLiteral("status"), *error.status);
        }
        if (error.code) {
            map.insert(QStringLiteral("code"), QString::fromStdString(*error.code));
        }
        if (error.request_id) {
            map.insert(QStringLiteral("request_id"), QString::fromStdString(*error.request_id));
        }
    } catch (...) {
    }
    return map;
}

std::string logged_value(const QVariantMap& failure, const QString& key) {
    return failure.contains(key) ? failure.value(key).toString().toStdString() : std::string("none");
}

// An account action's failure, as a worker handed it over, with its kind and the backend's details.
void log_authentication_failure(const QString& operation, const QVariantMap& failure) {
    LOGGER->warn("Authentication {} failed error_type={} status={} code={} request_id={}\n{}", operation.toStdString(),
                 logged_value(failure, QStringLiteral("kind")), logged_value(failure, QStringLiteral("status")),
                 logged_value(failure, QStringLiteral("code")), logged_value(failure, QStringLiteral("request_id")),
                 failure.value(QStringLiteral("details")).toString().toStdString());
}

// An address the view may open: only https ones are shown.
QString https_only(const QVariant& address) {
    // Any other scheme, or a missing address, becomes an empty string, so the view gets nothing to
    // open. The scheme is matched without regard to case.
    const auto text = address.toString();
    return text.startsWith(HTTPS_SCHEME, Qt::CaseInsensitive) ? text : QString();
}

// A session's number of seconds ("expiresIn", "interval"): a finite number
// above zero, also written as text.
double session_seconds(const Json& session, const char* key) {
    const auto found = session.find(key);
    // Starting from NaN lets a missing key, a wrong type and unreadable text all fail the one
    // check below. " 600 " gives 600, while "10 min", "inf", 0 and -5 are refused.
    double seconds = std::nan("");
    if (found != session.end() && found->is_number()) {
        seconds = found->get<double>();
    } else if (found != session.end() && found->is_string()) {
        const auto text = QString::fromStdString(found->get<std::string>()).trimmed();
        bool ok = false;
        seconds = text.toDouble(&ok);
        seconds = ok ? seconds : std::nan("");
    }
    if (!std::isfinite(seconds) || seconds <= 0.0) {
        throw backend::BackendError(INVALID_DEVICE_SESSION);
    }
    return seconds;
}

std::string device_code(const Json& session) {
    const auto found = session.find("deviceCode");
    // An empty code is refused like a missing one, before any polling starts with it.
    if (found == session.end() || !found->is_string() || found->get<std::string>().empty()) {
        throw backend::BackendError(INVALID_DEVICE_SESSION);
    }
    return found->get<std::string>();
}

}  // namespace

void SettingsBridge::abandon_authentication_attempt() {
    // Workers keep the number they started with, so after this step from 4 to 5 a result marked 4
    // no longer matches and is dropped. It comes first so that it holds even when the coordinator
    // call below throws.
    ++_authentication_attempt;
    if (_coordinator != nullptr) {
        try {
            _coordinator->cancel_pending_sign_ins();
        } catch (...) {
            // Without a credential store nothing in flight can store a token.
            log_failure(application_logger(), spdlog::level::warn, "Could not end the sign-ins in flight",
                        std::current_exception());
        }
    }
}

bool SettingsBridge::_start_authentication(const QString& operation, std::function<void()> action) {
    // One account action at a time: a second request is refused quietly and the running one keeps
    // its message and attempt number.
    if (_authentication_in_progress) {
        return false;
    }
    if (_coordinator == nullptr) {
        _authentication_message = NO_RUNTIME_AUTHENTICATION;
        _authentication_error = true;
        emit authenticationChanged();
        return false;
    }
    // Any operation other than "login" gets the account creation text, so a further kind of action
    // would need its own branch here and in _apply_authentication_result().
    const auto attempt = begin_authentication(operation, operation == QStringLiteral("login")
                                                             ? QStringLiteral("Signing in\u2026")
                                                             : QStringLiteral("Creating your account\u2026"));
    // The action's exceptions are turned into data here, because they cannot cross to the GUI
    // thread by themselves. The result is emitted either way; without it the panel would stay in
    // progress.
    start_worker("authentication-" + operation.toStdString(), [this, operation, attempt, action](std::stop_token) {
        QVariantMap result{{QStringLiteral("operation"), operation},
                           {QStringLiteral("attempt"), QVariant::fromValue(attempt)}};
        try {
            action();
        } catch (...) {
            result.insert(QStringLiteral("error"), failure_map(std::current_exception()));
        }
        emit authenticationCompleted(result);
    });
    return true;
}

// The panel and the status line show the action's progress from its start, so
// that no earlier failure stands while it runs.
std::uint64_t SettingsBridge::begin_authentication(const QString& operation, const QString& progress) {
    _authentication_in_progress = true;
    _authentication_error = false;
    _authentication_message = progress;
    emit authenticationChanged();
    set_status(progress);
    LOGGER->info("Authentication {} started", operation.toStdString());
    // The new number makes the results of all earlier attempts stale, and the caller must hand it
    // to its worker.
    return ++_authentication_attempt;
}

bool SettingsBridge::login(const QString& email, const QString& password) {
    return guarded("Could not sign in", false, [&] {
        // The lambda owns copies of the credentials, since the worker may outlive the caller's
        // strings. Only the email is trimmed, as spaces may belong to a password. A null
        // coordinator may be captured here, but _start_authentication() refuses before the action
        // can run.
        return _start_authentication(QStringLiteral("login"),
                                     [coordinator = _coordinator, email = email.trimmed().toStdString(),
                                      password = password.toStdString()] { coordinator->login(email, password); });
    });
}

bool SettingsBridge::registerAccount(const QString& email, const QString& password, const QString& display_name) {
    return guarded("Could not create the account", false, [&] {
        const auto name = display_name.trimmed();
        return _start_authentication(
            QStringLiteral("registration"),
            [coordinator = _coordinator, email = email.trimmed().toStdString(), password = password.toStdString(),
             name = name.isEmpty() ? std::nullopt : std::optional<std::string>(name.toStdString())] {
                coordinator->register_account(email, password, name);
            });
    });
}

void SettingsBridge::_apply_authentication_result(const QVariant& result) {
    guarded("Could not apply the sign-in result", [&] {
        const auto map = result.toMap();
        // Checked before anything is touched, so that a late result of an abandoned attempt cannot
        // end the progress or replace the message of a newer one.
        if (map.value(QStringLiteral("attempt")).toULongLong() != _authentication_attempt) {
            return;
        }
        const auto operation = map.value(QStringLiteral("operation")).toString();
        const bool login = operation == QStringLiteral("login");
        const auto failure = map.value(QStringLiteral("error")).toMap();
        _authentication_in_progress = false;
        // The worker adds "error" only on failure; a missing key reads as an empty map and means
        // success.
        if (failure.isEmpty()) {
            _authentication_error = false;
            _authentication_message = login ? SIGNED_IN : ACCOUNT_CREATED;
            _status = login ? QStringLiteral("Signed in to Cantaro") : QStringLiteral("Account created and signed in");
            LOGGER->info("Authentication {} completed", operation.toStdString());
        } else {
            const auto message = failure.value(QStringLiteral("message")).toString();
            _authentication_error = true;
            _authentication_message = message.isEmpty()
                                          ? DEFAULT_AUTHENTICATION_FAILURE
                                          : named_failure(login ? LOGIN_FAILURE : REGISTRATION_FAILURE, message);
            _status = _authentication_message;
            log_authentication_failure(operation, failure);
        }
        emit authenticationChanged();
        emit statusChanged();
        // _signed_in is not set from the result itself: the coordinator is asked again after
        // success and failure alike, and the answer arrives later through apply_signed_in_look().
        _refresh_signed_in();
    });
}

void SettingsBridge::_refresh_signed_in() {
    if (_coordinator == nullptr) {
        return;
    }
    // Looks can overlap and finish out of order. If look 7 answers after look 8 has started, 7 no
    // longer equals the counter and is dropped, so only the latest answer counts.
    const auto look = ++_signed_in_look;
    start_worker("authentication-status", [this, look, coordinator = _coordinator](std::stop_token stop) {
        const bool signed_in = coordinator->is_signed_in();
        if (stop.stop_requested()) {
            return;
        }
        // The queued call moves the comparison and the update to the thread of this object, where
        // the counter is also changed, so neither needs a lock.
        QMetaObject::invokeMethod(
            this,
            [this, look, signed_in] {
                if (look == _signed_in_look) {
                    apply_signed_in_look(signed_in);
                }
            },
            Qt::QueuedConnection);
    });
}

// A sign-in can end behind the panel's back (the backend refused the token
// of a coaching or speech request): a message that still announces it gives
// way to the signed-out one, so that it agrees with the form the view shows.
void SettingsBridge::apply_signed_in_look(bool signed_in) {
    // This also matters when _signed_in is already false: a sign-in just announced but no longer
    // held would otherwise keep its message, since the flag itself has not changed. Other
    // messages, such as a failure, are left alone.
    const bool announced_sign_in_ended = !signed_in && announces_sign_in(_authentication_message);
    if (signed_in == _signed_in && !announced_sign_in_ended) {
        return;
    }
    _signed_in = signed_in;
    if (announced_sign_in_ended) {
        _authentication_message = SIGNED_OUT;
    }
    emit authenticationChanged();
}

void SettingsBridge::logout() {
    guarded("Could not sign out", [&] {
        // Ends any sign-in under way first, of whatever kind, so that its late result cannot
        // announce a sign-in after the sign-out. It runs even without a coordinator, which clears
        // the panel.
        cancelDeviceAuthentication();
        if (_coordinator == nullptr) {
            return;
        }
        start_worker("authentication-logout", [this, coordinator = _coordinator](std::stop_token) {
            // Stays null on success. The exception pointer carries a failure over to
            // apply_logout() on the GUI thread, where it is logged and shown.
            std::exception_ptr failure;
            try {
                coordinator->logout();
            } catch (...) {
                failure = std::current_exception();
            }
            QMetaObject::invokeMethod(this, [this, failure] { apply_logout(failure); }, Qt::QueuedConnection);
        });
    });
}

void SettingsBridge::apply_logout(const std::exception_ptr& failure) {
    guarded("Could not sign out", [&] {
        if (failure) {
            log_failure(application_logger(), spdlog::level::err, "Authentication logout failed", failure);
            _status = LOGOUT_FAILURE;
            _authentication_message = LOGOUT_FAILURE;
            _authentication_error = true;
        } else {
            _status = QStringLiteral("Signed out of Cantaro");
            _authentication_message = SIGNED_OUT;
            _authentication_error = false;
            LOGGER->info("Authentication logout completed");
        }
        emit authenticationChanged();
        emit statusChanged();
        // Asked after a failure too, because the credential may still be there and the view has to
        // follow what the coordinator reports.
        _refresh_signed_in();
    });
}

bool SettingsBridge::startDeviceAuthentication() {
    return guarded("Could not start the QR sign-in", false, [&] {
        if (_coordinator == nullptr || _authentication_in_progress) {
            set_status(QStringLiteral("QR sign-in is unavailable right now"));
            return false;
        }
        // Each attempt has its own flag. Setting the old one wakes a worker still waiting on it,
        // and replacing it rather than clearing it means that worker cannot miss the signal.
        _device_authentication_cancel->set();
        _device_authentication_cancel = std::make_shared<audio::EventFlag>();
        const auto attempt =
            begin_authentication(DEVICE_OPERATION, QStringLiteral("Generating a secure QR code\u2026"));
        // The captured shared pointer keeps this attempt's flag alive for the worker after the
        // member has moved on to a newer flag; authenticate_device() only holds a reference.
        start_worker("device-authentication", [this, attempt, cancel = _device_authentication_cancel](std::stop_token) {
            authenticate_device(attempt, *cancel);
        });
        return true;
    });
}

void SettingsBridge::authenticate_device(std::uint64_t attempt, const audio::EventFlag& cancel) {
    const auto send = [&](QVariantMap update) {
        // Every update carries the attempt number, without which the receiver could not tell a
        // current one from a stale one.
        update.insert(QStringLiteral("attempt"), QVariant::fromValue(attempt));
        emit deviceAuthenticationUpdated(update);
    };
    try {
        const Json session = _coordinator->start_device_login();
        // All three fields are checked before the code is shown, so a malformed session ends in
        // the error phase and never appears as a QR code.
        const double expires_in = session_seconds(session, "expiresIn");
        // A session asking for 0.2 seconds is polled every 1.0; one asking for 5 keeps its 5.
        const double interval = std::max(MINIMUM_POLL_INTERVAL_SECONDS, session_seconds(session, "interval"));
        const auto code = device_code(session);
        if (cancel.is_set()) {
            return;  // a session that arrives for a cancelled attempt is never shown
        }
        send({{QStringLiteral("phase"), QStringLiteral("started")}, {QStringLiteral("session"), to_variant(session)}});
        // Counted from the session's arrival on the same clock that does the waiting. With the
        // clock at 100, 600 seconds of validity and an interval of 5, polls begin at 105, and the
        // wait that ends at 700 or later reports expiry without another poll.
        const double deadline = _poll_clock->now() + expires_in;
        // The wait comes before the first poll and returns true once the flag is set, so a
        // cancellation ends the loop without sleeping out the interval and without sending an
        // update.
        while (!_poll_clock->wait(cancel, interval)) {
            if (_poll_clock->now() >= deadline) {
                throw backend::BackendError(EXPIRED_CODE);
            }
            if (_coordinator->poll_device_login(code)) {
                send({{QStringLiteral("phase"), QStringLiteral("approved")}});
                return;
            }
        }
    } catch (...) {
        // A failure after cancellation is of no interest to the learner, who has already left the
        // attempt, so it is dropped here.
        if (!cancel.is_set()) {
            send({{QStringLiteral("phase"), QStringLiteral("error")},
                  {QStringLiteral("error"), failure_map(std::current_exception())}});
        }
    }
}

void SettingsBridge::cancelDeviceAuthentication() { cancelAuthentication(); }

void SettingsBridge::cancelAuthentication() {
    guarded("Could not cancel the sign-in", [&] {
        // Both steps are needed: the flag stops the device worker's polling, while the new attempt
        // number discards updates already on their way and the results of password or registration
        // workers, which do not watch the flag.
        _device_authentication_cancel->set();
        abandon_authentication_attempt();
        // Remembers whether something was running before clearing it. logout() also comes through
        // here, and without this a plain sign-out would report a cancelled sign-in.
        const bool was_running = std::exchange(_authentication_in_progress, false);
        _device_authentication_visible = false;
        _device_authentication_code.clear();
        _device_authentication_qr_url.clear();
        _device_authentication_url.clear();
        _authentication_message.clear();
        emit authenticationChanged();
        // The status line showed the sign-in's progress.
        if (was_running) {
            set_status(QStringLiteral("Sign-in cancelled"));
        }
    });
}

void SettingsBridge::_apply_device_authentication_update(const QVariant& update) {
    guarded("Could not apply the QR sign-in", [&] {
        const auto map = update.toMap();
        if (map.value(QStringLiteral("attempt")).toULongLong() != _authentication_attempt) {
            return;
        }
        const auto phase = map.value(QStringLiteral("phase")).toString();
        // _authentication_in_progress stays true in this phase, since the worker goes on polling;
        // only approval, an error or a cancellation ends it.
        if (phase == QStringLiteral("started")) {
            const auto session = map.value(QStringLiteral("session")).toMap();
            _device_authentication_visible = true;
            _device_authentication_code = session.value(QStringLiteral("userCode")).toString();
            _device_authentication_qr_url = https_only(session.value(QStringLiteral("qrCodeUrl")));
            _device_authentication_url = https_only(session.value(QStringLiteral("verificationUri")));
            _authentication_message = QStringLiteral("Waiting for approval on your phone\u2026");
            _status = _authentication_message;
        } else if (phase == QStringLiteral("approved")) {
            _authentication_in_progress = false;
            _device_authentication_visible = false;
            _authentication_message = DEVICE_CONNECTED;
            _status = QStringLiteral("Signed in to Cantaro");
            LOGGER->info("Authentication {} completed", DEVICE_OPERATION.toStdString());
        } else {
            // Every phase other than the two above is treated as a failure. An empty message still
            // yields a full sentence from named_failure().
            const auto failure = map.value(QStringLiteral("error")).toMap();
            const auto message = failure.value(QStringLiteral("message")).toString();
            _authentication_in_progress = false;
            _authentication_error = true;
            _authentication_message = named_failure(DEVICE_FAILURE, message);
            _status = _authentication_message;
            log_authentication_failure(DEVICE_OPERATION, failure);
        }
        emit authenticationChanged();
        emit statusChanged();
        // Showing the code changes nothing about the stored sign-in, so the coordinator is asked
        // again only once the attempt is over.
        if (phase != QStringLiteral("started")) {
            _refresh_signed_in();
        }
    });
}

}  // namespace cantaro::qt
