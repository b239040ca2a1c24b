#include "qt/bridge/speech_player.hpp"

#include <QAudioOutput>
#include <QBuffer>
#include <QUrl>

#include <utility>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::qt {
namespace {

// Qt's GStreamer back end plays a source device only when a name comes with it.
const QUrl SPEECH_SOURCE_NAME(QStringLiteral("speech.wav"));

}  // namespace

SpeechPlaybackWorker::SpeechPlaybackWorker(QByteArray wav, double volume) : wav_(std::move(wav)), volume_(volume) {}

SpeechPlaybackWorker::~SpeechPlaybackWorker() {
    if (player_ != nullptr) {
        player_->stop();
        player_->setSource(QUrl());
    }
}

void SpeechPlaybackWorker::start() {
    try {
        buffer_ = new QBuffer(this);
        buffer_->setData(std::exchange(wav_, {}));
        buffer_->open(QIODevice::ReadOnly);
        output_ = new QAudioOutput(this);
        output_->setVolume(static_cast<float>(volume_));
        player_ = new QMediaPlayer(this);
        player_->setAudioOutput(output_);
        connect(player_, &QMediaPlayer::mediaStatusChanged, this, &SpeechPlaybackWorker::mediaStatusChanged);
        connect(player_, &QMediaPlayer::playbackStateChanged, this, &SpeechPlaybackWorker::playbackStateChanged);
        connect(player_, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& message) { emit errorOccurred(message); });
        player_->setSourceDevice(buffer_, SPEECH_SOURCE_NAME);
        player_->play();
    } catch (...) {
        log_exception("Could not start the spoken feedback player");
        emit errorOccurred(QStringLiteral("the audio output could not start"));
    }
}

SpeechPlayback::SpeechPlayback(SpeechPlayerThread& owner, QByteArray wav, double volume, QObject* parent)
    : QObject(parent), owner_(&owner), worker_(new SpeechPlaybackWorker(std::move(wav), volume)) {
    worker_->moveToThread(&owner.thread_);
    // Queued to this thread; a deleted handle drops what is still on its way.
    connect(worker_, &SpeechPlaybackWorker::mediaStatusChanged, this, &SpeechPlayback::mediaStatusChanged);
    connect(worker_, &SpeechPlaybackWorker::playbackStateChanged, this, &SpeechPlayback::playbackStateChanged);
    connect(worker_, &SpeechPlaybackWorker::errorOccurred, this, &SpeechPlayback::errorOccurred);
    QMetaObject::invokeMethod(worker_, &SpeechPlaybackWorker::start, Qt::QueuedConnection);
    owner.playbacks_.insert(this);
}

SpeechPlayback::~SpeechPlayback() {
    stop();
    if (owner_ != nullptr) {
        owner_->playbacks_.erase(this);
    }
}

void SpeechPlayback::stop() {
    if (auto* worker = std::exchange(worker_, nullptr)) {
        worker->disconnect(this);
        // Deleted on its own thread, after any start still waiting there.
        worker->deleteLater();
    }
}

SpeechPlayback* SpeechPlayerThread::play(QByteArray wav, double volume, QObject* parent) {
    if (closed_) {
        throw StateError("Spoken feedback cannot play once the application is closing.");
    }
    if (!thread_.isRunning()) {
        thread_.setObjectName(THREAD_NAME);
        QObject::connect(
            &thread_, &QThread::started, [] { set_current_thread_name(THREAD_NAME.toStdString()); });
        thread_.start();
    }
    return new SpeechPlayback(*this, std::move(wav), volume, parent);
}

void SpeechPlayerThread::close() {
    if (std::exchange(closed_, true)) {
        return;
    }
    for (auto* playback : std::exchange(playbacks_, {})) {
        playback->stop();
        playback->owner_ = nullptr;
    }
    // The players still there are deleted as the thread finishes.
    thread_.quit();
    thread_.wait();
}

}  // namespace cantaro::qt
