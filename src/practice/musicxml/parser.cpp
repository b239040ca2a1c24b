#include "practice/musicxml/parser.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"
#include "practice/musicxml/grace_notes.hpp"
#include "practice/musicxml/measure_positions.hpp"
#include "practice/musicxml/note_shaping.hpp"
#include "practice/musicxml/ornament_realization.hpp"
#include "practice/musicxml/ornaments.hpp"
#include "practice/musicxml/pedal.hpp"
#include "practice/musicxml/structure.hpp"
#include "practice/musicxml/ties.hpp"

namespace cantaro::practice::musicxml {
namespace {

// Velocity from loudness: 30 + loudness x 72, kept inside the playable band.
constexpr int DEFAULT_VELOCITY = 72;
constexpr double VELOCITY_BASE = 30.0;
constexpr double VELOCITY_RANGE = 72.0;
constexpr int MIN_VELOCITY = 35;
constexpr int MAX_VELOCITY = 110;
// A written dynamic level reaches full loudness a little before the top mark.
constexpr double DYNAMIC_LOUDNESS_GAIN = 1.41732;
// The melody hand sits above the accompaniment.
constexpr int RIGHT_HAND_LIFT = 7;
constexpr double LEFT_HAND_SCALE = 0.78;
constexpr int STRONG_ACCENT_LIFT = 10;
constexpr int ACCENT_LIFT = 6;
constexpr double STACCATISSIMO_SHARE = 0.3;
constexpr double STACCATO_SHARE = 0.5;
// A note the clock puts at or past its measure's end (within this) wraps into the measure.
constexpr double ONSET_WRAP_TOLERANCE = 1e-06;
// Onsets this near are one moment: the voices' positions are the same sums of divisions.
constexpr double UNISON_ONSET_TOLERANCE = 1e-06;
constexpr double BEAT_TOLERANCE = 1e-09;
// Grace notes are laid out as thirty-second notes at the first tempo.
constexpr double GRACE_NOTES_PER_QUARTER = 8.0;

const std::string NO_HAND_ORDER;

// What the learner is told of a score with nothing a piano plays.
constexpr const char* NO_NOTES =
    "The score has no notes to play: its staves hold only rests. Choose another score.";
constexpr const char* NO_PITCHED_NOTES =
    "The score has no notes to play on a piano: its notes are for percussion, without pitches. Choose "
    "another score.";

int rounded(double value) { return static_cast<int>(round_half_even_int(value)); }

double seconds_after(const ScoreTimeline& timeline, const GeneralNote& element, const Score& score) {
    return timeline.seconds_at((element.offset_in(score) + element.quarter_length()).to_double());
}

// (start, end) of a spanner from its first element's onset to its last
// element's end; none when an end is missing or the span is empty.
std::optional<TimeSpan> spanner_seconds(const Spanner& spanner, const Score& score, const ScoreTimeline& timeline,
                                        std::string_view what) {
    if (spanner.first() == nullptr || spanner.last() == nullptr) {
        return std::nullopt;
    }
    try {
        const double start = timeline.seconds_at(spanner.first()->offset_in(score));
        const double end = seconds_after(timeline, *spanner.last(), score);
        return end > start ? std::optional<TimeSpan>({start, end}) : std::nullopt;
    } catch (const std::exception& error) {
        LOGGER->debug("Ignoring {} spanner that cannot be timed: {}", what, describe_exception(error));
        return std::nullopt;
    }
}

// The hands that play the staves a slur is written over (its first and last
// notes'); none where no hand plays them.
std::vector<std::string> slur_hands(const Spanner& slur, const PianoHands& hands) {
    std::vector<std::string> played;
    for (const GeneralNote* note : {slur.first(), slur.last()}) {
        const Measure* measure = note->measure();
        const std::string* hand = measure != nullptr ? hands.hand_of(*measure->part(), *measure) : nullptr;
        if (hand != nullptr && std::ranges::find(played, *hand) == played.end()) {
            played.push_back(*hand);
        }
    }
    return played;
}

// Each hand's slurs, in score order: a slur shapes the notes of the hands
// that play what it is written over, never another hand's.
std::map<std::string, std::vector<SlurSpan>> slur_spans_by_hand(const Score& score, const ScoreTimeline& timeline,
                                                                const SpannerFacility& spanner,
                                                                const PianoHands& hands) {
    std::map<std::string, std::vector<SlurSpan>> spans;
    for (const Spanner* slur : spanners_of(score, spanner.slur)) {
        if (const auto span = spanner_seconds(*slur, score, timeline, "stale slur")) {
            for (const std::string& hand : slur_hands(*slur, hands)) {
                spans[hand].push_back(*span);
            }
        }
    }
    return spans;
}

// Slur legato hand by hand, each note keeping its place in `notes`.
std::vector<NoteEvent> apply_legato_by_hand(std::vector<NoteEvent> notes,
                                            const std::map<std::string, std::vector<SlurSpan>>& slur_spans) {
    for (const auto& [hand, spans] : slur_spans) {
        std::vector<std::size_t> positions;
        std::vector<NoteEvent> hand_notes;
        for (std::size_t position = 0; position < notes.size(); ++position) {
            if (notes[position].hand == hand) {
                positions.push_back(position);
                hand_notes.push_back(notes[position]);
            }
        }
        hand_notes = apply_slur_legato(std::move(hand_notes), spans);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            notes[positions[i]] = std::move(hand_notes[i]);
        }
    }
    return notes;
}

// A voice of the written part, whichever of its staves a note stands on.
std::string written_voice(const Part& part, const GeneralNote& element) {
    return part.written_id() + "/" + VoiceKey::of(element.voice().value_or("")).voice;
}

int printed_number(const Measure* measure) { return measure != nullptr && measure->number() ? *measure->number() : 1; }

struct PitchEntry {
    Pitch pitch;
    std::optional<std::string> tie;
    std::optional<int> written_number;
    bool chord = false;
};

// One entry per sounding pitch: a chord's components in order, else the note
// itself. Unpitched notes have nothing to play.
std::vector<PitchEntry> pitch_entries(const GeneralNote& element) {
    std::vector<PitchEntry> entries;
    const auto add = [&](const Note& note) {
        if (note.pitch()) {
            entries.push_back(
                {*note.pitch(), note.tie(), note.attributes().written_number, note.attributes().chord});
        }
    };
    if (const auto* chord = element_cast<Chord>(&element); chord != nullptr) {
        for (const auto& note : chord->notes()) {
            add(*note);
        }
    } else if (const auto* note = element_cast<Note>(&element); note != nullptr) {
        add(*note);
    }
    return entries;
}

// At most one lesson note per written note, unless an ornament adds some:
// room for them all is made at once rather than by repeated growth.
std::size_t sounding_note_count(const std::vector<const GeneralNote*>& elements) {
    std::size_t count = 0;
    for (const GeneralNote* element : elements) {
        const auto* chord = element_cast<Chord>(element);
        count += chord != nullptr ? chord->notes().size() : 1;
    }
    return count;
}

double release_share(const GeneralNote& element) {
    if (element.has_articulation("staccatissimo")) {
        return STACCATISSIMO_SHARE;
    }
    return element.has_articulation("staccato") ? STACCATO_SHARE : 1.0;
}

// Everything one extract_performance call reads besides the score.
struct ExtractionContext {
    const ScoreTimeline& timeline;
    const DynamicProfile& dynamics;
    const ExpressiveTextProfile& text;
    TimeSignature time_signature;
    int key_signature;
    const OrnamentMap& ornaments;
    const NotationLibrary& library;
};

int element_velocity(const GeneralNote& element, const Measure* measure, const std::string& hand,
                     const ExtractionContext& context) {
    const auto dynamic_scalar = dynamic_scalar_at(element, measure, context.dynamics);
    const std::optional<double> loudness =
        dynamic_scalar ? std::optional(std::min(1.0, *dynamic_scalar * DYNAMIC_LOUDNESS_GAIN))
                       : element.realized_loudness();
    int velocity = loudness ? std::clamp(rounded(VELOCITY_BASE + *loudness * VELOCITY_RANGE), MIN_VELOCITY, MAX_VELOCITY)
                            : DEFAULT_VELOCITY;
    if (hand == "right") {
        velocity = std::min(MAX_VELOCITY, velocity + RIGHT_HAND_LIFT);
    } else {
        velocity = std::max(MIN_VELOCITY, rounded(velocity * LEFT_HAND_SCALE));
        velocity = shape_compound_accompaniment(velocity, element, measure, context.time_signature);
    }
    velocity = std::max(MIN_VELOCITY, rounded(velocity * expressive_text_scale_at(element, measure, context.text)));
    if (element.has_articulation("strong-accent")) {
        return std::min(MAX_VELOCITY, velocity + STRONG_ACCENT_LIFT);
    }
    return element.has_articulation("accent") ? std::min(MAX_VELOCITY, velocity + ACCENT_LIFT) : velocity;
}

// A tie chain may reach into the next performed measure, unless the
// performance jumps back there: a chain never crosses a repeat backwards.
TiePlace tie_place(const Measure* measure) {
    if (measure == nullptr || measure->part() == nullptr) {
        return UNPLACED;
    }
    const auto& measures = measure->part()->measures();
    const std::size_t index = measure->index();
    const bool next_follows =
        index + 1 < measures.size() && measures[index + 1]->written_index() > measure->written_index();
    return {index, next_follows ? index + 1 : index};
}

// A note without length at its measure's end (within the tolerance) is
// written after the measure's last note: grace notes ending it.
bool ends_measure(double started_at, bool has_length, const std::optional<TimeSpan>& measure_span) {
    return !has_length && measure_span && std::abs(started_at - measure_span->second) <= ONSET_WRAP_TOLERANCE;
}

// A start inside the tolerance of its measure's end, or past it, is folded
// back into the measure (fermata pauses can push onsets past the written end),
// unless it ends the measure.
double wrapped_onset(double started_at, bool has_length, const std::optional<TimeSpan>& measure_span) {
    if (!measure_span || started_at < measure_span->second - ONSET_WRAP_TOLERANCE ||
        ends_measure(started_at, has_length, measure_span)) {
        return started_at;
    }
    const double duration = measure_span->second - measure_span->first;
    if (duration <= 0.0) {
        return started_at;
    }
    double remainder = std::fmod(started_at - measure_span->first, duration);
    if (remainder < 0.0) {
        remainder += duration;
    }
    return measure_span->first + remainder;
}

// The working state of one extraction, filled part by part.
class PerformanceBuilder {
public:
    explicit PerformanceBuilder(ExtractionContext context) : context_(std::move(context)) {}

