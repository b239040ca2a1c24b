#include "practice/musicxml/repeat_unfolding.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_reader.hpp"

namespace cantaro::practice::musicxml {
namespace {

// A performance longer than this many times the written score is a loop.
constexpr std::size_t MAX_PERFORMED_PER_WRITTEN = 64;

// A volta bracket: the measures it spans and the passes it is played on.
struct Bracket {
    std::size_t start = 0;
    std::size_t stop = 0;
    std::vector<int> numbers;
    std::size_t group = 0;
};

// Brackets that follow one another directly form one group of alternatives.
struct BracketGroup {
    int last_number = 1;
    std::size_t end = 0;       // last measure of the last bracket
    bool repeats = false;      // a bracket ends with a backward repeat
    std::optional<int> fine;   // the first number of the first bracket holding a "Fine"
};

std::vector<MeasureNavigation> merged_navigation(const Score& score) {
    const auto& parts = score.parts();
    if (parts.empty()) {
        throw ResourceError("Cannot unfold repeats of a score without parts.");
    }
    const std::size_t count = parts.front()->measures().size();
    std::vector<MeasureNavigation> merged(count);
    for (const auto& part : parts) {
        if (part->measures().empty()) {
            throw ResourceError("Cannot unfold repeats: part '" + part->id() + "' has no measures.");
        }
        if (part->measures().size() != count) {
            throw ResourceError("Cannot unfold repeats: the parts have different numbers of measures.");
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto& nav = part->measures()[i]->navigation();
            auto& into = merged[i];
            into.repeat_forward = into.repeat_forward || nav.repeat_forward;
            into.repeat_backward = into.repeat_backward || nav.repeat_backward;
            into.repeat_times = into.repeat_times ? into.repeat_times : nav.repeat_times;
            into.ending_start = into.ending_start ? into.ending_start : nav.ending_start;
            into.ending_stop = into.ending_stop || nav.ending_stop;
            into.segno = into.segno || nav.segno;
            into.coda = into.coda || nav.coda;
            into.to_coda = into.to_coda || nav.to_coda;
            into.fine = into.fine || nav.fine;
            into.da_capo = into.da_capo || nav.da_capo;
            into.to_segno = into.to_segno || nav.to_segno;
            into.dal_segno = into.dal_segno || nav.dal_segno;
        }
    }
    return merged;
}

class PerformancePlanner {
public:
    explicit PerformancePlanner(std::vector<MeasureNavigation> navigation)
        : nav_(std::move(navigation)), bracket_at_(nav_.size(), NO_BRACKET) {
        find_brackets();
        find_jump_marks();
    }

    std::vector<std::size_t> plan() {
        std::size_t position = 0;
        bool by_jump = false;
        while (position < nav_.size()) {
            if (const auto skipped = skip_bracket(position)) {
                position = *skipped;
                by_jump = false;
                continue;
            }
            if (ends_at_segno_ && segno_ == position) {
                break;
            }
            arrive(position, by_jump);
            played_.push_back(position);
            if (played_.size() > limit()) {
                throw ResourceError("Cannot unfold repeats: the performance would not end.");
            }
            const auto next = leave(position);
            if (!next) {
                break;
            }
            by_jump = *next != position + 1;
            position = *next;
        }
        return played_;
    }

private:
    static constexpr std::size_t NO_BRACKET = static_cast<std::size_t>(-1);

    struct Section {
        std::size_t start = 0;
        int pass = 1;
        bool finished = false;  // its repeat is done; it only chooses the brackets that follow
    };

    std::size_t limit() const {
        return std::min(MAX_PERFORMED_MEASURES, std::max<std::size_t>(1, nav_.size()) * MAX_PERFORMED_PER_WRITTEN);
    }

