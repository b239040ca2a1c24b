#include "score/input/performed_extent.hpp"

#include <algorithm>
#include <optional>

#include "practice/musicxml/score_reader.hpp"

namespace cantaro::score {
namespace {

using practice::musicxml::DEFAULT_REPEAT_TIMES;
using practice::musicxml::MeasureNavigation;

// The marks at which the engraving library starts a new section.
std::uint64_t section_marks(const MeasureNavigation& navigation) {
    return static_cast<std::uint64_t>(navigation.repeat_forward) + navigation.repeat_backward +
           navigation.ending_start.has_value() + navigation.segno + navigation.coda + navigation.to_coda +
           navigation.da_capo + navigation.dal_segno;
}

// Marks beside which the engraving library loses a forward repeat.
bool loses_forward_repeat(const MeasureNavigation& navigation) {
    return navigation.repeat_backward || navigation.segno || navigation.coda || navigation.to_coda ||
           navigation.fine || navigation.da_capo || navigation.dal_segno;
}

// Walks the written positions once, adding every pass played again over the
// positions it covers.
class PerformancePlan {
public:
    PerformancePlan(const std::vector<WrittenPosition>& positions, std::uint64_t passes_limit)
        : passes_limit_(passes_limit),
          extra_plays_(positions.size() + 1, 0),
          marks_before_(positions.size() + 1, 0) {
        for (std::size_t index = 0; index < positions.size() && passes_ <= passes_limit_; ++index) {
            walk(index, positions[index].navigation);
        }
    }

    // How often each position is played.
    std::vector<std::uint64_t> plays() const {
        std::vector<std::uint64_t> plays(extra_plays_.size() - 1);
        std::int64_t extra = 0;
        for (std::size_t index = 0; index < plays.size(); ++index) {
            extra += extra_plays_[index];
            plays[index] = 1 + static_cast<std::uint64_t>(extra);
        }
        return plays;
    }

    std::uint64_t passes() const { return passes_; }

private:
    // A section played `again` more times.
    struct Repeat {
        std::size_t first = 0;
        std::size_t last = 0;
        std::uint64_t again = 0;
    };

    void walk(std::size_t index, const MeasureNavigation& navigation) {
        marks_before_[index + 1] = marks_before_[index] + section_marks(navigation);
        if (navigation.repeat_forward && !loses_forward_repeat(navigation)) {
            section_start_ = index;
        }
        if (navigation.segno && !segno_) {
            segno_ = index;
        }
        if (navigation.coda && !coda_) {
            coda_ = index;
        }
        if (navigation.repeat_backward) {
            const auto times = static_cast<std::uint64_t>(navigation.repeat_times.value_or(DEFAULT_REPEAT_TIMES));
            const Repeat repeat{section_start_, index, times - 1};
            take(repeat);
            if (coda_) {
                repeats_since_coda_.push_back(repeat);
            }
        }
        if (navigation.da_capo || navigation.dal_segno) {
            jump_back(navigation.da_capo ? 0 : segno_.value_or(0), index);
        } else if (navigation.to_coda && coda_) {
            jump_back(*coda_, index);
            // After this jump the library takes the repeats it passes again.
            for (auto repeat = repeats_since_coda_.begin();
                 repeat != repeats_since_coda_.end() && passes_ <= passes_limit_; ++repeat) {
                take(*repeat);
            }
        }
    }

    void take(const Repeat& repeat) {
        play_again(repeat.first, repeat.last, repeat.again);
        passes_ += repeat.again + 1;
    }

    void jump_back(std::size_t target, std::size_t index) {
        play_again(target, index, 1);
        passes_ += 1 + marks_before_[index + 1] - marks_before_[target];
    }

    void play_again(std::size_t first, std::size_t last, std::uint64_t times) {
        extra_plays_[first] += static_cast<std::int64_t>(times);
        extra_plays_[last + 1] -= static_cast<std::int64_t>(times);
    }

    const std::uint64_t passes_limit_;
    // Differences of the extra plays from one position to the next.
    std::vector<std::int64_t> extra_plays_;
    // Section marks before each position, for the sections a jump passes again.
    std::vector<std::uint64_t> marks_before_;
    std::vector<Repeat> repeats_since_coda_;
    std::size_t section_start_ = 0;
    std::optional<std::size_t> segno_;
    std::optional<std::size_t> coda_;
    std::uint64_t passes_ = 0;
};

}  // namespace

PerformedExtent performed_extent(const std::vector<WrittenPosition>& positions,
                                 const std::vector<WrittenPart>& parts, std::uint64_t passes_limit) {
    const PerformancePlan plan(positions, passes_limit);
    const std::vector<std::uint64_t> plays = plan.plays();
    // Measures played up to each position, for the parts that end early.
    std::vector<std::uint64_t> played_before(plays.size() + 1, 0);
    PerformedExtent extent{.passes = plan.passes()};
    for (std::size_t index = 0; index < plays.size(); ++index) {
        played_before[index + 1] = played_before[index] + plays[index];
        extent.notes += plays[index] * positions[index].notes;
    }
    for (const WrittenPart& part : parts) {
        extent.staff_measures += part.staves * played_before[std::min(part.measures, plays.size())];
    }
    return extent;
}

}  // namespace cantaro::score
