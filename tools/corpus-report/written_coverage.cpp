/*
 * Compares the notes a score writes with those a lesson sounds, and reports as JSON where the two
 * part, by written measure. The lesson is first turned into a map from written note number to its
 * earliest onset in each performed measure, so that the passes of a repeat stay apart, and each
 * staff is paired with the hands' reason for leaving it out, if any. Coverage holds both unchanged
 * while its counting passes fill the tallies, and run assembles the result last. Note numbers are
 * indices into the score's note list, in file order, and the order checks rest on that.
 */
#include "written_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lesson_measures.hpp"
#include "practice/musicxml/piano_hands.hpp"
#include "practice/musicxml/score.hpp"

namespace cantaro::corpus {
namespace {

// Written places closer than this, in quarter notes, are one.
constexpr double SAME_PLACE_QUARTERS = 1.0 / 256.0;
// The key for unplayed notes that unplayed_reason finds no reason for; these are also listed by
// measure.
constexpr std::string_view UNEXPLAINED = "unexplained";

// The lesson onset of each written note it plays, by the performed measure
// it plays it in: the first of the notes it plays there (an ornament plays
// several).
using PassOnsets = std::map<int, double>;
using Onsets = std::map<int, PassOnsets>;

// A lesson note that names no written note, or falls in no measure, is dropped, so a written note
// played only by such notes counts as unplayed.
Onsets lesson_onsets(const MidiLesson& lesson) {
    const std::vector<LessonMeasure> measures = lesson_measures(lesson);
    Onsets onsets;
    for (const NoteEvent& note : lesson.notes) {
        // The measure is looked up by the notation onset where there is one, while the onset
        // stored is the sounding one. A note whose two times lie on either side of a barline is
        // thus filed under the measure of its notation.
        const LessonMeasure* measure = measure_at(measures, note.notation_started_at.value_or(note.started_at));
        if (note.written_note && measure != nullptr) {
            const auto [pass, added] = onsets[*note.written_note].emplace(measure->index, note.started_at);
            pass->second = std::min(pass->second, note.started_at);
        }
    }
    return onsets;
}

// Whether, in a performed measure that plays both, `one` sounds before
// `other` by more than the tolerance.
bool sounds_earlier(const PassOnsets& one, const PassOnsets& other) {
    // Only onsets in the same performed measure are compared, so a repeat's second pass is not
    // held against its first. With onsets of 5.000 and 5.003 in one measure, 5.000 is below 5.002
    // and the first is earlier; with 5.000 and 5.0005 neither is. Notes that share no performed
    // measure give false both ways.
    return std::ranges::any_of(one, [&](const auto& pass) {
        const auto same = other.find(pass.first);
        return same != other.end() && pass.second < same->second - GRACE_ORDER_TOLERANCE_SECONDS;
    });
}

// Each staff the score writes, by written part id and staff number, and why
// the lesson's hands leave it out (none for a staff they play).
using StaffPlay = std::map<std::pair<std::string, int>, std::optional<UnplayedReason>>;

// A part without a staff number is filed as staff 1, the number a written note without a staff
// also gets, so that the two meet in the lookup.
StaffPlay staff_play(const practice::musicxml::Score& score) {
    const practice::musicxml::PianoHands hands(score);
    StaffPlay staves;
    for (const auto& part : score.parts()) {
        staves[{part->written_id(), part->staff().value_or(1)}] = hands.unplayed_reason(*part);
    }
    return staves;
}

// Whether a note of the same pitch sounds, as written, where `note` starts.
bool sounds_at(const WrittenNote& other, const WrittenNote& note) {
    // A note of two quarters at position 0 covers a start at 1 but not one at 2, where it has
    // ended. A grace note lasts nothing as written, so it is given the tolerance as its length and
    // can still match at its own place. Positions count from the measure's start, so both notes
    // must be of the same measure.
    return other.pitch == note.pitch && other.position <= note.position + SAME_PLACE_QUARTERS &&
           note.position < other.position + std::max(other.duration, SAME_PLACE_QUARTERS);
}

// Counts by written measure, as rows of measure, printed number and count.
class MeasureCounts {
public:
    explicit MeasureCounts(const InstrumentedScore& written) : written_(written) {}

    void add(int measure) { ++counts_[measure]; }

