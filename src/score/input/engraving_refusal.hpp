#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_text.hpp"

namespace cantaro::score {

// Refuses a score past an engraving limit, with a ResourceError naming the
// score's file, what it has too much of and what the learner can do.
//
// Held to a share of the limits on what a whole score has (its totals), a
// part of a score costs the library at most that share of what a score at
// the limits costs; the limits on what one element, measure or part holds,
// and on the staves, stay whole.
class LimitError {
public:
    explicit LimitError(const std::filesystem::path& path, double share = 1.0) : path_(path), share_(share) {}

    [[noreturn]] void operator()(const std::string& what) const {
        throw ResourceError(
            practice::musicxml::too_large_refusal(practice::musicxml::score_subject(path_), what));
    }

    // Refuses a total past its limit: "more than <limit> <what>".
    void at_most(std::uintmax_t count, std::uintmax_t limit, const std::string& what) const {
        at_most_each(count, total(limit), what);
    }
    // The same for what one element, measure or part holds, or the staves.
    void at_most_each(std::uintmax_t count, std::uintmax_t limit, const std::string& what) const {
        if (count > limit) {
            (*this)("more than " + std::to_string(limit) + " " + what);
        }
    }

    // The limit on a total, as this share of it.
    std::uintmax_t total(std::uintmax_t limit) const {
        return share_ >= 1.0 ? limit : static_cast<std::uintmax_t>(static_cast<double>(limit) * share_);
    }
    double total(double limit) const { return share_ >= 1.0 ? limit : limit * share_; }

private:
    const std::filesystem::path& path_;
    const double share_;
};

}  // namespace cantaro::score
