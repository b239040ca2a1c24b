#include "qt/bridge/core_bridge.hpp"

#include <QInputDevice>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <tuple>

#include "app/coordinator.hpp"
#include "backend/app_version.hpp"
#include "backend/cancellation.hpp"
#include "backend/http_transport.hpp"
#include "foundation/exceptions.hpp"
#include "qt/bridge/catalog_text.hpp"
#include "qt/bridge/json_variant.hpp"
#include "qt/bridge/metronome_bridge.hpp"
#include "qt/bridge/score_access.hpp"
#include "qt/bridge/service_event_relay.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::qt {

std::string failure_message(const std::exception_ptr& failure) {
    // Only an expected failure has words for the learner; the others' own
    // words (a library's, the language's) go to the log.
    try {
        std::rethrow_exception(failure);
    } catch (const ControllerError& error) {
        return error.message();
    } catch (...) {
        return UNEXPECTED_FAILURE;
    }
}

QString failure_text(const std::exception_ptr& failure) {
    return QString::fromStdString(failure_message(failure));
}

namespace {

// The text of a payload value, when it has one that is not empty.
std::optional<std::string> payload_text(const PayloadValue& value) {
    if (const auto* text = std::get_if<std::string>(&value); text != nullptr && !text->empty()) {
        return *text;
    }
    if (const auto* number = std::get_if<std::int64_t>(&value); number != nullptr && *number != 0) {
        return std::to_string(*number);
    }
    return std::nullopt;
}

// A payload value read as a truth value, as a loosely typed publisher means it.
bool payload_truth(const PayloadValue& value) {
    return std::visit(
        [](const auto& item) -> bool {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return false;
            } else if constexpr (std::is_same_v<T, bool>) {
                return item;
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
                return item != 0;
            } else if constexpr (std::is_same_v<T, std::string>) {
                return !item.empty();
            } else {
                return item != nullptr;
            }
        },
        value);
}

// A payload value read as a whole number: an integer, a finite number cut
// toward zero, or decimal digits in text.
std::optional<int> payload_integer(const PayloadValue& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        if (*number >= std::numeric_limits<int>::min() && *number <= std::numeric_limits<int>::max()) {
            return static_cast<int>(*number);
        }
        return std::nullopt;
    }
    if (const auto* number = std::get_if<double>(&value)) {
        if (std::isfinite(*number) && std::abs(*number) < std::numeric_limits<int>::max()) {
            return static_cast<int>(std::trunc(*number));
        }
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        int result = 0;
        const auto* end = text->data() + text->size();
        const auto [stop, error] = std::from_chars(text->data(), end, result);
        if (error == std::errc() && stop == end && !text->empty()) {
            return result;
        }
    }
    return std::nullopt;
}

}  // namespace

CoreBridge::CoreBridge(BridgeServices services, QObject* parent)
    : QObject(parent),
      _latest_version(std::move(services.latest_version)),
      _score_service(services.score_service),
      _practice_clock(std::move(services.practice_clock)),
      _coordinator(services.coordinator),
      _lesson(std::move(services.lesson)),
      _lesson_loader(services.lesson_loader),
      _transport_position(_practice_clock ? _practice_clock->position() : 0.0),
      _lesson_paths(std::move(services.lesson_paths)),
      _progress_path(std::move(services.progress_path)) {
    _poll_clock = services.poll_clock ? std::move(services.poll_clock) : steady_poll_clock();
    if (_score_service != nullptr) {
        _score_access = std::make_shared<ScoreAccess>(*_score_service, services.excerpt_score_service);
        // From the worker whose section ends; the bridge outlives its workers.
        _score_access->on_remade_engraving([this] {
            post_to_gui([this] { _show_remade_engraving(); });
        });
    }
    if (!_latest_version) {
        _latest_version = [](std::stop_token stop) {
            const auto abort = std::make_shared<backend::CancellationFlag>();
            const std::stop_callback abort_on_stop(stop, [&abort] { abort->set(); });
            return backend::fetch_latest_version(std::nullopt, backend::DEFAULT_UPDATE_CHECK_TIMEOUT_SECONDS,
                                                 backend::abortable_http_transport(abort));
        };
    }
}

CoreBridge::~CoreBridge() = default;

