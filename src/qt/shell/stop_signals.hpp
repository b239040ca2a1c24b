#pragma once

class QCoreApplication;

namespace cantaro::shell {

// A stop request (SIGINT from a terminal, SIGTERM from the session) ends the
// event loop, so that the window, the bridge and the audio and MIDI runtime
// shut down in order instead of dying mid-sound.

// First thing at start-up: from now on a stop request is held, not fatal.
void hold_stop_signals();
// Once the application exists: a held or later stop request quits its event loop.
void quit_on_stop_signals(QCoreApplication& app);

}  // namespace cantaro::shell