    void find_brackets() {
        for (std::size_t i = 0; i < nav_.size(); ++i) {
            if (!nav_[i].ending_start) {
                continue;
            }
            Bracket bracket{i, bracket_stop(i), nav_[i].ending_start->numbers, 0};
            const bool continues_group = !brackets_.empty() && brackets_.back().stop + 1 == i;
            if (!continues_group) {
                groups_.push_back({});
            }
            bracket.group = groups_.size() - 1;
            if (bracket.numbers.empty()) {
                // Unnumbered alternatives count by their place in the group.
                const auto earlier = std::ranges::count_if(brackets_, [&](const Bracket& b) { return b.group == bracket.group; });
                bracket.numbers = {static_cast<int>(earlier) + 1};
            }
            for (const int number : bracket.numbers) {
                groups_.back().last_number = std::max(groups_.back().last_number, number);
            }
            groups_.back().end = bracket.stop;
            groups_.back().repeats = groups_.back().repeats || nav_[bracket.stop].repeat_backward;
            if (!groups_.back().fine && holds_fine(bracket)) {
                groups_.back().fine = bracket.numbers.front();
            }
            for (std::size_t j = bracket.start; j <= bracket.stop; ++j) {
                bracket_at_[j] = brackets_.size();
            }
            brackets_.push_back(std::move(bracket));
            i = brackets_.back().stop;
        }
    }

    bool holds_fine(const Bracket& bracket) const {
        return std::any_of(nav_.begin() + static_cast<std::ptrdiff_t>(bracket.start),
                           nav_.begin() + static_cast<std::ptrdiff_t>(bracket.stop) + 1,
                           [](const MeasureNavigation& n) { return n.fine; });
    }

    // A bracket ends where its stop is written, or, left open, just before
    // the next bracket; one never closed spans its first measure only.
    std::size_t bracket_stop(std::size_t start) const {
        for (std::size_t j = start; j < nav_.size(); ++j) {
            if (j > start && nav_[j].ending_start) {
                return open_bracket_stop(start, j);
            }
            if (nav_[j].ending_stop) {
                return j;
            }
        }
        return start;
    }

    // A bracket left open before the next one at `next` ends before a forward
    // repeat between them: a last ending left open does not take in the
    // repeated section after it.
    std::size_t open_bracket_stop(std::size_t start, std::size_t next) const {
        for (std::size_t j = start + 1; j < next; ++j) {
            if (nav_[j].repeat_forward) {
                return j - 1;
            }
        }
        return next - 1;
    }

    void find_jump_marks() {
        const bool has_to_coda = std::ranges::any_of(nav_, [](const MeasureNavigation& n) { return n.to_coda; });
        std::size_t codas_seen = 0;
        for (std::size_t i = 0; i < nav_.size(); ++i) {
            if (!has_to_coda && nav_[i].coda) {
                // Without a "To Coda" the first coda sign marks the jump, later ones the coda.
                if (codas_seen++ == 0) {
                    to_coda_.push_back(i);
                } else {
                    coda_targets_.push_back(i);
                }
            } else if (nav_[i].coda && !nav_[i].to_coda) {
                coda_targets_.push_back(i);
            }
            if (nav_[i].to_coda) {
                to_coda_.push_back(i);
            }
            if (nav_[i].segno && !segno_) {
                segno_ = i;
            }
        }
    }

    // Where to go instead of `position` when it opens a bracket not played on this pass.
    std::optional<std::size_t> skip_bracket(std::size_t position) {
        const std::size_t index = bracket_at_[position];
        if (index == NO_BRACKET || brackets_[index].start != position) {
            return std::nullopt;
        }
        const Bracket& bracket = brackets_[index];
        if (active_group_ != bracket.group) {
            active_group_ = bracket.group;
            group_owner_ = sections_.size() - 1;
        }
        const int pass = after_jump_ ? pass_after_jump(groups_[bracket.group]) : sections_[group_owner_].pass;
        if (std::ranges::find(bracket.numbers, pass) != bracket.numbers.end()) {
            return std::nullopt;
        }
        return bracket.stop + 1;
    }

    // After a jump the brackets are played as on the last pass, unless one
    // holds the "Fine" the jump leads to: the performance ends in that one.
    static int pass_after_jump(const BracketGroup& group) { return group.fine.value_or(group.last_number); }

    void arrive(std::size_t position, bool by_jump) {
        if (by_jump) {
            return;
        }
        if (active_group_ && position > groups_[*active_group_].end) {
            close_group();
        }
        if (nav_[position].repeat_forward && !after_jump_) {
            sections_.push_back({position, 1});
        }
    }

