/*
 * Pairs the start and stop directions of pedals and wedges by walking the marks once, then turns
 * each pair of positions into the first and last note between them. The lookup relies on per-staff
 * note lists that the constructor sorts by score offset. A mark for which no staff has a fitting
 * note leaves no record.
 */
#include "practice/musicxml/mark_spans.hpp"

#include <algorithm>
#include <iterator>
#include <map>

namespace cantaro::practice::musicxml {
namespace {

struct OpenMark {
    int staff = 1;
    SpannerKind kind = SpannerKind::PEDAL_MARK;
    Rational start;
};

// A "start" also ends a pedal that is still down, so the earlier span closes where the new one
// begins.
bool ends_pedal(const std::string& type) {
    return type == "stop" || type == "change" || type == "discontinue" || type == "start";
}

bool starts_pedal(const std::string& type) { return type == "start" || type == "change" || type == "resume"; }

}  // namespace

// Keeps a reference to `staff_parts`, not a copy, so the caller's vector must outlive the
// resolver.
MarkSpanResolver::MarkSpanResolver(const std::vector<Part*>& staff_parts) : staff_parts_(staff_parts) {
    for (const Part* part : staff_parts_) {
        auto& timed = timed_notes_.emplace_back();
        for (const GeneralNote* note : notes_and_chords(*part)) {
            timed.emplace_back(note->score_offset(), note);
        }
        std::ranges::stable_sort(timed, {}, &TimedNote::first);
    }
}

// Pairing follows list order, not position. One pedal is open at a time for all staves, while
// wedges of different numbers may overlap.
std::vector<SpannerRecord> MarkSpanResolver::resolve(const std::vector<PositionalMark>& marks) const {
    std::vector<SpannerRecord> spanners;
    std::optional<OpenMark> pedal;
    std::map<int, OpenMark> wedges;
    for (const auto& mark : marks) {
        if (mark.kind == SpannerKind::PEDAL_MARK) {
            // Ending comes before starting, so that a "change" closes the old span and leaves the
            // new one open.
            if (ends_pedal(mark.type) && pedal) {
                add_spanner(spanners, SpannerKind::PEDAL_MARK, pedal->staff, pedal->start, mark.position);
                pedal.reset();
            }
            if (starts_pedal(mark.type)) {
                pedal = OpenMark{mark.staff, SpannerKind::PEDAL_MARK, mark.position};
            }
        } else if (mark.type == "stop") {
            if (const auto open = wedges.find(mark.number); open != wedges.end()) {
                add_spanner(spanners, open->second.kind, open->second.staff, open->second.start, mark.position);
                wedges.erase(open);
            }
        } else if (mark.type == "crescendo" || mark.type == "diminuendo") {
            wedges[mark.number] = OpenMark{mark.staff, mark.kind, mark.position};
        }
    }
    if (pedal) {
        add_spanner(spanners, SpannerKind::PEDAL_MARK, pedal->staff, pedal->start, std::nullopt);
    }
    for (const auto& [number, open] : wedges) {
        add_spanner(spanners, open.kind, open.staff, open.start, std::nullopt);
    }
    return spanners;
}

// The notes starting in [start, stop) of the mark's staff, else of any other
// staff; a mark that stops where it starts spans the note starting there.
std::pair<const GeneralNote*, const GeneralNote*> MarkSpanResolver::span_notes(int staff, Rational start,
                                                                               std::optional<Rational> stop) const {
    // Staff 2 of 3 is searched in the order 2, 1, 3.
    std::vector<int> staves{staff};
    for (int other = 1; other <= static_cast<int>(staff_parts_.size()); ++other) {
        if (other != staff) {
            staves.push_back(other);
        }
    }
    for (const int candidate : staves) {
        // Staff numbers count from 1, so `staff` must lie between 1 and the number of parts.
        const auto& notes = timed_notes_[static_cast<std::size_t>(candidate - 1)];
        const auto first = std::ranges::lower_bound(notes, start, {}, &TimedNote::first);
        if (first == notes.end() || (stop && first->first > *stop)) {
            continue;
        }
        if (!stop) {
            return {first->second, nullptr};
        }
        // With notes at 0, 1, 2 and 3, a mark from 1 to 3 finds `first` at 1 and `after` at 3, and
        // so spans the notes at 1 and 2.
        const auto after = std::ranges::lower_bound(notes, *stop, {}, &TimedNote::first);
        if (after != first) {
            return {first->second, std::prev(after)->second};
        }
        // Here the first note found lies exactly at the stop, which counts only for a mark of no
        // length; otherwise the next staff is tried.
        if (start == *stop) {
            return {first->second, first->second};
        }
    }
    return {nullptr, nullptr};
}

void MarkSpanResolver::add_spanner(std::vector<SpannerRecord>& spanners, SpannerKind kind, int staff, Rational start,
                                   std::optional<Rational> stop) const {
    const auto [first, last] = span_notes(staff, start, stop);
    if (first != nullptr) {
        // The staff recorded is that of the note found, which differs from the mark's when another
        // staff supplied it.
        spanners.push_back({kind, staff_of_part(first->measure()->part()), first, last});
    }
}

int MarkSpanResolver::staff_of_part(const Part* part) const {
    const auto found = std::ranges::find(staff_parts_, part);
    return found == staff_parts_.end() ? 1 : 1 + static_cast<int>(found - staff_parts_.begin());
}

}  // namespace cantaro::practice::musicxml