    // A staff no hand plays adds nothing but what PianoHands tells of it.
    void add_part(const Part& part, const PianoHands& hands) {
        if (hands.unplayed_reason(part)) {
            return;
        }
        const auto beam_directions = beam_stem_directions(part, hands);
        std::unordered_map<const Measure*, int> measure_indexes;
        for (std::size_t i = 0; i < part.measures().size(); ++i) {
            measure_indexes.emplace(part.measures()[i].get(), static_cast<int>(i));
        }
        measure_pass(part);
        rest_pass(part, hands);
        const auto elements = notes_and_chords(part);
        performance_.notes.reserve(performance_.notes.size() + sounding_note_count(elements));
        for (const GeneralNote* element : elements) {
            note_step(*element, part, *hands.hand_of(part, *element->measure()), beam_directions,
                      measure_indexes);
        }
    }

    ParsedPerformance& performance() { return performance_; }
    const WrittenGraceNotes& grace_notes() const { return graces_; }

private:
    double seconds(const Rational& offset) const { return context_.timeline.seconds_at(offset); }

    void measure_pass(const Part& part) {
        const auto& measures = part.measures();
        for (std::size_t index = 0; index < measures.size(); ++index) {
            const Measure& measure = *measures[index];
            const int key = static_cast<int>(index);
            performance_.measure_numbers.try_emplace(key, printed_number(&measure));
            const double start = seconds(measure.offset());
            const double end = index + 1 < measures.size() ? seconds(measures[index + 1]->offset())
                                                           : seconds(measure.offset() + measure.quarter_length());
            const auto [span, inserted] = performance_.measure_spans.try_emplace(key, TimeSpan{start, end});
            if (inserted) {
                performance_.measure_beats[key] = beat_onsets(measure);
            } else {
                span->second = {std::min(span->second.first, start), std::max(span->second.second, end)};
            }
        }
    }

