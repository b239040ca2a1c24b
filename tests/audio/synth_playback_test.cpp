/*
 * Checks how a lesson is turned into timed events and how a playback carries them out. The first
 * tests call the event builder directly and compare its lists, covering rolled chords, clipping
 * and the order within one instant. The later ones start a real playback, which runs on its own
 * thread and follows a clock that the tests move by hand. They compare the calls on synthesizer
 * channel 8 with the published notes, and use bounded waits because the thread reacts in real
 * time.
 */
#include <future>
#include <thread>

#include "synth_control_fixture.hpp"

namespace cantaro::audio {
namespace {

using test_support::lesson_note;
using test_support::PublishedNote;
using test_support::SynthControlTest;
using Kind = PlaybackEventKind;
using Events = std::vector<LessonPlaybackEvent>;
using Calls = std::vector<std::string>;

// Rolled onsets come from floating-point sums, so times are compared within a nanosecond instead
// of exactly.
constexpr double NEAR = 1e-9;

MidiLesson lesson_of(std::vector<NoteEvent> notes, cantaro::TimeSignature metre = {4, 4}) {
    MidiLesson lesson;
    lesson.notes = std::move(notes);
    lesson.time_signature = metre;
    return lesson;
}

Events of_kind(const Events& events, Kind kind) {
    Events found;
    std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                 [&](const LessonPlaybackEvent& event) { return event.kind == kind; });
    return found;
}

void expect_times(const Events& events, const std::vector<std::pair<double, int>>& expected) {
    // A failed size check returns from this helper only, which keeps the loop from reading past
    // the shorter list; the calling test goes on.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_NEAR(events[i].time, expected[i].first, NEAR) << i;
        EXPECT_EQ(events[i].note, expected[i].second) << i;
    }
}

TEST(SynthLessonEvents, LeftHandChordsAreRolledOnlyInTwelveEight) {
    // The notes are listed out of pitch order on purpose, so the tests can tell a roll sorted by
    // pitch from plain lesson order.
    const auto chord = [](const char* hand) {
        return std::vector<NoteEvent>{lesson_note(55, 1.0, 2.0, std::nullopt, hand),
                                      lesson_note(48, 1.0, 2.0, std::nullopt, hand),
                                      lesson_note(52, 1.0, 2.0, std::nullopt, hand)};
    };
    const Events rolled = SynthesizerControl::_lesson_events(lesson_of(chord("left"), {12, 8}));
    // The roll goes from the lowest note up in steps of 18 ms: 48 at 1.0, 52 at 1.018 and 55 at
    // 1.036. The releases are not shifted and keep the order of the lesson.
    expect_times(of_kind(rolled, Kind::on), {{1.0, 48}, {1.018, 52}, {1.036, 55}});
    expect_times(of_kind(rolled, Kind::key_off), {{2.0, 55}, {2.0, 48}, {2.0, 52}});

    // Each case breaks one condition, the metre or the hand, so all three notes keep the onset 1.0
    // and their listed order.
    const std::vector<std::pair<const char*, cantaro::TimeSignature>> plain = {
        {"left", {4, 4}}, {"left", {6, 8}}, {"right", {12, 8}}};
    for (const auto& [hand, metre] : plain) {
        expect_times(of_kind(SynthesizerControl::_lesson_events(lesson_of(chord(hand), metre)), Kind::on),
                     {{1.0, 55}, {1.0, 48}, {1.0, 52}});
    }
}

TEST(SynthLessonEvents, ChordsGroupByExactOnset) {
    // The onsets differ by a tenth of a microsecond, so these are two single notes and not a
    // chord: neither is delayed, and the lower one is not moved to the front.
    const MidiLesson lesson = lesson_of({lesson_note(50, 1.0, 2.0, std::nullopt, "left"),
                                         lesson_note(40, 1.0000001, 2.0, std::nullopt, "left")},
                                        {12, 8});
    expect_times(of_kind(SynthesizerControl::_lesson_events(lesson), Kind::on), {{1.0, 50}, {1.0000001, 40}});
}

TEST(SynthLessonEvents, SectionKeepsNotesStartingInsideAndCutsTheirEnds) {
    // Note 60 starts before the section and is dropped although it sounds into it. Note 61 starts
    // exactly at the end, which no longer belongs to the section. Note 62 starts inside, so its
    // key end at 5.0 and its sound end at 5.5 are both cut to 4.0.
    const MidiLesson lesson = lesson_of({lesson_note(60, 1.9, 2.5), lesson_note(61, 4.0, 4.5),
                                         lesson_note(62, 3.5, 5.0, 5.5)});
    const LessonSection section = LessonSection{}.with_times(2.0, 4.0);
    EXPECT_EQ(SynthesizerControl::_lesson_events(lesson, section),
              (Events{{3.5, Kind::on, 62, 64}, {4.0, Kind::key_off, 62, 0}, {4.0, Kind::sound_off, 62, 0}}));
}

