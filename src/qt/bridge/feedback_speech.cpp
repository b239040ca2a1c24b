/*
 * Turns a coaching reply into spoken feedback, one audio segment at a time. A worker synthesizes
 * the segments in order and emits each as a message stamped with its generation. On the receiving
 * side a message of the current generation fills a slot in a shared list, and playback walks that
 * list with an index that starts at -1. A segment's end, a watchdog or an awaited arrival moves
 * the index on, through the in-process player or the external one. The end of the series, or a
 * failure, sets the status text first and then reveals the result.
 */
#include <QStringList>
#include <QTimer>

#include <set>
#include <string_view>

#include "app/coordinator.hpp"
#include "backend/backend_error.hpp"
#include "foundation/exceptions.hpp"
#include "qt/bridge/external_speech_player.hpp"
#include "qt/bridge/feedback_bridge.hpp"
#include "qt/bridge/json_variant.hpp"
#include "qt/bridge/speech_audio.hpp"
#include "qt/bridge/speech_player.hpp"
#include "qt/bridge/speech_segments.hpp"

namespace cantaro::qt {
namespace {

// Named when a segment carries no provider, and when the segments of one series came from
// different providers.
const QString DEFAULT_PROVIDER = QStringLiteral("Cantaro");

// "[3, 5]", as the log lines show measure lists.
std::string measures_text(const QVariant& measures) {
    QStringList numbers;
    for (const auto& measure : measures.toList()) {
        numbers.append(measure.toString());
    }
    return (QLatin1Char('[') + numbers.join(QStringLiteral(", ")) + QLatin1Char(']')).toStdString();
}

// Packs a segment into plain variant types so that one signal argument can carry it. The playback
// code reads "audio", "measures" and "provider" back by these exact keys, and a misspelt key would
// read as empty rather than fail.
QVariantMap ready_segment(const SpeechSegment& segment, const backend::SpeechAudio& spoken) {
    QVariantList measures;
    for (const int measure : segment.measures) {
        measures.append(measure);
    }
    QVariantMap headers;
    for (const auto& [name, value] : spoken.headers) {
        headers.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    return {{QStringLiteral("text"), segment.text},
            {QStringLiteral("measures"), measures},
            {QStringLiteral("audio"), QByteArray::fromStdString(spoken.audio)},
            {QStringLiteral("provider"), QString::fromStdString(spoken.provider)},
            {QStringLiteral("headers"), headers}};
}

// The speech request of one segment: the coaching map speaking that segment's text.
Json speech_request(const Json& coaching, const SpeechSegment& segment, std::size_t index) {
    // The request is a copy because every segment starts from the same shared coaching map, which
    // must stay as it is.
    Json request = coaching;
    const std::string text = segment.text.toStdString();
    // Looked up in the original map, so the writes to the copy below cannot disturb the iterator.
    // Without a session the segment carries a null "session_id" instead of lacking the key.
    const auto session = coaching.find("session_id");
    request["teacher_message"] = text;
    request["_speech_segment"] = {
        {"text", text}, {"index", index}, {"session_id", session == coaching.end() ? Json() : *session}};
    return request;
}

}  // namespace

FeedbackBridge::~FeedbackBridge() {
    guarded("Could not release the speech player", [&] { _release_speech_player(); });
}

// Sends each segment as soon as it is synthesized, so the first can play while later ones are
// still being made. A failure ends the series: if the second of three fails, the receiver gets
// index 0 of 3 and then an error message, and the third is never requested.
void FeedbackBridge::_request_spoken_feedback(const std::shared_ptr<const Json>& coaching, int generation,
                                              const std::shared_ptr<const backend::CancellationFlag>& cancellation,
                                              std::stop_token stop) {
    // Every message goes out through here, failures included, so after a stop request nothing more
    // is emitted. An exception raised by the cancelled call is then logged but not shown.
    const auto send = [&](QVariantMap message) {
        message.insert(QStringLiteral("generation"), generation);
        if (!stop.stop_requested()) {
            emit practiceSpeechReady(message);
        }
    };
    try {
        // Thrown inside the try block so that it reaches the learner as an ordinary error message.
        if (_coordinator == nullptr) {
            throw StateError("Spoken feedback is not possible while sound is off.");
        }
        const auto segments = feedback_speech_segments(*coaching);
        // The stop token is checked between segments, while the cancellation flag is passed into
        // the synthesis call for the request under way.
        for (std::size_t index = 0; index < segments.size() && !stop.stop_requested(); ++index) {
            const auto spoken =
                _coordinator->synthesize_practice_feedback(speech_request(*coaching, segments[index], index), cancellation);
            send({{QStringLiteral("segment"), ready_segment(segments[index], spoken)},
                  {QStringLiteral("index"), static_cast<int>(index)},
                  {QStringLiteral("count"), static_cast<int>(segments.size())}});
        }
    } catch (const backend::AuthenticationRequired& failure) {
        // The "unauthorized" mark makes show_speech_failure pick its own session text and refresh
        // the sign-in state. The error text here serves to mark the message as a failure.
        LOGGER->warn("Coaching speech authorization failed request_id={}", failure.request_id.value_or("none"));
        send({{QStringLiteral("error"), QStringLiteral("Sign in again.")}, {QStringLiteral("unauthorized"), true}});
    } catch (...) {
        log_exception("Could not synthesize spoken practice feedback");
        send({{QStringLiteral("error"), failure_text(std::current_exception())}});
    }
}

void FeedbackBridge::_play_practice_feedback(const QVariant& message) {
    guarded("Could not play the spoken feedback", [&] {
        const auto map = message.toMap();
        // A message may still be under way when its series is given up: with generation 4 current,
        // one stamped 3 must not touch the segment list or the status.
        if (map.value(QStringLiteral("generation")).toInt() != _speech_request_generation) {
            return;
        }
        if (map.contains(QStringLiteral("error"))) {
            show_speech_failure(map);
        } else {
            store_speech_segment(map);
        }
    });
}

void FeedbackBridge::show_speech_failure(const QVariantMap& message) {
    // Nothing more of this series arrives: what plays stops, and nothing waits.
    _release_speech_player();
    stop_external_player();
    // A failure also ends the wait for speech, even when no segment ever played.
    _mark_speech_started();
    if (message.value(QStringLiteral("unauthorized")).toBool()) {
        _result_speech_status = QStringLiteral("Your session expired. Sign in again.");
        emit authenticationChanged();
        _refresh_signed_in();
    } else {
        _result_speech_status =
            QStringLiteral("No spoken feedback: ") + message.value(QStringLiteral("error")).toString();
    }
    emit practiceResultChanged();
    // No segment end will follow to reveal the result, so it is done here, after the status text
    // is in place.
    _reveal_practice_result();
}

void FeedbackBridge::store_speech_segment(const QVariantMap& message) {
    const int index = message.value(QStringLiteral("index")).toInt();
    const int count = message.value(QStringLiteral("count")).toInt();
    // Keeps the index valid for the list access below. A message without a count reads as 0 and is
    // refused too, since even index 0 is not below it.
    if (index < 0 || index >= count) {
        throw StateError("A spoken segment arrived outside its series.");
    }
    // Index 0 opens a new series even if the old one had the same length. The fresh entries are
    // invalid variants, which is how playback tells a segment that has not arrived, and -1 means
    // that none has started.
    if (index == 0 || _speech_segments.size() != count) {
        _speech_segments = QVariantList(count);
        _speech_segment_index = -1;
    }
    const auto segment = message.value(QStringLiteral("segment")).toMap();
    _speech_segments[index] = segment;
    LOGGER->info("Speech segment ready index={} count={} audio_bytes={} measures={}", index, count,
                 segment.value(QStringLiteral("audio")).toByteArray().size(),
                 measures_text(segment.value(QStringLiteral("measures"))));
    // An arrival starts playback only if nothing has started or playback stands waiting for this
    // very segment. Of three segments, 0 plays on arrival; 1, arriving while 0 plays, is just
    // stored; if 1 ends before 2 is there, the waiting index is 2 and its arrival resumes
    // playback.
    if (_speech_segment_index == -1 || _speech_waiting_index == index) {
        _speech_waiting_index.reset();
        _play_next_practice_feedback_segment();
    }
}

// Steps to the next segment, with three outcomes: the series is over, the segment has not arrived
// yet, or it plays. On the first, the index stays equal to the count, so late reports about the
// last segment no longer match it.
void FeedbackBridge::_play_next_practice_feedback_segment() {
    const int index = ++_speech_segment_index;
    const auto count = static_cast<int>(_speech_segments.size());
    if (index >= count) {
        finish_spoken_feedback();
        return;
    }
    const QVariant entry = _speech_segments[index];
    if (!entry.isValid()) {
        // The index steps back because the resuming call increments it again. Waiting for segment
        // 1 leaves it at 0, and the next call reaches 1; without the step back segment 1 would be
        // skipped.
        _speech_waiting_index = index;
        --_speech_segment_index;
        LOGGER->info("Speech playback waiting for segment index={}", index);
        _result_speech_status = QStringLiteral("Preparing the next spoken segment\u2026");
        emit practiceResultChanged();
        return;
    }
    const auto segment = entry.toMap();
    const auto audio = segment.value(QStringLiteral("audio")).toByteArray();
    highlight_segment(segment);
    _result_speech_status = QStringLiteral("Playing spoken feedback (%1/%2)").arg(index + 1).arg(count);
    LOGGER->info("Speech playback starting index={} count={} duration_ms={} measures={}", index, count,
                 wav_duration_ms(audio), measures_text(segment.value(QStringLiteral("measures"))));
    emit practiceResultChanged();
    // Read anew for each segment. A value of blanks alone counts as unset and leaves playback
    // in-process.
    const QString device = qEnvironmentVariable(SPEECH_DEVICE_VARIABLE).trimmed();
    if (!device.isEmpty()) {
        _play_practice_feedback_with_alsa(audio, device, masterVolume());
        return;
    }
    play_in_process(audio, index);
}

void FeedbackBridge::finish_spoken_feedback() {
    // A set, so that a provider repeated over many segments counts once. One distinct name is
    // shown as it is; a named provider together with the default gives two entries, and the
    // default is shown.
    std::set<QString> providers;
    for (const auto& entry : std::as_const(_speech_segments)) {
        const auto provider = entry.toMap().value(QStringLiteral("provider")).toString();
        providers.insert(provider.isEmpty() ? DEFAULT_PROVIDER : provider);
    }
    _result_speech_status = QStringLiteral("Spoken feedback played with ") +
                            (providers.size() == 1 ? *providers.begin() : DEFAULT_PROVIDER);
    _set_feedback_highlight_active(false);
    emit practiceResultChanged();
    _reveal_practice_result();
}

// Replaces the previous segment's highlight. Measures without a known region are passed over: for
// measures 3 and 5 with a region for 3 alone, one region is shown. If none is found the highlight
// turns inactive.
void FeedbackBridge::highlight_segment(const QVariantMap& segment) {
    _feedback_measure_regions.clear();
    for (const auto& measure : segment.value(QStringLiteral("measures")).toList()) {
        const auto region = _feedback_regions_by_measure.find(measure.toInt());
        if (region != _feedback_regions_by_measure.end()) {
            _feedback_measure_regions.append(region->second);
        }
    }
    _feedback_highlight_active = !_feedback_measure_regions.isEmpty();
    emit feedbackHighlightsChanged();
}

void FeedbackBridge::play_in_process(const QByteArray& audio, int segment_index) {
    // The old player goes before the new one is made, so that two segments never sound together
    // in-process.
    _release_speech_player();
    auto* player = _speech_thread.play(audio, masterVolume(), this);
    _speech_player = player;
    // This first limit covers only the time until playing begins; the playing report restarts the
    // same timer with the segment's own length.
    segment_watchdog(player, segment_index)->start(SPEECH_PLAYER_START_TIMEOUT_MS);
    // Each report reaches its handler bound to this player and segment.
    const auto follow = [this, player, segment_index](auto report, std::string_view what_failed, auto handler) {
        // The bridge is the context object, so the handler runs on the bridge's thread even if the
        // player reports from another. The generic parameter lets one helper serve status, state
        // and error text.
        connect(player, report, this, [this, player, segment_index, what_failed, handler](const auto& value) {
            guarded(what_failed, [&] { (this->*handler)(player, segment_index, value); });
        });
    };
    follow(&SpeechPlayback::mediaStatusChanged, "Could not follow the spoken feedback",
           &FeedbackBridge::_speech_media_status_changed);
    follow(&SpeechPlayback::playbackStateChanged, "Could not follow the spoken feedback",
           &FeedbackBridge::_speech_playback_state_changed);
    follow(&SpeechPlayback::errorOccurred, "Could not report the spoken feedback failure",
           &FeedbackBridge::_speech_error);
}

// A player that never begins to play, or plays on past its sentence, is left
// for the next segment. The sentence is timed from when it starts to play:
// opening the player may take long on a busy machine. The watchdog goes with
// its player.
QTimer* FeedbackBridge::segment_watchdog(SpeechPlayback* player, int segment_index) {
    // One timer per player: a second call returns the first timer, so starting it again replaces
    // the running limit instead of adding another.
    if (auto* watchdog = player->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
        return watchdog;
    }
    auto* watchdog = new QTimer(player);
    watchdog->setSingleShot(true);
    connect(watchdog, &QTimer::timeout, this, [this, segment_index] {
        guarded("Could not move on to the next spoken segment", [&] { _speech_playback_watchdog(segment_index); });
    });
    return watchdog;
}

void FeedbackBridge::_speech_playback_watchdog(int segment_index) {
    // A timer that fires late is ignored, for instance that of segment 1 once the index is 2, or
    // any after the result is no longer pending.
    if (!_practice_result_pending || segment_index != _speech_segment_index) {
        return;
    }
    LOGGER->warn("Speech playback watchdog advancing segment index={}", segment_index);
    // Released before moving on, because the next segment may not have arrived; playback would
    // then only wait, and the overdue player would sound on.
    _release_speech_player();
    _play_next_practice_feedback_segment();
}

bool FeedbackBridge::is_current_player(const SpeechPlayback* player, int segment_index) const {
    // Both parts are needed. After the last segment ends, the field still holds its player while
    // the index has moved past it. The pointer is only compared, not followed, so a report from a
    // released player does no harm here.
    return player == _speech_player && segment_index == _speech_segment_index;
}

void FeedbackBridge::_speech_media_status_changed(SpeechPlayback* player, int segment_index,
                                                  QMediaPlayer::MediaStatus status) {
    // Only the natural end of the audio moves on. A stop is no sign of that, since releasing a
    // player also stops it.
    if (!is_current_player(player, segment_index) || status != QMediaPlayer::EndOfMedia) {
        return;
    }
    LOGGER->info("Speech playback completed index={}", segment_index);
    _play_next_practice_feedback_segment();
}

void FeedbackBridge::_speech_playback_state_changed(SpeechPlayback* player, int segment_index,
                                                    QMediaPlayer::PlaybackState state) {
    if (is_current_player(player, segment_index) && state == QMediaPlayer::PlayingState) {
        _mark_speech_started();
        // A sentence of unknown length is left to its end.
        const QByteArray audio =
            _speech_segments[segment_index].toMap().value(QStringLiteral("audio")).toByteArray();
        QTimer* watchdog = segment_watchdog(player, segment_index);
        if (const int duration = wav_duration_ms(audio); duration > 0) {
            // Restarting drops what is left of the start limit. A segment of 4000 ms gets 6500 ms
            // from the moment it begins to play.
            watchdog->start(duration + SPEECH_WATCHDOG_GRACE_MS);
        } else {
            watchdog->stop();
        }
    }
}

void FeedbackBridge::_speech_error(SpeechPlayback* player, int segment_index, const QString& message) {
    if (!is_current_player(player, segment_index)) {
        return;
    }
    LOGGER->error("Speech playback failed index={} message={}", segment_index, message.toStdString());
    show_playback_failure(message);
}

// Shared by both players. It ends the feedback with a message and does not go on to the next
// segment.
void FeedbackBridge::show_playback_failure(const QString& message) {
    _mark_speech_started();
    // The player's own words (Qt's, aplay's) are for whoever looks into it: after the learner's sentence.
    QString detail = message;
    // The sentence below adds its own full stop, so "Device busy." appears as "(Device busy)."
    // without a second one inside the brackets.
    if (detail.endsWith(QLatin1Char('.'))) {
        detail.chop(1);
    }
    _result_speech_status = QStringLiteral("The spoken feedback could not be played (%1).").arg(detail);
    emit practiceResultChanged();
    _reveal_practice_result();
}

void FeedbackBridge::_release_speech_player() {
    // The field is cleared first: what the stopping player still reports
    // fails the handlers' identity check.
    if (auto* player = std::exchange(_speech_player, nullptr)) {
        player->stop();
        // Deletion waits for the event loop because this can run inside a report of the same
        // player, or inside the timeout of the watchdog that the player owns.
        player->deleteLater();
    }
}

void FeedbackBridge::_play_practice_feedback_with_alsa(const QByteArray& audio, const QString& device,
                                                       double volume) {
    stop_external_player();
    // The volume is worked into the audio beforehand and not passed on, so a later change of the
    // master volume takes effect from the next segment.
    _speech_process = new ExternalSpeechPlayer(scale_wav_volume(audio, volume), this);
    connect(_speech_process, &ExternalSpeechPlayer::started, this,
            [this] { guarded("Could not follow the spoken feedback", [&] { _speech_process_started(); }); });
    connect(_speech_process, &ExternalSpeechPlayer::exited, this, [this](int exit_code) {
        guarded("Could not follow the spoken feedback", [&] { _speech_process_exited(exit_code); });
    });
    connect(_speech_process, &ExternalSpeechPlayer::failed, this,
            [this] { guarded("Could not follow the spoken feedback", [&] { _speech_process_failed(); }); });
    // Started only after the connections are made, so that an immediate failure still reaches its
    // handler.
    _speech_process->start(device);
}

void FeedbackBridge::stop_external_player() {
    // Clearing the field first makes a repeated call harmless and leaves no pointer to a player
    // about to be deleted.
    if (auto* player = std::exchange(_speech_process, nullptr)) {
        player->stop();
        player->deleteLater();
    }
}

void FeedbackBridge::_speech_process_started() {
    _mark_speech_started();
}

void FeedbackBridge::_speech_process_exited(int exit_code) {
    // Exit code 0 counts as the segment's end, as the end of media does in-process. Any other code
    // ends the feedback, with code 1 shown as "aplay exited with code 1" inside the learner's
    // sentence.
    if (exit_code == 0) {
        _play_next_practice_feedback_segment();
        return;
    }
    show_playback_failure(QStringLiteral("aplay exited with code %1").arg(exit_code));
}

void FeedbackBridge::_speech_process_failed() {
    // The field is null if the player was let go before this report was handled, so a fixed text
    // stands in for its error string.
    show_playback_failure(_speech_process != nullptr ? _speech_process->errorString()
                                                     : QStringLiteral("aplay could not start"));
}

}  // namespace cantaro::qt
