#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cantaro::shell {

inline constexpr const char* SCORE_SMOKE_TEST_SWITCH = "--score-smoke-test";

// Engraves the score named after "--score-smoke-test" in `arguments` with a
// fresh score service, writes page 1 as "score-smoke-raw.svg" and
// "score-smoke-qt.svg" into the working directory and prints one line about
// it. Returns 0, or 2 when no score path follows the switch; a score that
// cannot be engraved or a file that cannot be written throws.
int run_score_check(const std::vector<std::string>& arguments, std::ostream& out);

}  // namespace cantaro::shell