// Only a key held at the start is struck again there; one the pedal alone
// still sustains stays silent, so a seek never sounds a pedalled cluster.
TEST(SynthLessonEvents, StartPositionRestrikesOnlyNotesWhoseKeyIsHeld) {
    // With a start at 3.0, keys 60 and 64 are still down and are struck again there. Note 61 has
    // ended by 2.9, and 63 is held by the pedal alone after 2.8, so both drop out. Note 62 ends
    // exactly at 3.0: it is not struck again but keeps its strike at 2.0, which lies too far
    // before the start to be played.
    const MidiLesson lesson = lesson_of({lesson_note(60, 2.5, 3.5), lesson_note(61, 2.0, 2.5, 2.9),
                                         lesson_note(62, 2.0, 3.0), lesson_note(63, 2.0, 2.8, 3.6),
                                         lesson_note(64, 2.0, 3.5, 4.0)});
    EXPECT_EQ(SynthesizerControl::_lesson_events(lesson, std::nullopt, 3.0),
              (Events{{2.0, Kind::on, 62, 64},
                      {3.0, Kind::key_off, 62, 0},
                      {3.0, Kind::sound_off, 62, 0},
                      {3.0, Kind::on, 60, 64},
                      {3.0, Kind::on, 64, 64},
                      {3.5, Kind::key_off, 60, 0},
                      {3.5, Kind::key_off, 64, 0},
                      {3.5, Kind::sound_off, 60, 0},
                      {4.0, Kind::sound_off, 64, 0}}));
}

TEST(SynthLessonEvents, PedalSpansAreClippedToSectionAndStart) {
    MidiLesson lesson;
    // The first span is already running at 3.0, so its press moves there. The second is over by
    // then and leaves no events.
    lesson.pedal_spans = {{1.0, 5.0}, {1.0, 2.0}};
    EXPECT_EQ(SynthesizerControl::_lesson_events(lesson, std::nullopt, 3.0),
              (Events{{3.0, Kind::pedal_on, 0, 127}, {5.0, Kind::pedal_off, 0, 0}}));

    // The first span ends just where the section begins and gives nothing; the second is cut from
    // 6.0 to the section's end at 4.0.
    lesson.pedal_spans = {{1.0, 2.0}, {3.0, 6.0}};
    EXPECT_EQ(SynthesizerControl::_lesson_events(lesson, LessonSection{}.with_times(2.0, 4.0)),
              (Events{{3.0, Kind::pedal_on, 0, 127}, {4.0, Kind::pedal_off, 0, 0}}));
}

TEST(SynthLessonEvents, OneInstantReleasesBeforeItStrikes) {
    // Several notes and pedal spans meet at 2.0. Releases and the pedal lift must come before the
    // new press and strikes, or the old pedal span's end would cancel the new one and a repeated
    // key would be cut off at once. Within one kind the lesson's order stays, so 62 comes before
    // 61.
    MidiLesson lesson = lesson_of({lesson_note(60, 1.0, 2.0), lesson_note(62, 2.0, 3.0), lesson_note(61, 2.0, 3.0),
                                   lesson_note(59, 0.5, 1.5, 2.0)});
    lesson.pedal_spans = {{1.0, 2.0}, {2.0, 3.0}};
    const Events events = SynthesizerControl::_lesson_events(lesson);
    Events at_two;
    std::copy_if(events.begin(), events.end(), std::back_inserter(at_two),
                 [](const LessonPlaybackEvent& event) { return event.time == 2.0; });
    EXPECT_EQ(at_two, (Events{{2.0, Kind::key_off, 60, 0},
                              {2.0, Kind::pedal_off, 0, 0},
                              {2.0, Kind::sound_off, 60, 0},
                              {2.0, Kind::sound_off, 59, 0},
                              {2.0, Kind::pedal_on, 0, 127},
                              {2.0, Kind::on, 62, 64},
                              {2.0, Kind::on, 61, 64}}));
}

TEST(SynthLessonEvents, LessonWithoutNotesGivesNothing) {
    EXPECT_TRUE(SynthesizerControl::_lesson_events(MidiLesson{}).empty());
}

