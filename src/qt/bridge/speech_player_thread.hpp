#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <set>

namespace cantaro::qt {

// Declared apart from the handle, so that the bridge's headers hold the
// thread without Qt Multimedia (speech_player.hpp declares the handle).
class SpeechPlayback;

// The thread that plays spoken feedback in-process. Opening an audio output
// or a player's media can block for seconds (a sound server that does not
// answer), so the window never makes these calls itself. Owned and used on
// the GUI thread; the thread starts with the first segment.
class SpeechPlayerThread {
public:
    static inline const QString THREAD_NAME = QStringLiteral("speech-player");

    SpeechPlayerThread() = default;
    ~SpeechPlayerThread() { close(); }

    SpeechPlayerThread(const SpeechPlayerThread&) = delete;
    SpeechPlayerThread& operator=(const SpeechPlayerThread&) = delete;

    // Starts playing `wav` at `volume` (0.0 to 1.0); the handle's parent is
    // `parent`. StateError once closed.
    SpeechPlayback* play(QByteArray wav, double volume, QObject* parent);
    // Stops every segment still playing and waits for the thread; a handle
    // that outlives it gets no new report.
    void close();

private:
    friend class SpeechPlayback;

    QThread thread_;
    std::set<SpeechPlayback*> playbacks_;
    bool closed_ = false;
};

}  // namespace cantaro::qt
