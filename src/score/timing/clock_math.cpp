#include "score/timing/clock_math.hpp"

namespace cantaro::score {
namespace {

// Onset k of L pairs with the note event at the same relative position of N.
std::size_t paired_note_event(std::size_t lesson_index, std::size_t lesson_count, std::size_t note_count) {
    const double relative = static_cast<double>(lesson_index) * static_cast<double>(note_count - 1) /
                            static_cast<double>(lesson_count - 1);
    return static_cast<std::size_t>(round_half_even_int(relative));
}

}  // namespace

std::optional<OnsetPairing> pair_onsets(std::int64_t milliseconds, const std::vector<std::int64_t>& lesson_onsets,
                                        std::size_t note_count) {
    if (lesson_onsets.empty() || note_count == 0) {
        return std::nullopt;
    }
    const std::size_t lesson_count = lesson_onsets.size();
    OnsetPairing pairing;
    pairing.lesson_index = last_at_or_before(lesson_onsets, milliseconds);
    if (lesson_count == 1 || note_count == 1) {
        return pairing;
    }
    pairing.score_index = paired_note_event(pairing.lesson_index, lesson_count, note_count);
    if (pairing.lesson_index + 1 >= lesson_count || pairing.score_index + 1 >= note_count) {
        return pairing;
    }
    pairing.next_lesson_index = pairing.lesson_index + 1;
    // Between two onsets the score time always moves on by one note event at least.
    pairing.next_score_index = std::min(
        std::max(paired_note_event(*pairing.next_lesson_index, lesson_count, note_count), pairing.score_index + 1),
        note_count - 1);
    return pairing;
}

}  // namespace cantaro::score