class SynthPlaybackTest : public SynthControlTest {
protected:
    SynthPlaybackTest() { build(); }

    void start(MidiLesson lesson, std::optional<double> from = 0.0,
               std::optional<LessonSection> section = std::nullopt) {
        // The clock is started from the callback that the playback runs when it is ready, at the
        // position it plays from, or at 0.0 if none is given.
        control->start_lesson_playback(std::make_shared<const MidiLesson>(std::move(lesson)), section, from,
                                       [this, from] { clock->start(1.0, from.value_or(0.0)); });
    }

    void wait_until_idle() {
        // Gives the thread about three seconds to end, in steps of 10 ms.
        for (int slice = 0; slice < 300 && control->lesson_playback_running(); ++slice) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(control->lesson_playback_running());
    }

    // The playback's own calls: from programming channel 8 on, the first `count` of them.
    Calls playback_calls(std::size_t count) const {
        const Calls calls = synth->calls();
        // If the channel was never programmed, the search ends at the list's end and the result is
        // empty.
        const auto first = std::find(calls.begin(), calls.end(), "program_select 8 1 0 0");
        // The count is capped at what is left, so a large number such as 1000 returns all
        // remaining calls.
        return Calls(first, first + static_cast<std::ptrdiff_t>(std::min<std::size_t>(count, calls.end() - first)));
    }
};

TEST_F(SynthPlaybackTest, PlaysAgainstTheClockAndSilencesTheChannelAtTheEnd) {
    MidiLesson lesson = lesson_of({lesson_note(60, 0.0, 0.5), lesson_note(64, 1.0, 1.5)});
    start(lesson);

    ASSERT_TRUE(wait_for_notes(1));
    // The clock stands still here, so this pause gives a playback that ignores it time to strike
    // the second note too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(notes(), (std::vector<PublishedNote>{{EventType::NOTE_ON, 60, false}})) << "later events wait for the clock";
    // Moves past 1.5, the end of the last note, so that everything left becomes due at once.
    set_time(now.load() + 1.6);
    ASSERT_TRUE(wait_for_notes(4));
    wait_until_idle();

    // Each note has two noteoff calls, one for the key's release and one for the end of its sound,
    // since no pedal separates them. The closing `noteoff 8 0` is the start of the final
    // silencing.
    EXPECT_EQ(playback_calls(8), (Calls{"program_select 8 1 0 0", "noteon 8 60 64", "noteoff 8 60", "noteoff 8 60",
                                        "noteon 8 64 64", "noteoff 8 64", "noteoff 8 64", "noteoff 8 0"}));
    EXPECT_EQ(synth->calls().back(), "cc 8 64 0");
    // One program call and three calls for each of two notes make 7. The silencing adds 129: a
    // noteoff for each of the 128 MIDI keys and then the pedal lift.
    EXPECT_EQ(playback_calls(1000).size(), 7U + 129U);
}

TEST_F(SynthPlaybackTest, SlowerClockStretchesTheWaitByItsSpeed) {
    const auto lesson = std::make_shared<const MidiLesson>(lesson_of({lesson_note(60, 1.0, 1.5)}));
    // At half speed, 1.9 s of clock time reach only lesson position 0.95. Another 0.1 s brings the
    // position to 1.0 and the note is due.
    control->start_lesson_playback(lesson, std::nullopt, 0.0, [this] { clock->start(0.5, 0.0); });

    set_time(now.load() + 1.9);  // lesson position 0.95
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(notes().empty()) << "an event at 1.0 s waits for lesson time, not wall time";
    set_time(now.load() + 0.1);
    ASSERT_TRUE(wait_for_notes(1));
    EXPECT_EQ(notes(), (std::vector<PublishedNote>{{EventType::NOTE_ON, 60, false}}));
    clock->set_speed(1.0);  // the rest follows the new speed at once
    // At full speed half a second leads from 1.0 to the release at 1.5; at the old speed it would
    // reach just 1.25 and the wait below would time out.
    set_time(now.load() + 0.5);
    ASSERT_TRUE(wait_for_notes(2));
    wait_until_idle();
}

