#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/exceptions.hpp"

namespace cantaro::score {

// Refuses a score past an engraving limit, with a ResourceError naming the
// score and what it has too much of.
class LimitError {
public:
    explicit LimitError(const std::filesystem::path& path) : path_(path) {}

    [[noreturn]] void operator()(const std::string& what) const {
        throw ResourceError("The score " + path_.string() + " is too large to engrave: it has " + what + ".");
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
