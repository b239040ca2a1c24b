#pragma once

namespace cantaro::shell {

inline constexpr const char* UI_ONLY_SWITCH = "--ui-only";
inline constexpr int EXIT_NO_ROOT_OBJECT = 1;

// The interactive program: logging, the Qt application with its style,
// icon, fonts and identity, the services, the audio and MIDI runtime (or
// UI-only mode without it), the bridge, the QML view, the event loop and the
// orderly shutdown. Returns the process exit status; an error outside the
// runtime's own building propagates. `argc` and `argv` go to the Qt
// application, which removes its own options from them.
int run_application(int& argc, char** argv);

}  // namespace cantaro::shell