    // Beats follow the lesson metre, whatever the measure itself is written in.
    std::vector<double> beat_onsets(const Measure& measure) const {
        const double beat_quarters = 4.0 / context_.time_signature.second;
        const double start = measure.offset().to_double();
        const double limit = start + measure.quarter_length().to_double() - BEAT_TOLERANCE;
        std::vector<double> beats;
        for (int beat = 0; beat < context_.time_signature.first; ++beat) {
            const double offset = start + beat * beat_quarters;
            if (offset < limit) {
                beats.push_back(context_.timeline.seconds_at(offset));
            }
        }
        return beats;
    }

    void rest_pass(const Part& part, const PianoHands& hands) {
        for (const Rest* rest : elements_of<Rest>(part)) {
            if (rest->is_hidden()) {
                continue;
            }
            const Rational offset = rest->offset_in(part);
            performance_.rests.push_back(RestEvent{seconds(offset), seconds(offset + rest->quarter_length()),
                                                   printed_number(rest->measure()),
                                                   *hands.hand_of(part, *rest->measure())});
        }
    }

    void note_step(const GeneralNote& element, const Part& part, const std::string& hand,
                   const StemDirections& beam_directions,
                   const std::unordered_map<const Measure*, int>& measure_indexes) {
        const Measure* measure = element.measure();
        const int measure_number = printed_number(measure);
        const auto index = measure_indexes.find(measure);
        std::optional<TimeSpan> measure_span;
        if (index != measure_indexes.end()) {
            if (const auto span = performance_.measure_spans.find(index->second);
                span != performance_.measure_spans.end()) {
                measure_span = span->second;
            }
        }
        const Rational offset = element.offset_in(part);
        const double clock_start = seconds(offset);
        const double duration_seconds = seconds(offset + element.quarter_length()) - clock_start;
        const bool has_length = element.quarter_length() > Rational(0);
        const double started_at = wrapped_onset(clock_start, has_length, measure_span);

        NoteEvent event;
        event.started_at = started_at;
        event.ended_at = started_at + duration_seconds * release_share(element);
        event.velocity = element_velocity(element, measure, hand, context_);
        event.measure = measure_number;
        event.hand = hand;
        event.beam = element.first_beam_type();
        if (const auto direction = beam_directions.find(&element); direction != beam_directions.end()) {
            event.stem_direction = direction->second;
        }
        for (const auto& entry : pitch_entries(element)) {
            if (element.is_grace() && entry.written_number) {
                graces_.add(*entry.written_number, GraceWriting{written_voice(part, element), entry.chord,
                                                                ends_measure(clock_start, has_length, measure_span)});
            }
            place_pitch(event.with_pitch(entry.pitch.midi()).with_written_note(entry.written_number), entry, measure,
                        element.voice());
        }
    }