    // Rows come in measure order, since the map is sorted, and a measure with nothing counted has
    // no row.
    Json rows() const {
        Json rows = Json::array();
        for (const auto& [measure, count] : counts_) {
            rows.push_back({measure, written_.measures()[static_cast<std::size_t>(measure)].number, count});
        }
        return rows;
    }

private:
    const InstrumentedScore& written_;
    std::map<int, int> counts_;
};

class Coverage {
public:
    Coverage(const InstrumentedScore& written, const practice::musicxml::Score& score, const MidiLesson& lesson)
        : written_(written),
          onsets_(lesson_onsets(lesson)),
          staff_play_(staff_play(score)),
          unexplained_(written),
          out_of_order_(written),
          split_chords_(written),
          parts_apart_(written) {
        // Every reason starts at zero so that the report names it even when no note has it. The
        // increment in count_unplayed also needs an integer already stored under the key.
        for (const std::string_view reason :
             {CUE_NOTE, OSSIA_NOTE, OTHER_INSTRUMENT_NOTE, TIED_NOTE, MERGED_UNISON_NOTE, UNEXPLAINED}) {
            unplayed_[std::string(reason)] = 0;
        }
    }

    Json run() {
        // The passes add to the tallies without clearing them, so run is meant for one call on
        // each Coverage.
        count_unplayed();
        count_graces();
        count_parts_apart();
        return {{"notes", pitched_},
                {"unplayed", unplayed_},
                {"unexplained", unexplained_.rows()},
                {"graces_out_of_order", out_of_order_.rows()},
                {"split_grace_chords", split_chords_.rows()},
                {"parts_apart", parts_apart_.rows()}};
    }

private:
    // The index is not checked: the lesson's written note numbers must come from this same score.
    const WrittenNote& note(int number) const { return written_.notes()[static_cast<std::size_t>(number)]; }
    const PassOnsets* onsets_of(int number) const {
        const auto found = onsets_.find(number);
        return found == onsets_.end() ? nullptr : &found->second;
    }

    void count_unplayed() {
        // Played notes are grouped by measure so that the unison test looks only at notes whose
        // positions share an origin.
        std::map<int, std::vector<int>> played_by_measure;
        for (const auto& [number, passes] : onsets_) {
            played_by_measure[note(number).measure].push_back(number);
        }
        for (std::size_t number = 0; number < written_.notes().size(); ++number) {
            const WrittenNote& unplayed = written_.notes()[number];
            if (!unplayed.pitch) {
                continue;
            }
            ++pitched_;
            if (onsets_.contains(static_cast<int>(number))) {
                continue;
            }
            const WrittenPart& part = written_.parts()[static_cast<std::size_t>(unplayed.part)];
            const auto staff = staff_play_.find({part.id, unplayed.staff});
            // A staff the hands do not know has neither flag set, which leaves its notes
            // unexplained unless they are cues. A staff that is known and has no reason against it
            // is a played one.
            const PlayedContext context{
                .staff_played = staff != staff_play_.end() && !staff->second,
                .staff_left_out = staff != staff_play_.end() ? staff->second : std::nullopt,
                .unison_played = std::ranges::any_of(played_by_measure[unplayed.measure],
                                                     [&](int other) { return sounds_at(note(other), unplayed); })};
            const auto reason = unplayed_reason(unplayed, context);
            ++unplayed_[std::string(reason.value_or(UNEXPLAINED))].get_ref<Json::number_integer_t&>();
            if (!reason) {
                unexplained_.add(unplayed.measure);
            }
        }
    }

    // Each voice of each measure as written: its notes and chords' first
    // notes that the lesson plays, in order.
    std::map<std::tuple<int, int, std::string>, std::vector<int>> played_voices() const {
        std::map<std::tuple<int, int, std::string>, std::vector<int>> voices;
        // The map runs by note number, which is file order, so each voice's list comes out in
        // written order. Chord members are left to chord_split.
        for (const auto& [number, passes] : onsets_) {
            const WrittenNote& written = note(number);
            if (!written.chord) {
                voices[{written.part, written.measure, written.voice}].push_back(number);
            }
        }
        return voices;
    }

    void count_graces() {
        for (const auto& [voice, played] : played_voices()) {
            for (std::size_t at = 0; at < played.size(); ++at) {
                const WrittenNote& grace = note(played[at]);
                if (!grace.grace) {
                    continue;
                }
                const PassOnsets& onsets = *onsets_of(played[at]);
                // The grace note is held against all the played notes of its voice in the measure,
                // not just its neighbours, so one displaced past several notes is still found.
                const auto earlier = std::span(played).first(at);
                const auto later = std::span(played).subspan(at + 1);
                const bool before_earlier = std::ranges::any_of(
                    earlier, [&](int other) { return sounds_earlier(onsets, *onsets_of(other)); });
                const bool after_later = std::ranges::any_of(
                    later, [&](int other) { return sounds_earlier(*onsets_of(other), onsets); });
                // A grace note adds one to its measure however many notes it is out of order with,
                // and in however many passes.
                if (before_earlier || after_later) {
                    out_of_order_.add(grace.measure);
                }
                if (chord_split(played[at])) {
                    split_chords_.add(grace.measure);
                }
            }
        }
    }