TEST_F(SynthPlaybackTest, LessonPedalHoldsReleasedKeysUntilTheirSoundEnds) {
    // The key goes up at 0.2 but the pedal keeps the sound until 0.6.
    MidiLesson lesson = lesson_of({lesson_note(60, 0.0, 0.2, 0.6)});
    lesson.pedal_spans = {{0.0, 0.6}};
    start(lesson);
    set_time(now.load() + 1.0);
    wait_until_idle();

    // The release at 0.2 makes no synthesizer call while the pedal is down. The one noteoff for
    // key 60 follows the pedal lift, as the order within an instant demands.
    EXPECT_EQ(playback_calls(6),
              (Calls{"program_select 8 1 0 0", "cc 8 64 127", "noteon 8 60 64", "cc 8 64 0", "noteoff 8 60",
                     "noteoff 8 0"}));
    EXPECT_EQ(notes(), (std::vector<PublishedNote>{{EventType::NOTE_ON, 60, false}, {EventType::NOTE_OFF, 60, false}}));
}

TEST_F(SynthPlaybackTest, EventsJustBeforeTheStartArePlayedWithinTheTolerance) {
    // Note 60 lies 0.5 microseconds before the start and is still struck. Note 61 lies 2
    // microseconds before it and is not, although its release at 3.0 is published like any other.
    MidiLesson lesson = lesson_of({lesson_note(60, 2.9999995, 3.0), lesson_note(61, 2.999998, 3.0)});
    start(lesson, 3.0);
    set_time(now.load() + 1.0);
    wait_until_idle();

    EXPECT_EQ(notes(), (std::vector<PublishedNote>{{EventType::NOTE_ON, 60, false},
                                                   {EventType::NOTE_OFF, 60, false},
                                                   {EventType::NOTE_OFF, 61, false}}));
}

// A key lit by the playback goes dark when the playback stops or ends early,
// although its written release never came: the stopped thread releases it as
// it ends.
TEST_F(SynthPlaybackTest, EndingThePlaybackReleasesTheKeysItLit) {
    // Key 60 is struck twice, at 0.0 and 0.2, and key 64 has its own release at 0.5. By 1.0 that
    // makes five published notes, with 60 and 67 still lit.
    MidiLesson lesson = lesson_of({lesson_note(60, 0.0, 5.0), lesson_note(64, 0.0, 0.5), lesson_note(60, 0.2, 5.0),
                                   lesson_note(67, 0.0, 5.0)});
    start(lesson);
    set_time(now.load() + 1.0);
    ASSERT_TRUE(wait_for_notes(5));
    control->stop_lesson_playback();

    const std::vector<PublishedNote> lit = {{EventType::NOTE_ON, 60, false},
                                            {EventType::NOTE_ON, 64, false},
                                            {EventType::NOTE_ON, 67, false},
                                            {EventType::NOTE_ON, 60, false},
                                            {EventType::NOTE_OFF, 64, false}};
    auto released = lit;
    // Key 60 gets a single release despite its two strikes, and 64 gets no second one.
    released.push_back({EventType::NOTE_OFF, 60, false});
    released.push_back({EventType::NOTE_OFF, 67, false});
    // The releases come from the playback's thread, so they may arrive after the stop has
    // returned.
    ASSERT_TRUE(wait_for_notes(released.size()));
    EXPECT_EQ(notes(), released);

    const std::size_t before = notes().size();
    start(lesson_of({lesson_note(62, 0.0, 0.5)}));
    set_time(now.load() + 1.0);
    wait_until_idle();
    EXPECT_EQ(notes().size(), before + 2) << "a playback that ran to its end has nothing left to release";
}

TEST_F(SynthPlaybackTest, StopEndsAWaitingPlaybackWithinOneSlice) {
    start(lesson_of({lesson_note(60, 5.0, 6.0)}));
    ASSERT_TRUE(control->lesson_playback_running());

    const auto before = std::chrono::steady_clock::now();
    control->stop_lesson_playback();
    // The note at 5.0 is never reached, so the stop has to interrupt the wait itself. The limit is
    // generous to allow for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_FALSE(control->lesson_playback_running());
    EXPECT_TRUE(notes().empty());
}

TEST_F(SynthPlaybackTest, StopWithNothingPlayingSilencesTheChannel) {
    control->stop_lesson_playback();
    // The whole silencing is sent even without a playback: 128 noteoffs and the pedal lift, with
    // no program call before them.
    EXPECT_EQ(synth->calls().size(), 129U);
    EXPECT_FALSE(control->lesson_playback_running());
}

