/*
 * Sorts mark types by name and adds up the notes that marks reach over. Notes, begun marks and
 * matched ends are only counted by measure as they arrive, so parts can be read one after another;
 * spanned_notes() then finds the sum in one pass over the measures.
 */
#include "score/input/markup_spans.hpp"

#include <algorithm>
#include <array>

namespace cantaro::score {
namespace {

constexpr std::array<std::string_view, 8> BEGIN_TYPES = {"start",      "up",        "down",    "crescendo",
                                                         "diminuendo", "sostenuto", "resume",  "let-ring"};
constexpr std::array<std::string_view, 2> END_TYPES = {"stop", "discontinue"};
// An end also follows a mark, so "stop" and "discontinue" stand in both lists.
constexpr std::array<std::string_view, 4> LATER_TYPES = {"stop", "discontinue", "continue", "change"};

template <std::size_t Size>
bool is_one_of(std::string_view name, const std::array<std::string_view, Size>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool begins_span(std::string_view type) { return is_one_of(type, BEGIN_TYPES); }

bool ends_span(std::string_view type) { return is_one_of(type, END_TYPES); }

bool follows_span(std::string_view type) { return is_one_of(type, LATER_TYPES); }

void SpanTally::note(std::size_t measure) { add_at(notes_, measure); }

void SpanTally::begin(const std::string& key, std::size_t measure) {
    add_at(begun_, measure);
    ++going_on_[key];
    ++never_ended_;
}

void SpanTally::end(const std::string& key, std::size_t measure) {
    const auto going = going_on_.find(key);
    // An end with no mark going on is dropped, which keeps never_ended_ from falling below zero.
    if (going == going_on_.end() || going->second == 0) {
        return;
    }
    --going->second;
    --never_ended_;
    add_at(ended_, measure);
}

// A mark from measure b to measure e spans the notes through e less those
// before b; the order in which ends meet their beginnings changes no sum.
std::uint64_t SpanTally::spanned_notes() const {
    const std::size_t measures = std::max({notes_.size(), begun_.size(), ended_.size()});
    std::uint64_t before = 0;
    std::uint64_t spanned = 0;
    for (std::size_t measure = 0; measure < measures; ++measure) {
        const std::uint64_t through = before + (measure < notes_.size() ? notes_[measure] : 0);
        // The unsigned sum may wrap below zero here, and the later additions bring it back. With
        // measures of 3, 4 and 5 notes, a mark from the second to the third takes off 3 and adds
        // 12, leaving 9.
        spanned -= (measure < begun_.size() ? begun_[measure] : 0) * before;
        spanned += (measure < ended_.size() ? ended_[measure] : 0) * through;
        before = through;
    }
    return spanned + never_ended_ * before;
}

void SpanTally::add_at(std::vector<std::uint64_t>& counts, std::size_t measure) {
    if (counts.size() <= measure) {
        counts.resize(measure + 1, 0);
    }
    ++counts[measure];
}

}  // namespace cantaro::score