    // Ornamented and untied: played as the ornament's notes; otherwise one
    // note per tie chain and voice.
    void place_pitch(const NoteEvent& event, const PitchEntry& entry, const Measure* measure,
                     const std::optional<std::string>& voice) {
        const auto& hand = *event.hand;
        const auto occurrence_key =
            std::make_tuple(reinterpret_cast<std::uintptr_t>(measure), hand, event.measure, event.pitch);
        const int occurrence = occurrences_[occurrence_key]++;
        const auto ornament = context_.ornaments.find(OrnamentKey{hand, event.measure, event.pitch, occurrence});
        if (ornament != context_.ornaments.end() && !ornament->second.empty() && !entry.tie) {
            const NotationLibrary& library = context_.library;
            append_realized_ornament(performance_.notes, event, ornament->second, context_.key_signature,
                                     library.expressions, library.key, library.note, entry.pitch);
            return;
        }
        append_tied_note(performance_.notes, active_ties_, TieKey{hand, voice, event.pitch}, event, entry.tie,
                         tie_place(measure));
    }

    ExtractionContext context_;
    ParsedPerformance performance_;
    std::map<std::tuple<std::uintptr_t, std::string, int, int>, int> occurrences_;
    ActiveTies active_ties_;
    WrittenGraceNotes graces_;
};

// Stable order by (onset, pitch). Small sort keys are sorted, then the notes
// are moved along the cycles of that order in place: each moves once, and no
// second lesson-sized buffer is needed.
void sort_by_onset_and_pitch(std::vector<NoteEvent>& notes) {
    struct SortKey {
        double started_at;
        int pitch;
        std::size_t position;
    };
    std::vector<SortKey> keys;
    keys.reserve(notes.size());
    for (std::size_t position = 0; position < notes.size(); ++position) {
        keys.push_back({notes[position].started_at, notes[position].pitch, position});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        return std::tie(a.started_at, a.pitch) < std::tie(b.started_at, b.pitch);
    });
    std::vector<bool> placed(notes.size(), false);
    for (std::size_t start = 0; start < notes.size(); ++start) {
        if (placed[start]) {
            continue;
        }
        NoteEvent held = std::move(notes[start]);
        std::size_t target = start;
        while (keys[target].position != start) {
            placed[target] = true;
            notes[target] = std::move(notes[keys[target].position]);
            target = keys[target].position;
        }
        placed[target] = true;
        notes[target] = std::move(held);
    }
}

