#pragma once

// Pedal and hairpin directions sit at positions in the score, not on notes;
// once a part is read they are resolved to the notes they span.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

// A pedal or wedge direction, positioned in the score and resolved to the
// notes it spans once the whole part is read.
struct PositionalMark {
    int staff = 1;
    SpannerKind kind = SpannerKind::PEDAL_MARK;
    std::string type;
    int number = 1;
    Rational position;
};

struct SpannerRecord {
    SpannerKind kind;
    int staff;
    const GeneralNote* first;
    const GeneralNote* last;
};

class MarkSpanResolver {
public:
    // One part per staff of the written part, staff n at index n - 1.
    explicit MarkSpanResolver(const std::vector<Part*>& staff_parts);

    // Pedal marks (a "change" ends one span and starts the next) and wedges
    // (paired by number); a mark left open keeps a missing last element.
    std::vector<SpannerRecord> resolve(const std::vector<PositionalMark>& marks) const;

private:
    using TimedNote = std::pair<Rational, const GeneralNote*>;

    std::pair<const GeneralNote*, const GeneralNote*> span_notes(int staff, Rational start,
                                                                 std::optional<Rational> stop) const;
    void add_spanner(std::vector<SpannerRecord>& spanners, SpannerKind kind, int staff, Rational start,
                     std::optional<Rational> stop) const;
    int staff_of_part(const Part* part) const;

    const std::vector<Part*>& staff_parts_;
    std::vector<std::vector<TimedNote>> timed_notes_;
};

}  // namespace cantaro::practice::musicxml
