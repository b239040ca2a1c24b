#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string_view>

#include "score/host/engraving_toolkit.hpp"

namespace cantaro::shell {

// The environment variable whose value "1" runs the bundled-lesson check
// instead of the application.
inline constexpr const char* BUNDLE_SMOKE_TEST_VARIABLE = "CANTARO_BUNDLE_SMOKE_TEST";
inline constexpr std::string_view BUNDLE_SMOKE_TEST_ON = "1";

// Opens the synthesizer library, then reads and engraves every bundled lesson of `lessons_directory` in name
// order, writing one flushed line per lesson and a closing line to `out`.
// The lessons are engraved by `engraver`, or without one by the engraving
// host the program finds for itself. Returns 0; the first failure propagates
// unchanged and ends the check (std::runtime_error when the directory holds
// no lesson).
int check_bundled_lessons(std::ostream& out, const std::filesystem::path& lessons_directory,
                          std::shared_ptr<score::EngravingToolkit> engraver = nullptr);

}  // namespace cantaro::shell
