#pragma once

// The engraving session that the host reply targets play their replies into
// and that the seed maker records the real host's replies from: the view's
// layout, a score, its page for the view and the cursor, cursor frames,
// measure outlines, a tap on the page and an excerpt. The lesson is mapped
// onto the engraving by its onsets and spans alone, or with its notes, each
// paired with the written note it is played from, which the cursor, the
// marks of the sounding notes and a tap then find among the engraved
// elements. Each toolkit call takes one reply, so a recorded session replays
// call for call.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::fuzz {

inline constexpr double SESSION_LAYOUT_WIDTH = 1200.0;
// The score's measures last two seconds each (4/4 at 120 beats a minute).
inline const score::MeasureSpans SESSION_SPANS{{1, {0.0, 2.0}}, {2, {2.0, 4.0}}, {3, {4.0, 6.0}}};
inline const score::LessonOnsets SESSION_ONSETS{0, 2000, 4000};
inline constexpr std::int64_t SESSION_TIMES_MS[] = {0, 2500, 9000};
// The lesson's notes, each measure's two hands, paired with the written notes
// of session_score in document order.
inline const std::vector<score::MappedNote> SESSION_NOTES{
    {0, 2000, 0}, {0, 2000, 1}, {2000, 4000, 2}, {2000, 4000, 3}, {4000, 6000, 4}, {4000, 6000, 5}};

// Three two-hand measures with a tempo mark.
inline std::string session_score() {
    using namespace practice::testing;
    return piano_score(two_hand_measure(1, "C5", "C3", attributes("4/4", "0") + tempo(120)) +
                       two_hand_measure(2, "G4", "G2") + two_hand_measure(3, "C5", "C3"));
}

// Runs one step. What the service lets through from a toolkit that fails or
// refuses, from a page that is not well-formed and from a number that is
// none ends that step only.
template <typename Step>
void session_step(Step&& step) {
    try {
        step();
    } catch (const ControllerError&) {
    } catch (const score::ToolkitError&) {
    } catch (const score::XmlSyntaxError&) {
    } catch (const std::invalid_argument&) {
    }
}

// The first page as the score view puts it up: rewritten for the Qt SVG
// renderer, cut into tiles of each height, its view box, and the systems
// the cursor is prepared from.
inline void put_up_first_page(score::VerovioScoreService& service,
                              std::initializer_list<double> tile_heights) {
    const std::string svg = service.render_qt_svg(1);
    for (const double tile_height : tile_heights) {
        (void)service.render_qt_svg_tiles(1, tile_height, svg);
    }
    (void)service.page_view_box(1);
    service.prepare_cursor_layout(1);
}

// The session's lesson mapped with these notes, as the score view maps a
// lesson: ordered by start, each held at least until it starts.
inline score::SharedLessonMapping session_mapping(std::vector<score::MappedNote> notes) {
    for (score::MappedNote& note : notes) {
        note.end = std::max(note.start, note.end);
    }
    std::ranges::stable_sort(notes, {}, &score::MappedNote::start);
    return std::make_shared<const score::LessonMapping>(
        score::LessonMapping{.onsets = SESSION_ONSETS, .spans = SESSION_SPANS, .notes = std::move(notes)});
}

// Without a mapping, the lesson is mapped by its onsets and spans alone.
inline void run_engraving_session(score::VerovioScoreService& service, const std::filesystem::path& score,
                                  const score::SharedLessonMapping& mapping = nullptr) {
    session_step([&] { service.set_continuous_layout(SESSION_LAYOUT_WIDTH); });
    session_step([&] { service.load(score); });
    session_step([&] {
        put_up_first_page(service, {score::VerovioScoreService::QT_TILE_MAXIMUM_HEIGHT});
        service.prepare_sounding_notes();
    });
    for (const std::int64_t milliseconds : SESSION_TIMES_MS) {
        session_step([&] {
            if (mapping) {
                (void)service.frame_at_lesson_time(milliseconds, mapping);
                (void)service.prepared_frame_at_lesson_time(milliseconds, mapping);
            } else {
                (void)service.frame_at_lesson_time(milliseconds, SESSION_ONSETS, SESSION_SPANS);
            }
        });
    }
    session_step([&] { (void)service.measure_regions({1, 2, 3}, SESSION_SPANS); });
    session_step([&] {
        const double x = SESSION_LAYOUT_WIDTH / 2;
        if (mapping) {
            (void)service.lesson_time_at_score_point(1, x, 0.0, mapping, SESSION_TIMES_MS[1]);
        } else {
            (void)service.lesson_time_at_score_point(1, x, 0.0, SESSION_ONSETS, SESSION_SPANS);
        }
    });
    session_step([&] { service.load_section(score, 2, 3); });
    session_step([&] { (void)service.measure_regions({2, 3}, {{2, {0.0, 2.0}}, {3, {2.0, 4.0}}}); });
}

}  // namespace cantaro::fuzz