TEST_F(SynthPlaybackTest, SubscriberMayStopThePlaybackFromItsOwnThread) {
    // The handler runs on the playback's own thread. A stop that waited for that thread to end
    // would wait for itself and never return.
    set_on_note([this](const PublishedNote& note) {
        if (note.type == EventType::NOTE_ON) {
            control->stop_lesson_playback();
        }
    });
    // Both notes are due at the same instant, so the stop must also be noticed between two events
    // that need no waiting.
    start(lesson_of({lesson_note(60, 0.0, 1.0), lesson_note(62, 0.0, 1.0)}));
    wait_until_idle();
    set_on_note(nullptr);

    EXPECT_EQ(notes(), (std::vector<PublishedNote>{{EventType::NOTE_ON, 60, false}, {EventType::NOTE_OFF, 60, false}}))
        << "no further note is struck, and the one struck is released";
}

TEST_F(SynthPlaybackTest, FailingOnReadyReachesTheCallerAndNothingPlays) {
    const auto lesson = std::make_shared<const MidiLesson>(lesson_of({lesson_note(60, 0.0, 1.0)}));
    EXPECT_THROW(control->start_lesson_playback(lesson, std::nullopt, 0.0, [] { throw StateError("clock broken"); }),
                 StateError);
    // Starts the clock after the failure, so that a playback wrongly left alive would strike its
    // note and be noticed.
    clock->start(1.0, 0.0);
    wait_until_idle();
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(synth->calls().back(), "cc 8 64 0");
}

TEST_F(SynthPlaybackTest, EmptyLessonProgramsTheChannelAndEnds) {
    start(MidiLesson{});
    wait_until_idle();
    // One call to program the channel, then the 129 of the silencing.
    EXPECT_EQ(playback_calls(1000).size(), 1U + 129U);
    EXPECT_TRUE(notes().empty());
}

// Neither the stop nor the next start waits for a playback thread held in a
// subscriber; the new playback strikes its first note only once the old one
// has ended, so the old one's last silencing of the channel never cuts it.
TEST_F(SynthPlaybackTest, AnOldPlaybackNeverPlaysOnBesideANewOne) {
    std::promise<void> release;
    // The handler takes its own copy of the future, which a shared one allows and a plain one does
    // not.
    std::shared_future<void> released = release.get_future().share();
    set_on_note([released](const PublishedNote& note) {
        if (note.note == 60 && note.type == EventType::NOTE_ON) {
            // Holds the old playback's thread inside the announcement of its first note until the
            // test lets it go.
            released.wait();
        }
    });
    start(lesson_of({lesson_note(60, 0.0, 5.0), lesson_note(61, 0.0, 5.0)}));
    ASSERT_TRUE(wait_for_notes(1));

    start(lesson_of({lesson_note(70, 0.0, 51.0)}), 0.0);
    // The start has returned while the old thread is still held, but the new note must wait for
    // that thread to end.
    EXPECT_TRUE(synth->calls_starting("noteon 8 70").empty());
    release.set_value();
    // Waits for the old strike, its release and the new strike, in that order; note 61 of the old
    // playback must be missing.
    ASSERT_TRUE(wait_for_notes(3));
    set_on_note(nullptr);

    EXPECT_TRUE(synth->calls_starting("noteon 8 61").empty());
    EXPECT_EQ(notes(), (std::vector<PublishedNote>{{EventType::NOTE_ON, 60, false},
                                                   {EventType::NOTE_OFF, 60, false},
                                                   {EventType::NOTE_ON, 70, false}}));
    EXPECT_TRUE(control->lesson_playback_running());
}

TEST_F(SynthPlaybackTest, SpeedIsValidatedAndHandedToTheClock) {
    // One value lies just outside each end of the range. NaN compares false with everything, so a
    // check that only looks for too small or too large would let it through.
    for (const double wrong : {0.2499, 1.0001, std::nan("")}) {
        try {
            control->set_lesson_playback_speed(wrong);
            FAIL() << wrong;
        } catch (const ValidationError& error) {
            EXPECT_STREQ(error.what(), "Lesson playback speed must be between 0.25 and 1.0.");
        }
    }
    // The refused values have changed neither the control's speed nor the clock's.
    EXPECT_EQ(control->lesson_playback_speed(), 1.0);
    EXPECT_EQ(clock->speed(), 1.0);
    for (const double speed : {0.25, 1.0, 0.5}) {
        control->set_lesson_playback_speed(speed);
    }
    EXPECT_EQ(control->lesson_playback_speed(), 0.5);
    EXPECT_EQ(clock->speed(), 0.5);
    // The metronome slows down with the lesson: 30 is half of 60 bpm.
    EXPECT_DOUBLE_EQ(control->metronome().bpm(), 30.0);
}

}  // namespace
}  // namespace cantaro::audio