    // Leaving a group of brackets ends the section that chose among them,
    // when that section repeated.
    void close_group() {
        const BracketGroup& group = groups_[*active_group_];
        active_group_.reset();
        if (group_owner_ >= sections_.size() || (!group.repeats && !sections_[group_owner_].finished)) {
            return;
        }
        complete_section(group_owner_, group.end + 1);
    }

    // A section whose repeat is done leaves the stack. When only the start of
    // the piece (or of the jump) lies below it, that start moves to `next`: a
    // later backward repeat without a forward repeat of its own repeats from
    // just after the last repeat done, not from further back. A repeat nested
    // in a bracket the start chooses leaves the start where it is, as the
    // bracket's backward repeat still goes back there.
    void complete_section(std::size_t index, std::size_t next) {
        if (index > 0) {
            sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(index));
        }
        const bool start_chooses_bracket = active_group_ && group_owner_ == 0;
        if (index == 0 || (index == 1 && !start_chooses_bracket)) {
            sections_.front() = {next, 1};
        }
    }

    bool opens_bracket(std::size_t position) const {
        return position < nav_.size() && bracket_at_[position] != NO_BRACKET &&
               brackets_[bracket_at_[position]].start == position;
    }

    // The measure to play after `position`; nullopt at "Fine".
    std::optional<std::size_t> leave(std::size_t position) {
        const auto& nav = nav_[position];
        if (nav.repeat_backward && !after_jump_) {
            if (const auto target = repeat_target(position)) {
                return target;
            }
        }
        if (after_jump_ && nav.fine) {
            return std::nullopt;
        }
        if (after_jump_ && std::ranges::find(to_coda_, position) != to_coda_.end()) {
            if (const auto coda = coda_after(position)) {
                return coda;
            }
        }
        // A da capo as far as a segno the score lacks leads nowhere.
        const bool leads_nowhere = nav.da_capo && nav.to_segno && !segno_;
        if ((nav.da_capo || nav.dal_segno) && !after_jump_ && !leads_nowhere) {
            ends_at_segno_ = nav.da_capo && nav.to_segno;
            return jump_back(nav.dal_segno && !nav.da_capo);
        }
        return position + 1;
    }

    std::optional<std::size_t> repeat_target(std::size_t position) {
        const std::size_t index = bracket_at_[position];
        if (index != NO_BRACKET && brackets_[index].stop == position && active_group_ == brackets_[index].group) {
            Section& owner = sections_[group_owner_];
            if (owner.pass >= groups_[brackets_[index].group].last_number) {
                return std::nullopt;
            }
            ++owner.pass;
            return owner.start;
        }
        int& count = repeat_counts_[position];
        const int times = nav_[position].repeat_times.value_or(DEFAULT_REPEAT_TIMES);
        if (count < times - 1) {
            ++count;
            ++sections_.back().pass;
            return sections_.back().start;
        }
        count = 0;
        const bool owns_group = active_group_ && group_owner_ == sections_.size() - 1;
        if (opens_bracket(position + 1) || owns_group) {
            sections_.back().finished = true;  // the brackets that follow still need its pass
        } else {
            complete_section(sections_.size() - 1, position + 1);
        }
        return std::nullopt;
    }

    std::optional<std::size_t> coda_after(std::size_t position) const {
        for (const std::size_t target : coda_targets_) {
            if (target > position) {
                return target;
            }
        }
        return std::nullopt;
    }

    std::size_t jump_back(bool to_segno) {
        if (to_segno && !segno_) {
            throw ResourceError("Cannot unfold repeats: a dal segno has no segno to return to.");
        }
        after_jump_ = true;
        active_group_.reset();
        const std::size_t target = to_segno ? *segno_ : 0;
        sections_ = {{target, 1}};
        group_owner_ = 0;
        return target;
    }

