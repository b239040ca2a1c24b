#pragma once

// What the Qt SVG renderer refuses of a page as it reads it: the messages it
// logs under its own logging category, such as an element it will not place
// where the page puts it. Qt drops what it refuses, so each message is
// something the page would not show.

#include <string>
#include <vector>

namespace cantaro::score::qt_svg {

// The logging category the renderer reports under.
inline constexpr const char* RENDERER_LOG_CATEGORY = "qt.svg";

// The renderer's messages on reading the page, in order. Pages may be read on
// several threads at once: each call hears only what its own reading says,
// and the renderer's messages on any other thread, like every other message,
// go to the handler installed before.
std::vector<std::string> renderer_refusals(const std::string& svg);

}  // namespace cantaro::score::qt_svg