void CoreBridge::complete_construction() {
    std::tie(_catalog, _course_catalog) = _load_catalog();
    _progress = std::make_unique<practice::CourseProgressStore>(_progress_path, practice::system_now,
                                                                [this](const PersistenceError& failure) {
                                                                    show_failed_progress_save(failure);
                                                                });
    _player_state = to_variant(_progress->player_state()).toMap();
    if (const auto notice = start_notice()) {
        set_status(QString::fromStdString(*notice));
    }
    _set_lesson_notes(_lesson);
    _touchscreen_available = _touchscreen_is_available();
    connect_result_carriers();
    if (_score_service != nullptr && _score_service->page_count() != 0) {
        _show_score_at_start();
    }
    if (_coordinator != nullptr) {
        subscribe_to_services();
        reconcile_touchscreen_mode();
        _refresh_signed_in();
    }
}

// On the store's writer thread, which the store (a member) ends while this
// object is still whole; the status line changes on the GUI thread.
void CoreBridge::show_failed_progress_save(const PersistenceError& failure) {
    QMetaObject::invokeMethod(
        this,
        [this, message = QString::fromStdString(failure.what())] {
            guarded("Could not show the failed save", [&] { set_status(message); });
        },
        Qt::QueuedConnection);
}

void CoreBridge::subscribe_to_services() {
    _service_event_relay = std::make_shared<ServiceEventRelay>(*this);
    _unsubscribe_events = _coordinator->events()->subscribe(EventSubscriber(
        [relay = _service_event_relay](const ApplicationEvent& event) { relay->relay(event); }, "application bridge"));
    // Every click lights the view's beat light: the lesson's, a count-in's and the standalone ones.
    _metronome_beat_relay = std::make_shared<MetronomeBeatRelay>(*this);
    _coordinator->synth_control().metronome().set_beat_callback(
        [relay = _metronome_beat_relay](bool accent) { relay->beat(accent); });
}

void CoreBridge::reconcile_touchscreen_mode() {
    auto profile = *_coordinator->profile();
    if (profile.touchscreen_mode && !_touchscreen_available) {
        profile.touchscreen_mode = false;
        try {
            _coordinator->save_profile(profile);
        } catch (...) {
            // The mode is off in memory all the same; the next save stores it.
            log_exception("Could not save the learner profile after switching touchscreen mode off");
        }
        LOGGER->info("Disabled persisted touchscreen mode because no touchscreen was detected");
    }
    _apply_touchscreen_cursor(_coordinator->profile()->touchscreen_mode);
}

void CoreBridge::connect_result_carriers() {
    connect(this, &CoreBridge::serviceEventReceived, this, &CoreBridge::_apply_service_event);
    connect(this, &CoreBridge::practiceFeedbackCompleted, this, &CoreBridge::_apply_practice_feedback);
    connect(this, &CoreBridge::practiceSpeechReady, this, &CoreBridge::_play_practice_feedback);
    connect(this, &CoreBridge::lessonLoadCompleted, this, &CoreBridge::_apply_lesson_load_result);
    connect(this, &CoreBridge::scoreRenderCompleted, this, &CoreBridge::_apply_score_render_result);
    connect(this, &CoreBridge::latestVersionCheckCompleted, this, &CoreBridge::_apply_latest_version);
    connect(this, &CoreBridge::authenticationCompleted, this, &CoreBridge::_apply_authentication_result);
    connect(this, &CoreBridge::deviceAuthenticationUpdated, this, &CoreBridge::_apply_device_authentication_update);
}

QString CoreBridge::currentVersion() const {
    return text_of(backend::APP_VERSION);
}

QString CoreBridge::downloadUrl() const {
    return text_of(backend::DOWNLOAD_URL);
}

bool CoreBridge::updateAvailable() const {
    return backend::is_newer_version(_available_version.toStdString());
}

void CoreBridge::set_status(const QString& text) {
    _status = text;
    emit statusChanged();
}

QString CoreBridge::unsaved_setting_text(const PersistenceError& failure) {
    log_exception("A setting took effect but could not be saved");
    return QString::fromStdString(failure.message());
}

std::optional<std::string> CoreBridge::start_notice() const {
    if (_progress && _progress->unread_file_found()) {
        return UNREADABLE_PROGRESS_STATUS;
    }
    return std::nullopt;
}

bool CoreBridge::practiceActive() const {
    return _coordinator != nullptr ? _coordinator->state().practice_active() : _practice_active;
}

