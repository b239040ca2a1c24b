/*
 * Derives pedal-down spans from the attacks of low left-hand notes, and works out how long notes
 * ring under a given set of spans. The two entry points share no state: the second takes any
 * spans, inferred or marked. Neither changes when a key is released.
 */
#include "practice/musicxml/pedal.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "practice/musicxml/interval_queries.hpp"
#include "practice/musicxml/note_shaping.hpp"

namespace cantaro::practice {
namespace {

constexpr const char* BASS_HAND = "left";

using PedalKey = std::pair<std::optional<std::string>, int>;

bool is_bass_anchor(const NoteEvent& note) {
    return note.hand == BASS_HAND && note.pitch <= PEDAL_BASS_ANCHOR_MAX_PITCH;
}

// A NaN onset is left out: it cannot be ordered, and sorting it would
// scramble the other anchors.
std::vector<double> anchor_times(const std::vector<NoteEvent>& notes) {
    std::vector<double> anchors;
    for (const auto& note : notes) {
        if (is_bass_anchor(note) && !std::isnan(note.started_at)) {
            anchors.push_back(note.started_at);
        }
    }
    std::sort(anchors.begin(), anchors.end());
    // Bass notes struck together share an onset and must make one pedal change. Only neighbours
    // are compared, hence the sort first.
    anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
    return anchors;
}

// Searches all measures for the latest end. Without measures the last anchor itself is the end,
// which leaves that anchor without a span.
double lesson_end(const std::map<int, TimeSpan>& measure_spans, double last_anchor) {
    if (measure_spans.empty()) {
        return last_anchor;
    }
    double end = measure_spans.begin()->second.second;
    for (const auto& [index, span] : measure_spans) {
        end = std::max(end, span.second);
    }
    return end;
}

// For every position, the onset of the next position holding the same key.
std::vector<std::optional<double>> next_onsets_of_same_key(const std::vector<NoteEvent>& notes) {
    std::vector<std::optional<double>> next(notes.size());
    std::map<PedalKey, double> later_onset;
    // Walking backwards, the map holds the onset of the nearest later note of each key. Onsets 1,
    // 2, 5 give 2, 5 and none. Later means later in the list, so notes should come in onset order.
    for (std::size_t i = notes.size(); i-- > 0;) {
        const auto [found, inserted] = later_onset.try_emplace(PedalKey{notes[i].hand, notes[i].pitch}, notes[i].started_at);
        if (!inserted) {
            next[i] = std::exchange(found->second, notes[i].started_at);
        }
    }
    return next;
}

// The release of the first pedal span holding each note's written end, or that end.
std::vector<double> pedal_releases(const std::vector<NoteEvent>& notes, const std::vector<TimeSpan>& pedal_spans) {
    std::vector<double> ends;
    ends.reserve(notes.size());
    for (const auto& note : notes) {
        ends.push_back(written_end(note));
    }
    const auto holding = musicxml::first_covering_spans(pedal_spans, ends);
    for (std::size_t i = 0; i < ends.size(); ++i) {
        if (holding[i]) {
            ends[i] = pedal_spans[*holding[i]].second;
        }
    }
    return ends;
}

}  // namespace

std::vector<TimeSpan> infer_pedal_spans(const std::vector<NoteEvent>& notes,
                                        const std::map<int, TimeSpan>& measure_spans) {
    const auto anchors = anchor_times(notes);
    if (anchors.empty()) {
        return {};
    }
    const double end_of_lesson = lesson_end(measure_spans, anchors.back());
    std::vector<TimeSpan> spans;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        // Anchors 1 and 3 in a lesson ending at 6 give the spans 1 to 3 and 3 to 6.
        const double end = i + 1 < anchors.size() ? anchors[i + 1] : end_of_lesson;
        // Drops the last anchor if the lesson ends at or before it.
        if (end > anchors[i]) {
            spans.emplace_back(anchors[i], end);
        }
    }
    return spans;
}

std::vector<NoteEvent> apply_pedal_sustain(std::vector<NoteEvent> notes, const std::vector<TimeSpan>& pedal_spans) {
    if (pedal_spans.empty()) {
        return notes;
    }
    const auto next_onsets = next_onsets_of_same_key(notes);
    const auto releases = pedal_releases(notes, pedal_spans);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const double end = written_end(notes[i]);
        double release = releases[i];
        if (next_onsets[i]) {
            release = std::min(release, *next_onsets[i]);
        }
        // A written end of 2, a pedal release at 4 and the next attack at 3 give 3. If that attack
        // comes at 1.5, the written end stands, as the pedal never shortens a note.
        const double sounding_end = std::max(end, release);
        // A note that gains nothing has any earlier value cleared.
        notes[i].sounding_ended_at = sounding_end > end ? std::optional<double>(sounding_end) : std::nullopt;
    }
    return notes;
}

}  // namespace cantaro::practice
