#pragma once

#include <QByteArray>
#include <QMediaPlayer>
#include <QObject>
#include <QString>

#include "qt/bridge/speech_player_thread.hpp"

class QAudioOutput;
class QBuffer;

namespace cantaro::qt {

// The Qt Multimedia side of one spoken segment, on the speech player thread:
// a player reading the WAV from memory through an audio output. It lives
// there from its start to its deletion, and passes the player's reports on.
class SpeechPlaybackWorker : public QObject {
    Q_OBJECT

public:
    SpeechPlaybackWorker(QByteArray wav, double volume);
    // Stops the player and takes its media away first: Qt 6.4's GStreamer
    // player crashes when it is destroyed with its media still set.
    ~SpeechPlaybackWorker() override;

    SpeechPlaybackWorker(const SpeechPlaybackWorker&) = delete;
    SpeechPlaybackWorker& operator=(const SpeechPlaybackWorker&) = delete;

    // Makes the buffer, the audio output and the player and starts playing;
    // runs on the speech player thread, where these calls may block.
    void start();

signals:
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void errorOccurred(const QString& message);

private:
    QByteArray wav_;
    const double volume_;
    QBuffer* buffer_ = nullptr;
    QAudioOutput* output_ = nullptr;
    QMediaPlayer* player_ = nullptr;
};

// The GUI thread's handle on one segment played in-process. It is made at
// once; the player starts on the speech player thread, whose reports arrive
// here queued. A stopped handle gets no new report, but reports already on
// their way may still reach it and be passed on (listeners tell them apart by
// handle); a deleted one drops them.
class SpeechPlayback : public QObject {
    Q_OBJECT

public:
    ~SpeechPlayback() override;

    SpeechPlayback(const SpeechPlayback&) = delete;
    SpeechPlayback& operator=(const SpeechPlayback&) = delete;

    // Stops the segment; its player goes on the speech player thread.
    void stop();

signals:
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void errorOccurred(const QString& message);

private:
    friend class SpeechPlayerThread;

    SpeechPlayback(SpeechPlayerThread& owner, QByteArray wav, double volume, QObject* parent);

    SpeechPlayerThread* owner_;
    SpeechPlaybackWorker* worker_;
};

}  // namespace cantaro::qt