void CoreBridge::checkForUpdates() {
    guarded("Could not check for updates", [&] {
        _version_checking = true;
        emit versionChanged();
        const auto generation = ++_version_check_generation;
        start_worker("version-check", [this, generation, source = _latest_version](std::stop_token stop) {
            QVariantMap result{{QStringLiteral("generation"), QVariant::fromValue(generation)}};
            try {
                result.insert(QStringLiteral("version"), QString::fromStdString(source(stop)));
            } catch (...) {
                const auto message = failure_message(std::current_exception());
                LOGGER->warn("Could not check for application updates: {}", message);
                result.insert(QStringLiteral("error"), QString::fromStdString(message));
            }
            if (!stop.stop_requested()) {
                emit latestVersionCheckCompleted(result);
            }
        });
    });
}

void CoreBridge::_apply_latest_version(const QVariant& result) {
    guarded("Could not apply the update check", [&] {
        const auto map = result.toMap();
        if (map.value(QStringLiteral("generation")).toULongLong() != _version_check_generation) {
            return;
        }
        _available_version = map.value(QStringLiteral("version")).toString();
        _version_checking = false;
        emit versionChanged();
    });
}

void CoreBridge::_apply_service_event(const QVariant& value) {
    guarded("Could not update the window", [&] {
        if (!value.canConvert<ApplicationEvent>()) {
            return;
        }
        const auto event = value.value<ApplicationEvent>();
        const auto payload = [&event](std::string_view key) -> PayloadValue {
            const auto found = event.payload.find(key);
            return found == event.payload.end() ? PayloadValue{} : found->second;
        };
        switch (event.type) {
            case EventType::PRACTICE_COUNTDOWN_CHANGED:
                emit practiceTransportChanged();
                return;
            case EventType::STATUS:
                if (const auto message = payload_text(payload("message"))) {
                    set_status(QString::fromStdString(*message));
                }
                return;
            case EventType::PRACTICE_CANCELLED:
            case EventType::PRACTICE_FINISHED:
            case EventType::LESSON_LOADED:
                _clear_sounding_pitches();
                return;
            case EventType::NOTE_ON:
            case EventType::NOTE_OFF:
                break;
            default:
                return;
        }
        const auto pitch = payload_integer(payload("note"));
        if (!pitch) {
            return;
        }
        const bool users = !event.payload.contains("user_initiated") || payload_truth(payload("user_initiated"));
        auto& sounding = users ? _user_sounding_pitches : _playback_sounding_pitches;
        bool changed = false;
        if (event.type == EventType::NOTE_ON) {
            changed = sounding.insert(*pitch).second;
            if (users) {
                emit noteTriggered(*pitch);
            }
        } else {
            changed = sounding.erase(*pitch) != 0;
        }
        if (users && changed) {
            emit userNotesChanged();
        }
        _refresh_active_pitches();
    });
}

void CoreBridge::close() {
    guarded("Could not close the bridge", [&] {
        _keep_before_close();
        _device_authentication_cancel->set();
        if (_service_event_relay) {
            _service_event_relay->detach();
            _service_event_relay.reset();
        }
        if (_unsubscribe_events) {
            std::exchange(_unsubscribe_events, nullptr)();
        }
        if (_coordinator != nullptr) {
            // Requests in flight end now, so no worker keeps the quit waiting.
            _coordinator->abort_requests();
        }
        if (_metronome_beat_relay) {
            _metronome_beat_relay->detach();
        }
        // Engraving under way ends now, so joining the workers waits for none.
        if (_score_access) {
            _score_access->close();
        }
        _workers.close();
        _speech_thread.close();
        if (_progress) {
            _progress->flush();
        }
    });
}

void CoreBridge::report_unexpected_failure(std::string_view what_failed) noexcept {
    try {
        const auto failure = std::current_exception();
        log_exception("{}", what_failed);
        set_status(text_of(what_failed) + QStringLiteral(": ") + failure_text(failure));
    } catch (...) {
        // Nothing more can be reported.
    }
}

bool _touchscreen_is_available() {
    try {
        const auto devices = QInputDevice::devices();
        return std::any_of(devices.begin(), devices.end(), [](const QInputDevice* device) {
            return device != nullptr && device->type() == QInputDevice::DeviceType::TouchScreen;
        });
    } catch (...) {
        log_failure(application_logger(), spdlog::level::warn, "Could not query Qt touchscreen input devices",
                    std::current_exception());
        return false;
    }
}

}  // namespace cantaro::qt
