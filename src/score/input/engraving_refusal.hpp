#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_text.hpp"

namespace cantaro::score {

// Refuses a score past an engraving limit, with a ResourceError naming the
// score's file and what it has too much of.
class LimitError {
public:
    explicit LimitError(const std::filesystem::path& path) : path_(path) {}

    [[noreturn]] void operator()(const std::string& what) const {
        throw ResourceError(practice::musicxml::score_subject(path_) + " is too large to engrave: it has " +
                            what + ".");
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
