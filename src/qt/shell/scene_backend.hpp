#pragma once

#include <string_view>

namespace cantaro::shell {

// Where OpenGL draws on the processor (a machine without a graphics card,
// a virtual display), Qt Quick's OpenGL renderer redraws the whole window
// for every frame of playback and takes cores; its software renderer
// redraws only what moved. The window draws with the one that costs less.

// Whether an OpenGL renderer's name is that of a software rasteriser.
bool is_software_rasteriser(std::string_view renderer);

// Before the first window: chooses the software renderer where OpenGL
// would draw in software or cannot start. A backend set in the
// environment is left as it is.
void choose_scene_backend();

}  // namespace cantaro::shell
