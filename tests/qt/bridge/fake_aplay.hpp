#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/scoped_environment.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::test_support {

// A stand-in for "aplay", first on the executable search path while it
// lives. Run n records its arguments (one a line) as "n.args" and its
// standard input as "n.wav"; set_mode makes later runs exit with 1 ("fail"),
// wait until they are killed ("hang") or die by a signal ("crash").
class FakeAplay {
public:
    FakeAplay() {
        const auto script = directory_.write("aplay", R"(#!/bin/sh
dir="$FAKE_APLAY_RECORD"
run=$(( $(cat "$dir/runs" 2>/dev/null || echo 0) + 1 ))
for argument in "$@"; do printf '%s\n' "$argument"; done > "$dir/$run.args"
cat > "$dir/$run.wav"
echo "$run" > "$dir/runs"
case "$FAKE_APLAY_MODE" in
  fail) exit 1 ;;
  hang) exec sleep 60 ;;
  crash) kill -KILL $$ ;;
esac
exit 0
)");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        environment_.set("PATH", directory_.path().string() + ":" + (path == nullptr ? "" : path));
        environment_.set("FAKE_APLAY_RECORD", directory_.path().string());
        environment_.unset("FAKE_APLAY_MODE");
    }

    void set_mode(const std::string& mode) { environment_.set("FAKE_APLAY_MODE", mode); }

    // Runs that have read their whole input.
    int runs() const { return read(directory_.path() / "runs").trimmed().toInt(); }
    QStringList arguments(int run) const {
        auto lines = QString::fromUtf8(read(directory_.path() / (std::to_string(run) + ".args"))).split(QLatin1Char('\n'));
        lines.removeLast();
        return lines;
    }
    QByteArray input(int run) const { return read(directory_.path() / (std::to_string(run) + ".wav")); }

private:
    static QByteArray read(const std::filesystem::path& file) {
        QFile data(QString::fromStdString(file.string()));
        return data.open(QIODevice::ReadOnly) ? data.readAll() : QByteArray();
    }

    TemporaryDirectory directory_;
    ScopedEnvironment environment_;
};

}  // namespace cantaro::test_support
