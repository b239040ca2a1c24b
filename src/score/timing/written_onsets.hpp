#pragma once

// The lesson's notes as the cursor and the marks meet them on the page.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "score/timing/lesson_mapping.hpp"

namespace cantaro::score {

// Each distinct start of the lesson's notes with the written notes that
// start then, and the written notes whose keys are down at any time.
class WrittenOnsets {
public:
    explicit WrittenOnsets(std::vector<MappedNote> notes);

    std::size_t size() const { return times_.size(); }
    bool empty() const { return times_.empty(); }
    std::int64_t time(std::size_t onset) const { return times_[onset]; }
    // The written notes starting at the onset, each once, in lesson order.
    std::span<const int> starting(std::size_t onset) const;
    // The onset playing at a time: the last at or before it, the first
    // before every one. There must be an onset.
    std::size_t playing_at(std::int64_t milliseconds) const;
    // The same notes sound all through the stretch between two successive
    // starts or ends of notes: its number names what sounds.
    std::size_t stretch_at(std::int64_t milliseconds) const;
    // The written notes whose keys are down at a time (from their start to
    // just before their end), each once, by start.
    std::vector<int> sounding_at(std::int64_t milliseconds) const;

private:
    std::vector<MappedNote> notes_;
    std::vector<std::int64_t> times_;
    // Onset k's written notes are written_[first_written_[k]] up to
    // written_[first_written_[k + 1]].
    std::vector<std::size_t> first_written_;
    std::vector<int> written_;
    std::vector<std::int64_t> boundaries_;
    std::int64_t longest_ = 0;
};

}  // namespace cantaro::score
