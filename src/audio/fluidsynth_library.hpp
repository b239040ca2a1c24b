#pragma once

#include <string>

namespace cantaro::audio {

// FluidSynth is opened when it is first used rather than when the program
// starts, so that a machine without it still runs the window, only without
// sound. The program's search path comes first: a copy in lib/ beside the
// program's directory wins over the system's.
inline constexpr const char* FLUIDSYNTH_LIBRARY = "libfluidsynth.so.3";

// Opens FluidSynth once; later calls return at once. Throws ResourceError
// when the library cannot be opened. Any thread.
void load_fluidsynth_library();

// The handle of a shared library opened by file name; ResourceError naming
// the library and the loader's reason when it cannot be opened.
void* open_shared_library(const std::string& name);

}  // namespace cantaro::audio
