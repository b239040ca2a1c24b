/*
 * Plays one WAV by feeding it to a child process. The constructor wires the process's signals,
 * start() launches it, and its started signal triggers write_audio(), which hands the bytes over.
 * An object plays once: the audio is dropped after that and stop() cuts the connections.
 */
#include "qt/bridge/external_speech_player.hpp"

namespace cantaro::qt {

QStringList ExternalSpeechPlayer::arguments(const QString& device) {
    return {QStringLiteral("-q"), QStringLiteral("-D"), device, QStringLiteral("-")};
}

ExternalSpeechPlayer::ExternalSpeechPlayer(QByteArray wav, QObject* parent)
    : QObject(parent), wav_(std::move(wav)) {
    connect(&process_, &QProcess::started, this, &ExternalSpeechPlayer::write_audio);
    connect(&process_, &QProcess::finished, this, &ExternalSpeechPlayer::report_finish);
    connect(&process_, &QProcess::errorOccurred, this, &ExternalSpeechPlayer::failed);
}

ExternalSpeechPlayer::~ExternalSpeechPlayer() {
    stop();
}

void ExternalSpeechPlayer::start(const QString& device) {
    process_.start(PROGRAM, arguments(device));
}

void ExternalSpeechPlayer::stop() {
    // Cut before the kill, which would otherwise come back through errorOccurred as failed().
    process_.disconnect(this);
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        // Killing is immediate; waiting frees the ALSA device for the next player.
        process_.waitForFinished();
    }
}

void ExternalSpeechPlayer::write_audio() {
    process_.write(wav_);
    // The channel closes once the buffered bytes are written, so the player sees the end of its
    // input.
    process_.closeWriteChannel();
    wav_.clear();
    emit started();
}

// A crash is reported once, as the failure that errorOccurred already announced.
void ExternalSpeechPlayer::report_finish(int exit_code, QProcess::ExitStatus status) {
    if (status == QProcess::NormalExit) {
        emit exited(exit_code);
    }
}

}  // namespace cantaro::qt
