/*
 * Indexes lesson notes by time, so that lookups are binary searches over lists the constructor
 * sorts once. Notes that start together share one onset, whose index links playing_at to starting.
 */
#include "score/timing/written_onsets.hpp"

#include <algorithm>
#include <unordered_set>

namespace cantaro::score {

WrittenOnsets::WrittenOnsets(std::vector<MappedNote> notes) : notes_(std::move(notes)) {
    std::ranges::stable_sort(notes_, {}, &MappedNote::start);
    std::unordered_set<int> seen;
    // Starts 0, 0 and 500 with written notes 3, 5 and 3 give times_ {0, 500}, written_ {3, 5, 3}
    // and first_written_ {0, 2, 3}. Repeats are dropped within one onset, not across onsets.
    for (const MappedNote& note : notes_) {
        if (times_.empty() || times_.back() != note.start) {
            times_.push_back(note.start);
            first_written_.push_back(written_.size());
            seen.clear();
        }
        if (seen.insert(note.written).second) {
            written_.push_back(note.written);
        }
        boundaries_.push_back(note.start);
        boundaries_.push_back(note.end);
        longest_ = std::max(longest_, note.end - note.start);
    }
    // This closing entry gives the last onset an end, which starting reads at onset + 1.
    first_written_.push_back(written_.size());
    std::ranges::sort(boundaries_);
    boundaries_.erase(std::unique(boundaries_.begin(), boundaries_.end()), boundaries_.end());
}

std::span<const int> WrittenOnsets::starting(std::size_t onset) const {
    return std::span(written_).subspan(first_written_[onset], first_written_[onset + 1] - first_written_[onset]);
}

std::size_t WrittenOnsets::playing_at(std::int64_t milliseconds) const {
    const auto after = std::ranges::upper_bound(times_, milliseconds);
    return after == times_.begin() ? 0 : static_cast<std::size_t>(after - times_.begin()) - 1;
}

// Counts the starts and ends at or before the time. The number stays the same while the same notes
// sound: boundaries 0, 400 and 500 give 2 from 400 up to 500.
std::size_t WrittenOnsets::stretch_at(std::int64_t milliseconds) const {
    return static_cast<std::size_t>(std::ranges::upper_bound(boundaries_, milliseconds) - boundaries_.begin());
}

std::vector<int> WrittenOnsets::sounding_at(std::int64_t milliseconds) const {
    // No note that starts before the longest one's length ago still sounds.
    const auto first = std::ranges::lower_bound(notes_, milliseconds - longest_, {}, &MappedNote::start);
    const auto last = std::ranges::upper_bound(notes_, milliseconds, {}, &MappedNote::start);
    std::vector<int> sounding;
    std::unordered_set<int> seen;
    for (auto note = first; note != last; ++note) {
        // A note's end is exclusive, and a written note held by several lesson notes is listed
        // once, at its earliest start.
        if (milliseconds < note->end && seen.insert(note->written).second) {
            sounding.push_back(note->written);
        }
    }
    return sounding;
}

}  // namespace cantaro::score
