#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_text.hpp"

namespace cantaro::score {

// Refuses a score past an engraving limit, with a ResourceError naming the
// score's file, what it has too much of and what the learner can do.
class LimitError {
public:
    explicit LimitError(const std::filesystem::path& path) : path_(path) {}

    [[noreturn]] void operator()(const std::string& what) const {
        throw ResourceError(practice::musicxml::score_subject(path_) + " is too large for Cantaro to show: it has " +
                            what + ". Choose a shorter or simpler score.");
    }

    // Refuses a count past its limit: "more than <limit> <what>".
    void at_most(std::uintmax_t count, std::uintmax_t limit, const std::string& what) const {
        if (count > limit) {
            (*this)("more than " + std::to_string(limit) + " " + what);
        }
    }

private:
    const std::filesystem::path& path_;
};

}  // namespace cantaro::score
