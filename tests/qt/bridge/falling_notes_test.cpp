#include <gtest/gtest.h>


#include "bridge_test_support.hpp"
#include "qt/bridge/falling_notes_item.hpp"

namespace cantaro::qt::test_support {
namespace {

NoteEvent note(int pitch, double start, std::optional<double> end, int measure = 1,
               std::optional<std::string> hand = std::nullopt) {
    return NoteEvent{}.with_pitch(pitch).with_started_at(start).with_ended_at(end).with_measure(measure).with_hand(
        std::move(hand));
}

// The falling notes and the lesson time handed to the score, without a score.
class LessonNotesTest : public BridgeTest {
protected:
    void load(std::vector<NoteEvent> notes, std::map<int, TimeSpan> spans = {}) {
        MidiLesson lesson;
        lesson.notes = std::move(notes);
        lesson.measure_spans = std::move(spans);
        bridge->_lesson = std::make_shared<const MidiLesson>(std::move(lesson));
        bridge->_set_lesson_notes(bridge->_lesson);
    }

    // The pitches of the rows the window shows at `seconds`.
    std::vector<int> pitches_at(double seconds, double visible_seconds) {
        clock->seek(seconds);
        std::vector<int> pitches;
        for (const auto& row : bridge->visibleNotes(visible_seconds)) {
            pitches.push_back(row.toMap().value("pitch").toInt());
        }
        return pitches;
    }

    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>([] { return 0.0; });
    std::unique_ptr<BridgeProbe> bridge = make_bridge({.practice_clock = clock});
};

TEST_F(LessonNotesTest, WithoutNotesOrAClockTheWindowIsEmpty) {
    EXPECT_TRUE(bridge->visibleNotes(4.0).isEmpty());
    load({note(60, 0.0, 1.0)});
    EXPECT_EQ(bridge->visibleNotes(4.0).size(), 1);
    auto clockless = make_bridge();
    clockless->_lesson = bridge->_lesson;
    clockless->_set_lesson_notes(clockless->_lesson);
    EXPECT_TRUE(clockless->visibleNotes(4.0).isEmpty());
}

TEST_F(LessonNotesTest, TheWindowHoldsTheComingNotesAndThoseJustEnded) {
    load({note(60, 0.0, 1.0), note(62, 2.0, std::nullopt), note(64, 2.5, 2.55), note(65, 3.0, 0.0), note(67, 6.0, 7.0),
          note(69, 6.01, 7.0)});
    struct Case {
        double now;
        double visible;
        std::vector<int> pitches;
    };
    for (const auto& item : std::vector<Case>{
             {1.0, 5.0, {60, 62, 64, 65, 67}},  // a note starting at the window's end is in it
             {1.21, 0.0, {}},                   // 1.0 ended more than 0.2 ago
             {2.31, 0.0, {62}},                 // no end: 0.12 after the start, shown 0.2 longer
             {2.33, 0.0, {}},
             {2.7, 0.0, {64}},                  // a short note: its real end counts
             {2.8, 0.0, {}},
             {3.0, 0.0, {65}},                  // an end of 0.0 counts as none
             {2.6, 0.0, {64}},
             {2.6, -0.2, {}}}) {                // a negative span ends the window before now
        EXPECT_EQ(pitches_at(item.now, item.visible), item.pitches) << item.now << " " << item.visible;
    }
}

TEST_F(LessonNotesTest, ARowCarriesKeyPositionTimingAndHand) {
    load({note(40, 1.0, 1.0625, 1, "right"), note(59, 2.0, 3.0), note(60, 2.0, 3.0), note(61, 2.0, 2.5, 1, "left")});
    clock->seek(1.25);
    const auto rows = bridge->visibleNotes(1.0);
    ASSERT_EQ(rows.size(), 4);
    const auto first = rows[0].toMap();
    EXPECT_EQ(first.keys(), (QStringList{"duration", "hand", "pitch", "startOffset", "startedAt", "x"}));
    EXPECT_EQ(first.value("x").toDouble(), KeyboardBridge::_pitch_x_ratio(40));
    EXPECT_EQ(first.value("startedAt").toDouble(), 1.0);
    EXPECT_EQ(first.value("startOffset").toDouble(), -0.25);
    EXPECT_EQ(first.value("duration").toDouble(), 0.12);
    QStringList hands;
    for (const auto& row : rows) {
        hands.append(row.toMap().value("hand").toString());
    }
    EXPECT_EQ(hands, (QStringList{"right", "left", "right", "left"}));
    EXPECT_EQ(rows[1].toMap().value("startOffset").toDouble(), 0.75);
    EXPECT_EQ(rows[1].toMap().value("duration").toDouble(), 1.0);

    bridge->setPracticeHandEnabled("left", false);
    // Outside practice mode, where nothing says a hand is left out, both
    // hands fall; in practice mode the hand left out does not.
    EXPECT_EQ(pitches_at(1.25, 1.0), (std::vector<int>{40, 59, 60, 61}));
    bridge->_practice_mode = true;
    EXPECT_EQ(pitches_at(1.25, 1.0), (std::vector<int>{40, 60}));
}

TEST_F(LessonNotesTest, OnlyTheLatest300NotesAndNoneBeyondTheKeyboardAreConsidered) {
    std::vector<NoteEvent> notes{note(60, 0.0, 400.0)};
    for (int index = 1; index <= 300; ++index) {
        notes.push_back(note(61 + index % 12, index * 0.001, 400.0));
    }
    notes.push_back(note(110, 0.5, 400.0));
    notes.push_back(note(15, 0.5, 400.0));
    load(std::move(notes));
    const auto pitches = pitches_at(1.0, 0.0);
    EXPECT_EQ(pitches.size(), 298U);
    EXPECT_EQ(std::count(pitches.begin(), pitches.end(), 60), 0);
}

TEST_F(LessonNotesTest, TheExcerptShowsOnlyTheNotesOfTheSelectedSection) {
    load({note(60, 1.0, 2.0, 4), note(62, 1.0, 2.0, 5), note(64, 1.0, 2.0, 8), note(65, 1.0, 2.0, 9)});
    bridge->_practice_mode = true;
    bridge->_custom_practice_section = LessonSection{.index = 0, .start_time = 0.0, .end_time = 9.0, .start_measure = 5, .end_measure = 8};
    EXPECT_EQ(pitches_at(1.5, 0.0), (std::vector<int>{60, 62, 64, 65}));
    bridge->_score_excerpt_active = true;
    EXPECT_EQ(pitches_at(1.5, 0.0), (std::vector<int>{62, 64}));
    bridge->_custom_practice_section.reset();
    EXPECT_EQ(pitches_at(1.5, 0.0), (std::vector<int>{60, 62, 64, 65}));
}

TEST_F(LessonNotesTest, TheScoreMappingIsTheWholeLessonOrTheExcerptOfTheSelectedSection) {
    EXPECT_TRUE(bridge->_score_lesson_mapping()->onsets.empty());
    EXPECT_TRUE(bridge->_score_lesson_mapping()->spans.empty());
    EXPECT_EQ(bridge->_maximum_note_duration, 0.12);

    // Of the notes that name their written note, each key is down from its
    // written start to its release (a default length without one).
    load({note(60, 3.999, 4.5).with_written_note(0), note(62, 4.0, 4.5).with_written_note(1),
          note(67, 4.0, std::nullopt).with_written_note(4), note(64, 7.999, 8.5),
          note(65, 8.0, 8.5).with_written_note(3)},
         {{0, {0.0, 3.99995}}, {1, {3.99995, 6.0}}, {2, {6.0, 8.0}}, {3, {8.0, 10.0}}});
    bridge->_lesson = std::make_shared<const MidiLesson>([&] {
        auto lesson = *bridge->_lesson;
        lesson.measure_numbers = {{0, 2}, {1, 3}, {2, 4}, {3, 5}};
        return lesson;
    }());
    bridge->_set_lesson_notes(bridge->_lesson);
    const auto& whole = bridge->_score_lesson_mapping()->onsets;
    EXPECT_EQ(whole, (score::LessonOnsets{3999, 4000, 7999, 8000}));
    EXPECT_EQ(&bridge->_score_lesson_mapping()->onsets, &whole);
    EXPECT_EQ(bridge->_score_lesson_mapping()->spans.begin()->first, 0);
    EXPECT_EQ(bridge->_score_lesson_mapping()->notes,
              (std::vector<score::MappedNote>{{3999, 4500, 0}, {4000, 4500, 1}, {4000, 4120, 4}, {8000, 8500, 3}}));

    bridge->_practice_mode = true;
    bridge->_custom_practice_section = LessonSection{.index = 0, .start_time = 4.0, .end_time = 8.0, .start_measure = 3, .end_measure = 4};
    bridge->_score_excerpt_active = true;
    EXPECT_EQ(bridge->_score_lesson_mapping()->onsets, whole) << "cached until dropped";
    bridge->_set_lesson_notes(bridge->_lesson);
    EXPECT_EQ(bridge->_score_lesson_mapping()->onsets, (score::LessonOnsets{4000, 7999}));
    EXPECT_EQ(bridge->_score_lesson_mapping()->notes,
              (std::vector<score::MappedNote>{{4000, 4500, 1}, {4000, 4120, 4}}));
    EXPECT_EQ(bridge->_score_lesson_mapping()->spans, (score::MeasureSpans{{3, {3.99995, 6.0}}, {4, {6.0, 8.0}}}));

    EXPECT_EQ(bridge->_measure_at_position(6.5), 4);
    EXPECT_EQ(bridge->_measure_at_position(5.99995), 4);
    EXPECT_EQ(bridge->_measure_at_position(20.0), 3);
    bridge->_custom_practice_section.reset();
    EXPECT_EQ(bridge->_measure_at_position(20.0), 0);
}

// Where the falling notes draw a note, in an area of 520 x 100 pixels
// showing 4 s ahead (25 pixels a second, white keys 10 pixels wide): due
// now it stands on the keys, sounding it shortens there, and out of the
// window either way it is not drawn; a black key's note is narrower.
TEST(FallingNoteRect, StandsOnTheKeysWhenDueAndGoesOnceOutOfSight) {
    const QSizeF area(520.0, 100.0);
    constexpr double SECONDS = 4.0;
    const auto falling = [](int pitch, double start_offset, double duration) {
        return ScoreBridge::FallingNote{pitch, 0.5, 0.0, start_offset, duration, QStringLiteral("right")};
    };
    const struct {
        const char* name;
        ScoreBridge::FallingNote note;
        std::optional<QRectF> rect;
    } cases[] = {
        {"due now, a white key", falling(60, 0.0, 1.0), QRectF(256.5, 77.0, 7.0, 23.0)},
        {"one second ahead", falling(60, 1.0, 1.0), QRectF(256.5, 52.0, 7.0, 23.0)},
        {"half sounded", falling(60, -0.5, 1.0), QRectF(256.5, 89.5, 7.0, 10.5)},
        {"a black key", falling(61, 0.0, 1.0), QRectF(256.9, 77.0, 6.2, 23.0)},
        {"ahead of the window", falling(60, 4.5, 1.0), std::nullopt},
        {"already over", falling(60, -1.5, 1.0), std::nullopt},
        {"its top cut at the window's", falling(60, 3.0, 2.0), QRectF(256.5, 0.0, 7.0, 25.0)},
    };
    for (const auto& test : cases) {
        const std::optional<QRectF> rect = FallingNotesItem::note_rect(test.note, area, SECONDS);
        ASSERT_EQ(rect.has_value(), test.rect.has_value()) << test.name;
        if (rect) {
            EXPECT_NEAR(rect->x(), test.rect->x(), 1e-9) << test.name;
            EXPECT_NEAR(rect->y(), test.rect->y(), 1e-9) << test.name;
            EXPECT_NEAR(rect->width(), test.rect->width(), 1e-9) << test.name;
            EXPECT_NEAR(rect->height(), test.rect->height(), 1e-9) << test.name;
        }
    }
}

}  // namespace
}  // namespace cantaro::qt::test_support