    std::vector<MeasureNavigation> nav_;
    std::vector<Bracket> brackets_;
    std::vector<BracketGroup> groups_;
    std::vector<std::size_t> bracket_at_;
    std::vector<std::size_t> to_coda_;
    std::vector<std::size_t> coda_targets_;
    std::optional<std::size_t> segno_;
    std::vector<Section> sections_{{0, 1}};
    std::optional<std::size_t> active_group_;
    std::size_t group_owner_ = 0;
    std::map<std::size_t, int> repeat_counts_;
    bool after_jump_ = false;
    bool ends_at_segno_ = false;  // a da capo as far as the segno is under way
    std::vector<std::size_t> played_;
};

using CopyMap = std::unordered_map<const Element*, const Element*>;

void check_performed_size(const Score& written, const std::vector<std::size_t>& order) {
    std::size_t elements = 0;
    for (const auto& part : written.parts()) {
        for (const std::size_t index : order) {
            elements += part->measures()[index]->elements().size();
        }
    }
    if (elements > MAX_PERFORMED_ELEMENTS) {
        throw ResourceError("Cannot unfold repeats: the performed score would be too large.");
    }
}

// Copies of each measure's top-level elements, per performed position.
std::vector<CopyMap> copy_measures(const Score& written, Score& performed, const std::vector<std::size_t>& order) {
    check_performed_size(written, order);
    std::vector<CopyMap> copies(order.size());
    for (const auto& source_part : written.parts()) {
        Part& part = performed.add_part(source_part->id(), source_part->name(), source_part->staff(),
                                        source_part->written_id());
        part.set_description(source_part->description());
        for (std::size_t position = 0; position < order.size(); ++position) {
            const Measure& source = *source_part->measures()[order[position]];
            MeasureInfo info = source.info();
            info.navigation = {};  // the performed score has nothing left to unfold
            info.written_index = source.written_index();
            Measure& measure = part.add_measure(std::move(info));
            for (const auto& element : source.elements()) {
                copies[position][element.get()] = &measure.add_element(element->clone());
            }
        }
    }
    return copies;
}

const GeneralNote* copy_of(const std::vector<CopyMap>& copies, std::size_t position, const GeneralNote* element) {
    if (element == nullptr) {
        return nullptr;
    }
    const auto found = copies[position].find(element);
    return found == copies[position].end() ? nullptr : as_note_or_chord(found->second);
}

// Where the performance, playing on from `position` without a jump, plays
// written measure `measure`; none when a jump comes first.
std::optional<std::size_t> played_on_to(const std::vector<std::size_t>& order, std::size_t position,
                                        std::size_t measure) {
    for (std::size_t at = position; at < order.size(); ++at) {
        if (order[at] == measure) {
            return at;
        }
        if (at + 1 < order.size() && order[at + 1] != order[at] + 1) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Each pass through a spanner's first measure gets a copy of the spanner; its
// last element is the copy played on to from there in that same pass, if
// there is one: a spanner into an ending not played again, or across a jump
// back (from one ending to the next), loses its end.
void copy_spanners(const Score& written, Score& performed, const std::vector<std::size_t>& order,
                   const std::vector<CopyMap>& copies) {
    std::vector<std::vector<std::size_t>> positions_of(written.parts().front()->measures().size());
    for (std::size_t position = 0; position < order.size(); ++position) {
        positions_of[order[position]].push_back(position);
    }
    for (std::size_t p = 0; p < written.parts().size(); ++p) {
        Part& part = *performed.parts()[p];
        for (const auto& spanner : written.parts()[p]->spanners()) {
            const GeneralNote* anchor = spanner->first() ? spanner->first() : spanner->last();
            const std::size_t anchor_measure = anchor->measure()->index();
            for (const std::size_t position : positions_of[anchor_measure]) {
                const GeneralNote* last = nullptr;
                if (spanner->first() && spanner->last()) {
                    if (const auto found = played_on_to(order, position, spanner->last()->measure()->index())) {
                        last = copy_of(copies, *found, spanner->last());
                    }
                } else if (!spanner->first()) {
                    last = copy_of(copies, position, spanner->last());
                }
                part.add_spanner(spanner->kind(), copy_of(copies, position, spanner->first()), last);
            }
        }
    }
}

}  // namespace

std::vector<std::size_t> performed_measure_order(const Score& score) {
    return PerformancePlanner(merged_navigation(score)).plan();
}

std::shared_ptr<const Score> unfold_repeats(const Score& score) {
    const auto order = performed_measure_order(score);
    auto performed = std::make_shared<Score>();
    performed->set_title(score.title());
    const auto copies = copy_measures(score, *performed, order);
    copy_spanners(score, *performed, order, copies);
    return performed;
}

}  // namespace cantaro::practice::musicxml
