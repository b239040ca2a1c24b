#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace cantaro::qt {

// The external player "aplay" playing one WAV on an ALSA device. The program
// is found on the executable search path and gets its arguments as a list,
// never through a shell; the WAV goes through its standard input, never to disk.
class ExternalSpeechPlayer : public QObject {
    Q_OBJECT

public:
    static inline const QString PROGRAM = QStringLiteral("aplay");

    // Quiet, on `device`, reading the WAV from standard input.
    static QStringList arguments(const QString& device);

    ExternalSpeechPlayer(QByteArray wav, QObject* parent);
    ~ExternalSpeechPlayer() override;

    ExternalSpeechPlayer(const ExternalSpeechPlayer&) = delete;
    ExternalSpeechPlayer& operator=(const ExternalSpeechPlayer&) = delete;

    void start(const QString& device);
    // Kills the player; nothing it does from now on is reported.
    void stop();
    QString errorString() const { return process_.errorString(); }

signals:
    // The player runs and has the whole WAV.
    void started();
    // It ended by itself with this exit code.
    void exited(int exit_code);
    // It could not start, crashed or failed otherwise.
    void failed();

private:
    void write_audio();
    void report_finish(int exit_code, QProcess::ExitStatus status);

    QProcess process_;
    // Waits for the process to start; dropped once handed over.
    QByteArray wav_;
};

}  // namespace cantaro::qt