// A key is released where it is struck again: a note held in one voice
// while another strikes its pitch ends at that strike, whichever hand
// strikes it. `notes` are in onset order.
void end_at_next_strikes(std::vector<NoteEvent>& notes) {
    // The notes of each pitch struck last, at one moment.
    std::unordered_map<int, std::vector<std::size_t>> sounding;
    for (std::size_t index = 0; index < notes.size(); ++index) {
        const double strike = notes[index].started_at;
        auto& held = sounding[notes[index].pitch];
        if (!held.empty() && strike > notes[held.front()].started_at + UNISON_ONSET_TOLERANCE) {
            for (const std::size_t note : held) {
                if (notes[note].ended_at && *notes[note].ended_at > strike) {
                    notes[note] = notes[note].with_ended_at(strike);
                }
            }
            held.clear();
        }
        held.push_back(index);
    }
}

// Two voices of a hand writing one pitch at one moment (a unison) ask for one
// key struck once: they sound as one note, as loud and as long as the
// louder and the longer, up to the key's next strike. In onset and pitch
// order, the notes of one pitch at one moment stand together.
std::vector<NoteEvent> merge_unisons(std::vector<NoteEvent> notes) {
    // The notes kept move to the front in place: no second lesson-sized buffer.
    std::size_t kept = 0;
    for (NoteEvent& note : notes) {
        const auto struck_with = [&](const NoteEvent& earlier) {
            return earlier.pitch == note.pitch && earlier.started_at >= note.started_at - UNISON_ONSET_TOLERANCE;
        };
        std::size_t earlier = kept;
        while (earlier > 0 && struck_with(notes[earlier - 1]) && notes[earlier - 1].hand != note.hand) {
            --earlier;
        }
        if (earlier > 0 && struck_with(notes[earlier - 1])) {
            NoteEvent& into = notes[earlier - 1];
            into = into.with_ended_at(std::max(written_end(into), written_end(note)))
                       .with_velocity(std::max(into.velocity, note.velocity));
        } else if (&notes[kept++] != &note) {
            notes[kept - 1] = std::move(note);
        }
    }
    notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(kept), notes.end());
    end_at_next_strikes(notes);
    return notes;
}