    // Whether a note of the chord a grace note starts sounds apart from it.
    bool chord_split(int head) const {
        const PassOnsets& first = *onsets_of(head);
        // A chord's members follow its first note directly in the file, so the walk ends at the
        // first note without the chord flag. Members the lesson does not play are passed over.
        for (std::size_t number = static_cast<std::size_t>(head) + 1;
             number < written_.notes().size() && note(static_cast<int>(number)).chord; ++number) {
            const PassOnsets* member = onsets_of(static_cast<int>(number));
            if (member != nullptr && (sounds_earlier(*member, first) || sounds_earlier(first, *member))) {
                return true;
            }
        }
        return false;
    }

    // Where each part's notes start each performed measure: the first lesson
    // onset of its notes written at the measure's start, by part; and the
    // written measure each performed one plays.
    struct MeasureStarts {
        std::map<int, std::map<int, double>> by_part;
        std::map<int, int> written;
    };

    MeasureStarts measure_starts() const {
        MeasureStarts starts;
        for (const auto& [number, passes] : onsets_) {
            const WrittenNote& played = note(number);
            // Grace notes are written at the place of the note they lead into but take time of
            // their own, so they would blur where the measure starts.
            if (played.grace || std::abs(played.position) > SAME_PLACE_QUARTERS) {
                continue;
            }
            for (const auto& [performed, onset] : passes) {
                const auto [first, added] = starts.by_part[performed].emplace(played.part, onset);
                first->second = std::min(first->second, onset);
                // Filled together with by_part, so every performed measure found there has a
                // written one for count_parts_apart to look up.
                starts.written[performed] = played.measure;
            }
        }
        return starts;
    }

    void count_parts_apart() {
        const MeasureStarts starts = measure_starts();
        for (const auto& [performed, by_part] : starts.by_part) {
            const auto [earliest, latest] = std::ranges::minmax_element(
                by_part, {}, [](const auto& entry) { return entry.second; });
            // Parts starting at 12.000 and 12.045 are 0.045 apart and counted; at 12.000 and
            // 12.020 they are not. A measure where one part alone has a note at the start gives
            // zero. The count goes to the written measure, so one repeated twice can count twice.
            if (latest->second - earliest->second > PARTS_APART_SECONDS) {
                parts_apart_.add(starts.written.at(performed));
            }
        }
    }

    const InstrumentedScore& written_;
    const Onsets onsets_;
    const StaffPlay staff_play_;
    int pitched_ = 0;
    Json unplayed_ = Json::object();
    MeasureCounts unexplained_;
    MeasureCounts out_of_order_;
    MeasureCounts split_chords_;
    MeasureCounts parts_apart_;
};

}  // namespace

// The order of the tests decides which reason is reported when several hold. The note's own cue
// mark comes first, so a cue note counts as one even on a staff the hands play.
std::optional<std::string_view> unplayed_reason(const WrittenNote& note, const PlayedContext& played) {
    if (note.cue) {
        return CUE_NOTE;
    }
    if (!played.staff_played) {
        if (!played.staff_left_out) {
            return std::nullopt;
        }
        switch (*played.staff_left_out) {
            case UnplayedReason::OSSIA:
                return OSSIA_NOTE;
            case UnplayedReason::CUE:
                return CUE_NOTE;
            case UnplayedReason::OTHER_INSTRUMENT:
                break;
        }
        return OTHER_INSTRUMENT_NOTE;
    }
    // Tested before the unison, so a tied note that another voice also sounds is reported as a
    // tie.
    if (note.tie_stop) {
        return TIED_NOTE;
    }
    if (played.unison_played) {
        return MERGED_UNISON_NOTE;
    }
    return std::nullopt;
}

// The Coverage lives only for this call, so the score it refers to need not outlast it.
Json coverage_json(const InstrumentedScore& written, const practice::musicxml::Score& score,
                   const MidiLesson& lesson) {
    return Coverage(written, score, lesson).run();
}

}  // namespace cantaro::corpus
