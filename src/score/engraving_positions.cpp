/*
 * Puts backup and forward elements into a measure so that the library reading it lays the notes
 * where they belong. One class models that library: the position the written durations add up to,
 * the position really laid, and the end and lag of the voices. The other edits the XML, asks the
 * model for the moves needed and feeds inserted moves and notes back to it. Notes and marks must
 * therefore come in the order they stand in the measure, with the finish last.
 */
#include "score/engraving_positions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "foundation/numeric.hpp"
#include "score/svg_numbers.hpp"

namespace cantaro::score {
namespace {

// Positions closer than this, in quarter notes, are one.
constexpr double SAME_POSITION = 1e-9;
// The shortest note value the library fills silence with, a 256th, as the
// times a whole note is halved to it.
constexpr int SHORTEST_REST_HALVINGS = 8;
constexpr double WHOLE_NOTE_QUARTERS = 4.0;

// A count of divisions this close to a whole number is written as one.
constexpr double WHOLE_DIVISIONS = 1e-6;

bool same(double a, double b) { return std::abs(a - b) <= SAME_POSITION; }

// A whole number of any size in plain digits.
std::string whole_number_text(double value) {
    // The largest double has 309 digits before the point (max_exponent10 is 308); one more place
    // is left for a sign.
    std::array<char, std::numeric_limits<double>::max_exponent10 + 2> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed, 0);
    return std::string(digits.data(), written.ptr);
}

}  // namespace

EngravingPositions::Voice EngravingPositions::voice(const VoiceKey& key) const {
    const auto found = voices_.find(key);
    return found == voices_.end() ? Voice{} : found->second;
}

double EngravingPositions::voice_end(const VoiceKey& key) const { return voice(key).end; }

std::vector<EngravingPositions::Move> EngravingPositions::moves_to_note(const VoiceKey& key, double start,
                                                                        bool back_up) const {
    const Voice current = voice(key);
    // No move is needed when place_note would start the note at the voice's end by itself, that
    // is, while the laid position plus the lag does not pass that end.
    if (!back_up && same(start, current.end) && laid_ + current.lag <= current.end + SAME_POSITION) {
        return {};
    }
    const double need = start - current.lag;
    if (!back_up && need >= laid_ - SAME_POSITION) {
        return moves_to(need);
    }
    // A backup adds to the voice's lag how far the library's position stands
    // past the written one.
    const double lag = voices_.contains(key) ? current.lag + laid_ - written_ : 0.0;
    const double after_backup = start - lag;
    if (after_backup <= written_ + SAME_POSITION) {
        return {{true, std::max(0.0, written_ - after_backup)}};
    }
    return {{true, 0.0}, {false, after_backup - written_}};
}

std::vector<EngravingPositions::Move> EngravingPositions::moves_to(double position) const {
    if (same(position, laid_)) {
        return {};
    }
    if (position > laid_) {
        return {{false, position - laid_}};
    }
    if (position <= written_ + SAME_POSITION) {
        return {{true, std::max(0.0, written_ - position)}};
    }
    // The position lies between the written and the laid one. A backup of zero length first drops
    // the laid position to the written one: with 2 written, 3 laid and 2.5 wanted, the moves are
    // backup 0 and forward 0.5.
    return {{true, 0.0}, {false, position - written_}};
}

void EngravingPositions::apply(const Move& move) {
    if (!move.backup) {
        laid_ += move.length;
        written_ += move.length;
        return;
    }
    // Must run before the two positions are overwritten. With 3 laid and 2 written, a zero backup
    // takes the laid position to 2 and raises a lag of 0 to 1, so their sum stays 3.
    for (auto& [key, voice] : voices_) {
        voice.lag += laid_ - written_;
    }
    laid_ = written_ - move.length;
    written_ = laid_;
}

double EngravingPositions::place_note(const VoiceKey& key, double length) {
    Voice& current = voices_[key];
    // A voice cannot start before its own end, and this is where the two positions drift apart.
    // With an end of 2, 1 both laid and written, and no lag, a note of length 1 starts at 2 and
    // leaves 3 laid but 2 written.
    const double start = std::max(current.end, laid_ + current.lag);
    current.end = start + length;
    current.lag = 0.0;
    laid_ = current.end;
    written_ += length;
    return start;
}

EngravedMeasureText::EngravedMeasureText(const pugi::xml_node& measure) : measure_(measure) {
    const std::string_view name = measure.name();
    const std::size_t colon = name.find(':');
    prefix_ = colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1));
}

void EngravedMeasureText::set_divisions(double divisions) { divisions_ = divisions; }

void EngravedMeasureText::take_out(const pugi::xml_node& move) {
    measure_.remove_child(move);
    pending_ = true;
}

void EngravedMeasureText::note(const pugi::xml_node& note, const VoiceKey& voice, double start, double length) {
    const double end = library_.voice_end(voice);
    const double target = end + std::max(0.0, rounded_gap(start - end));
    // A change of voice forces a backup when a move was taken out before this note, or when the
    // voice goes on from its end without a gap. A start before that end has already been raised to
    // it.
    const bool other_voice = last_voice_ && *last_voice_ != voice;
    insert_moves(library_.moves_to_note(voice, target, other_voice && (pending_ || end > target - SAME_POSITION)),
                 note);
    library_.place_note(voice, length);
    last_voice_ = voice;
    pending_ = false;
}

void EngravedMeasureText::mark(const pugi::xml_node& element, double position) {
    insert_moves(library_.moves_to(position), element);
    pending_ = false;
}

void EngravedMeasureText::finish(double position) {
    if (pending_) {
        // The empty node makes insert_moves append at the end of the measure, as no element
        // follows.
        insert_moves(library_.moves_to(position), pugi::xml_node());
    }
}

void EngravedMeasureText::insert_moves(const std::vector<EngravingPositions::Move>& moves,
                                       const pugi::xml_node& before) {
    for (const EngravingPositions::Move& move : moves) {
        const std::string name = prefix_ + (move.backup ? "backup" : "forward");
        pugi::xml_node element = before ? measure_.insert_child_before(name.c_str(), before)
                                        : measure_.append_child(name.c_str());
        const double divisions = move.length * divisions_;
        const double whole = round_half_even(divisions);
        element.append_child((prefix_ + "duration").c_str())
            .text()
            .set(std::abs(divisions - whole) <= WHOLE_DIVISIONS ? whole_number_text(whole).c_str() : format_shortest(divisions).c_str());
        library_.apply(move);
    }
}

// The gap to the nearest multiple of the shortest rest the divisions hold whole.
double EngravedMeasureText::rounded_gap(double gap) const {
    double unit = WHOLE_NOTE_QUARTERS;
    for (int halvings = 1; halvings <= SHORTEST_REST_HALVINGS; ++halvings) {
        const double candidate = WHOLE_NOTE_QUARTERS / std::ldexp(1.0, halvings);
        const double in_divisions = candidate * divisions_;
        // Once a value is not whole in divisions, its halves are not either, so the search stops.
        // With 2 divisions to a quarter, 2, 1 and 0.5 pass and 0.25 fails; a gap of 0.7 is then
        // 1.4 units and becomes 0.5.
        if (in_divisions != std::floor(in_divisions)) {
            break;
        }
        unit = candidate;
    }
    return round_half_even(gap / unit) * unit;
}

}  // namespace cantaro::score