std::vector<TimeSpan> distinct_ascending(std::vector<TimeSpan> spans) {
    std::sort(spans.begin(), spans.end());
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    return spans;
}

}  // namespace

AuthoredPedal authored_pedal_performance(const Score& score, const ScoreTimeline& timeline,
                                         const ExpressionsFacility& expressions, const StreamFacility& /*stream*/) {
    AuthoredPedal pedal;
    for (const Spanner* mark : spanners_of(score, expressions.pedal_mark)) {
        // The measure counts even when the mark cannot be timed below.
        if (mark->first() != nullptr && mark->first()->measure() != nullptr && mark->first()->measure()->number()) {
            pedal.first.insert(*mark->first()->measure()->number());
        }
        if (const auto span = spanner_seconds(*mark, score, timeline, "invalid pedal")) {
            pedal.second.push_back(*span);
        }
    }
    return pedal;
}

ParsedPerformance extract_performance(const Score& score, const OrnamentMap& ornaments,
                                      const ScoreTimeline& timeline, const DynamicProfile& performance_dynamics,
                                      const ExpressiveTextProfile& performance_text,
                                      const TimeSignature& time_signature, int key_signature,
                                      const NotationLibrary& library,
                                      const std::optional<std::set<int>>& authored_pedal_measures,
                                      const std::optional<std::vector<TimeSpan>>& authored_pedal_spans) {
    PerformanceBuilder builder(ExtractionContext{timeline, performance_dynamics, performance_text, time_signature,
                                                 key_signature, ornaments, library});
    AuthoredPedal pedal{authored_pedal_measures.value_or(std::set<int>{}),
                        authored_pedal_spans.value_or(std::vector<TimeSpan>{})};
    if (!authored_pedal_spans) {
        pedal = authored_pedal_performance(score, timeline, library.expressions, library.stream);
    }
    const PianoHands hands(score);
    const auto slur_spans = slur_spans_by_hand(score, timeline, library.spanner, hands);
    for (const auto& part : score.parts()) {
        builder.add_part(*part, hands);
    }

    ParsedPerformance& result = builder.performance();
    result.unplayed_music = hands.unplayed_music();
    auto notes = realize_grace_notes(std::move(result.notes), timeline.seconds_per_quarter() / GRACE_NOTES_PER_QUARTER,
                                     builder.grace_notes());
    notes = apply_legato_by_hand(std::move(notes), slur_spans);
    sort_by_onset_and_pitch(notes);
    notes = merge_unisons(std::move(notes));
    if (notes.empty()) {
        throw ResourceError(notes_and_chords(score).empty() ? NO_NOTES : NO_PITCHED_NOTES);
    }
    if (pedal.second.empty()) {
        pedal.second = infer_pedal_spans(notes, result.measure_spans);
    }
    result.pedal_spans = distinct_ascending(std::move(pedal.second));
    result.pedal_measures = std::move(pedal.first);
    result.notes = apply_pedal_sustain(std::move(notes), result.pedal_spans);
    std::stable_sort(result.rests.begin(), result.rests.end(), [](const RestEvent& a, const RestEvent& b) {
        return std::tie(a.started_at, a.hand ? *a.hand : NO_HAND_ORDER) <
               std::tie(b.started_at, b.hand ? *b.hand : NO_HAND_ORDER);
    });
    return std::move(result);
}

}  // namespace cantaro::practice::musicxml
