#pragma once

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

private:
    const std::filesystem::path& path_;
};

}  // namespace cantaro::score
