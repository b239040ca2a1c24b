/*
 * Checks ScoreTimeline, which turns offsets in quarter notes into seconds by following the tempo
 * marks and adding a pause after notes with a fermata. TimelineScore builds four-bar scores
 * straight from model objects, which allows offsets as small as a trillionth of a quarter. Later
 * tests parse MusicXML to cover how written metronome marks and sound tempos become quarter notes
 * per minute. Many tests set the nominal tempo, taken from the first usable mark, against the
 * tempo map, which changes along the score.
 */
#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/repeat_unfolding.hpp"
#include "practice/musicxml/timing.hpp"
#include "score_model_fixtures.hpp"

namespace cantaro::practice::musicxml {
namespace {

constexpr double EXACT = 1e-12;

// A score built directly through the model, for positions MusicXML cannot write.
class TimelineScore {
public:
    // Each part has four measures of four quarters, so the score is 16 quarters long. Measures are
    // stored part after part, which place relies on when it computes an index.
    explicit TimelineScore(int parts = 1) {
        for (int p = 0; p < parts; ++p) {
            Part& part = score_.add_part("P" + std::to_string(p + 1), std::nullopt);
            for (int m = 0; m < 4; ++m) {
                measures_.push_back(&part.add_measure(MeasureInfo{m + 1, std::to_string(m + 1), false, Rational(4), {}}));
            }
        }
    }

    // Offsets count from the start of the score; parts are numbered from 0.
    void mark(Rational offset, std::optional<double> number, int part = 0) {
        place(std::make_unique<MetronomeMark>(Placement{local(offset), std::nullopt},
                                              MetronomeData{number, std::nullopt, Rational(1)}),
              offset, part);
    }

    // A length of zero also makes the note a grace note. The fermata is attached to rests as well
    // as notes, so a test can tell the two apart.
    void note(Rational offset, Rational length, bool fermata, int part = 0, bool rest = false) {
        NoteAttributes attributes;
        attributes.duration = length;
        attributes.grace = length == Rational(0);
        if (fermata) {
            attributes.expressions.push_back({std::string(FERMATA_KIND), std::nullopt});
        }
        const Placement placement{local(offset), std::nullopt};
        if (rest) {
            place(std::make_unique<Rest>(placement, attributes), offset, part);
        } else {
            place(std::make_unique<Note>(placement, attributes, Pitch{'C', 0.0, 4}, std::nullopt), offset, part);
        }
    }

    ScoreTimeline timeline() const { return ScoreTimeline(score_, NOTATION_LIBRARY.tempo); }

private:
    // Reduces an offset to its position within the bar, so 9 becomes 1. Rational arithmetic keeps
    // tiny offsets exact.
    static Rational local(Rational offset) {
        const Rational bar(4);
        Rational local_offset = offset;
        while (local_offset >= bar) {
            local_offset -= bar;
        }
        return local_offset;
    }

    // Counts the barlines at or before the offset: 8 passes those at 4 and 8 and lands in the
    // third measure, index 2. The index stops at 3 while local goes on subtracting bars, so
    // offsets must stay below 16 for the two to agree.
    void place(std::unique_ptr<Element> element, Rational offset, int part) {
        int measure = 0;
        for (Rational start(4); start <= offset && measure < 3; start += Rational(4)) {
            ++measure;
        }
        measures_[static_cast<std::size_t>(part * 4 + measure)]->add_element(std::move(element));
    }

    Score score_;
    // These pointers refer to measures owned by score_ and are of use only as long as it lives.
    std::vector<Measure*> measures_;
};

TEST(ScoreTimeline, WithoutMarksRunsAtTheDefaultTempo) {
    // The temporary score is gone after this statement, so the timeline must hold its own data and
    // not refer back to the score.
    const auto timeline = TimelineScore().timeline();
    EXPECT_DOUBLE_EQ(timeline.tempo_bpm(), 120.0);
    EXPECT_DOUBLE_EQ(timeline.seconds_per_quarter(), 0.5);
    EXPECT_EQ(timeline.tempo_points(), (std::vector<ScoreTimeline::TempoPoint>{{0.0, 120.0}}));
    EXPECT_DOUBLE_EQ(timeline.seconds_at(4.0), 2.0);
    // Before the start, time runs on backwards at the opening tempo: -1 quarter at 0.5 s each.
    EXPECT_DOUBLE_EQ(timeline.seconds_at(-1.0), -0.5);
}

// The first four quarters take 2 s and later ones 1 s each, so offset 100, far past the last mark,
// gives 2 + 96 = 98. The nominal 0.5 s per quarter ignores the change.
TEST(ScoreTimeline, FollowsTheTempoMapButKeepsTheNominalTempo) {
    TimelineScore score;
    score.mark(Rational(0), 120.0);
    score.mark(Rational(4), 60.0);
    const auto timeline = score.timeline();
    EXPECT_DOUBLE_EQ(timeline.seconds_at(2.0), 1.0);
    EXPECT_DOUBLE_EQ(timeline.seconds_at(4.0), 2.0);
    EXPECT_DOUBLE_EQ(timeline.seconds_at(Rational(6)), 4.0);
    EXPECT_DOUBLE_EQ(timeline.seconds_at(100.0), 98.0);
    EXPECT_DOUBLE_EQ(timeline.seconds_per_quarter(), 0.5);
}

// The first mark also governs the music before it: 60 replaces the default of 120 from offset 0,
// so 12 quarters last 12 s.
TEST(ScoreTimeline, ALateFirstMarkGetsAPointAtTheStart) {
    TimelineScore score;
    score.mark(Rational(8), 60.0);
    const auto timeline = score.timeline();
    EXPECT_DOUBLE_EQ(timeline.tempo_bpm(), 60.0);
    EXPECT_EQ(timeline.tempo_points(), (std::vector<ScoreTimeline::TempoPoint>{{0.0, 60.0}, {8.0, 60.0}}));
    EXPECT_DOUBLE_EQ(timeline.seconds_at(12.0), 12.0);
}

// Of two marks at one place the one written last holds, not the faster.
TEST(ScoreTimeline, NominalTempoComesFromTheFirstPartWhileTheLastWrittenMarkHoldsAPoint) {
    TimelineScore score(2);
    score.mark(Rational(0), 100.0, 0);
    score.mark(Rational(0), 80.0, 1);
    const auto timeline = score.timeline();
    EXPECT_DOUBLE_EQ(timeline.tempo_bpm(), 100.0);
    EXPECT_DOUBLE_EQ(timeline.seconds_per_quarter(), 0.6);
    // The second part's 80 holds the point at 0, giving 4 × 0.75 = 3 s, while the nominal tempo
    // stays at the first part's 100.
    EXPECT_NEAR(timeline.seconds_at(4.0), 3.0, EXACT);
    // The input is out of order on purpose: points are sorted by offset, but entries with equal
    // offsets must keep their input order for 63 to win over 71.
    EXPECT_EQ(ScoreTimeline::deduplicate({{4.0, 71.0}, {0.0, 60.0}, {4.0, 63.0}}),
              (std::vector<ScoreTimeline::TempoPoint>{{0.0, 60.0}, {4.0, 63.0}}));
}

// A missing or negative number is skipped. The mark at 4 then becomes the first usable one and
// reaches back to the start.
TEST(ScoreTimeline, MarksWithoutAPositiveTempoGiveNoPoint) {
    for (const std::optional<double> first : {std::optional<double>(), std::optional<double>(-60.0)}) {
        TimelineScore score;
        score.mark(Rational(0), first);
        score.mark(Rational(4), 90.0);
        const auto timeline = score.timeline();
        EXPECT_DOUBLE_EQ(timeline.tempo_bpm(), 90.0);
        EXPECT_EQ(timeline.tempo_points(), (std::vector<ScoreTimeline::TempoPoint>{{0.0, 90.0}, {4.0, 90.0}}));
    }
}

// A mark of no usable tempo costs only itself: the music goes on at the
// tempo before it, and the first usable mark is the nominal tempo.
TEST(ScoreTimeline, AMarkOfNoUsableTempoCostsOnlyItself) {
    // The 90 carries on through both skipped marks, so 12 quarters take 12 × 60 / 90 = 8 s, and
    // the last four at 60 add 4 s.
    for (const double unusable : {0.0, 0.001, 1e39, MIN_USABLE_TEMPO_BPM - 0.01, MAX_USABLE_TEMPO_BPM + 0.01}) {
        TimelineScore score;
        score.mark(Rational(0), 90.0);
        score.mark(Rational(4), unusable);
        score.mark(Rational(8), unusable);
        score.mark(Rational(12), 60.0);
        const auto timeline = score.timeline();
        EXPECT_DOUBLE_EQ(timeline.tempo_bpm(), 90.0) << unusable;
        EXPECT_DOUBLE_EQ(timeline.seconds_at(12.0), 8.0) << unusable;
        EXPECT_DOUBLE_EQ(timeline.seconds_at(16.0), 12.0) << unusable;
    }
    // Both limits are themselves accepted.
    for (const double usable : {MIN_USABLE_TEMPO_BPM, MAX_USABLE_TEMPO_BPM}) {
        TimelineScore score;
        score.mark(Rational(0), usable);
        EXPECT_DOUBLE_EQ(score.timeline().tempo_bpm(), usable);
    }
}

// A first mark at a trillionth of a quarter still counts as late, so the start point is added
// beside it and not merged with it.
TEST(ScoreTimeline, TinyOffsetsStillGetTheStartPointAndCollapseTogether) {
    TimelineScore tiny;
    tiny.mark(Rational(1, 1000000000000), 100.0);
    EXPECT_EQ(tiny.timeline().tempo_points().size(), 2U);
    EXPECT_EQ(tiny.timeline().tempo_points().front(), (ScoreTimeline::TempoPoint{0.0, 100.0}));

    // Neighbours are 6e-10 apart, and the chain collapses to its last entry, offset included,
    // although its ends lie 1.2e-9 apart.
    const auto kept = ScoreTimeline::deduplicate({{1.2e-09, 70.0}, {0.0, 90.0}, {6e-10, 80.0}});
    EXPECT_EQ(kept, (std::vector<ScoreTimeline::TempoPoint>{{1.2e-09, 70.0}}));

    // The three marks merge into the one at 1.2e-9, which leaves nothing at 0. The added start
    // point takes the nominal 90 of the first mark, not the 70 of the point that remains.
    TimelineScore run;
    run.mark(Rational(0), 90.0);
    run.mark(Rational(6, 10000000000), 80.0);
    run.mark(Rational(12, 10000000000), 70.0);
    const auto points = run.timeline().tempo_points();
    ASSERT_EQ(points.size(), 2U);
    EXPECT_EQ(points[0], (ScoreTimeline::TempoPoint{0.0, 90.0}));
    EXPECT_EQ(points[1].second, 70.0);
}

// The note lasts 0.5 s, so a pause of 0.25 s is added where it ends, at offset 4, and not at its
// onset. An offset of 3.999 is still free of it, but one short of 4 by only 1e-10 already includes
// it, which absorbs rounding.
TEST(ScoreTimeline, AFermataPausesForHalfItsNote) {
    TimelineScore score;
    score.note(Rational(3), Rational(1), true);
    const auto timeline = score.timeline();
    EXPECT_DOUBLE_EQ(timeline.seconds_at(3.0), 1.5);
    EXPECT_DOUBLE_EQ(timeline.seconds_at(3.999), 1.9995);
    EXPECT_DOUBLE_EQ(timeline.seconds_at(4.0), 2.25);
    EXPECT_NEAR(timeline.seconds_at(4.0 - 1e-10), 2.25, 1e-9);
    EXPECT_EQ(timeline.fermata_pauses(), (std::vector<ScoreTimeline::FermataPause>{{4.0, 0.25}}));
}

// Two fermatas ending together give two pauses: 2 + 0.25 + 0.25 = 2.5 s.
TEST(ScoreTimeline, FermatasOnBothStavesAddUp) {
    TimelineScore score(2);
    score.note(Rational(3), Rational(1), true, 0);
    score.note(Rational(3), Rational(1), true, 1);
    EXPECT_DOUBLE_EQ(score.timeline().seconds_at(4.0), 2.5);
}

// The tempo halves in the middle of the note, which lasts 0.25 + 0.5 = 0.75 s, so the pause is
// 0.375 s. Using the tempo at its onset alone would give 0.25.
TEST(ScoreTimeline, APauseIsMeasuredOnTheTempoMap) {
    TimelineScore score;
    score.mark(Rational(0), 120.0);
    score.mark(Rational(7, 2), 60.0);
    score.note(Rational(3), Rational(1), true);
    const auto timeline = score.timeline();
    EXPECT_EQ(timeline.fermata_pauses(), (std::vector<ScoreTimeline::FermataPause>{{4.0, 0.375}}));
    EXPECT_DOUBLE_EQ(timeline.seconds_at(4.0), 2.25 + 0.375);
}

// The rest leaves no pause entry at all, while the grace note leaves one of zero length; neither
// moves the time at offset 4.
TEST(ScoreTimeline, RestsAndGraceNotesAddNothing) {
    TimelineScore score;
    score.note(Rational(1), Rational(1), true, 0, true);
    score.note(Rational(2), Rational(0), true);
    const auto timeline = score.timeline();
    EXPECT_EQ(timeline.fermata_pauses(), (std::vector<ScoreTimeline::FermataPause>{{2.0, 0.0}}));
    EXPECT_DOUBLE_EQ(timeline.seconds_at(4.0), 2.0);
}

// A dotted quarter is 1.5 quarters, so 60 of them make 90 quarters per minute. The word Allegro
// has no number; the tempo of 120 comes from the sound element.
TEST(ScoreTimeline, ReadsDottedQuarterMarksAndSoundTempoChanges) {
    using namespace fixtures;
    const auto score = read_xml(single_part_xml(
        measure_xml("1", attributes_xml() +
                             direction_xml("<metronome><beat-unit>quarter</beat-unit><beat-unit-dot/>"
                                           "<per-minute>60</per-minute></metronome>") +
                             note_xml("C", 4, 4, "<notations><fermata/></notations>")) +
        measure_xml("2", direction_xml("<words>Allegro</words>", "<sound tempo=\"120\"/>") + note_xml("C", 4, 4))));
    const ScoreTimeline timeline(*score, NOTATION_LIBRARY.tempo);
    EXPECT_DOUBLE_EQ(timeline.tempo_bpm(), 90.0);
    // Four quarters at 90 (2.667 s), a pause of half of that, then 2 s at 120.
    EXPECT_DOUBLE_EQ(timeline.seconds_at(4.0), 4.0 * 60.0 / 90.0 * 1.5);
    EXPECT_DOUBLE_EQ(timeline.seconds_at(8.0), 4.0 * 60.0 / 90.0 * 1.5 + 2.0);
}

// The repeat is unfolded before the timeline is built, so the fermata exists twice. Each pass
// takes 2 s for the whole note and 1 s of pause, 6 s in total.
TEST(ScoreTimeline, AFermataInARepeatedPassagePausesOnEveryPass) {
    using namespace fixtures;
    const auto written = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml() + note_xml("C", 4, 4, "<notations><fermata/></notations>") + backward_repeat())));
    const ScoreTimeline timeline(*unfold_repeats(*written), NOTATION_LIBRARY.tempo);
    EXPECT_EQ(timeline.fermata_pauses(), (std::vector<ScoreTimeline::FermataPause>{{4.0, 1.0}, {8.0, 1.0}}));
    EXPECT_DOUBLE_EQ(timeline.seconds_at(8.0), 6.0);
}

struct TempoMarkCase {
    // Used as the test name suffix, so it must be unique and contain only characters GoogleTest
    // accepts there.
    std::string name;
    std::string content;  // before a whole note in 4/4
    double tempo_bpm;
};

class ScoreTimelineTempoMarks : public ::testing::TestWithParam<TempoMarkCase> {};

TEST_P(ScoreTimelineTempoMarks, CountInQuarterNotesPerMinute) {
    using namespace fixtures;
    const auto score =
        read_xml(single_part_xml(measure_xml("1", attributes_xml() + GetParam().content + note_xml("C", 4, 4))));
    EXPECT_DOUBLE_EQ(ScoreTimeline(*score, NOTATION_LIBRARY.tempo).tempo_bpm(), GetParam().tempo_bpm);
}

std::string metronome(const std::string& inner) { return fixtures::direction_xml("<metronome>" + inner + "</metronome>"); }

// The beat unit scales the number: half 60 × 2 = 120, eighth 120 / 2 = 60, double-dotted quarter
// 40 × 1.75 = 70. A number is picked out of text such as "c. 96". The modulation and the zero
// sound tempo give no usable mark, so both end at the default of 120.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreTimelineTempoMarks,
    ::testing::Values(
        TempoMarkCase{"Quarter", metronome("<beat-unit>quarter</beat-unit><per-minute>72</per-minute>"), 72.0},
        TempoMarkCase{"Half", metronome("<beat-unit>half</beat-unit><per-minute>60</per-minute>"), 120.0},
        TempoMarkCase{"Eighth", metronome("<beat-unit>eighth</beat-unit><per-minute>120</per-minute>"), 60.0},
        TempoMarkCase{"DoubleDottedQuarter",
                      metronome("<beat-unit>quarter</beat-unit><beat-unit-dot/><beat-unit-dot/>"
                                "<per-minute>40</per-minute>"),
                      70.0},
        TempoMarkCase{"ApproximateNumber", metronome("<beat-unit>quarter</beat-unit><per-minute>c. 96</per-minute>"),
                      96.0},
        TempoMarkCase{"ModulationHasNoNumber",
                      metronome("<beat-unit>quarter</beat-unit><beat-unit>half</beat-unit>"), 120.0},
        TempoMarkCase{"SoundTempoAlone", "<sound tempo=\"84\"/>", 84.0},
        TempoMarkCase{"SoundTempoInADirection", fixtures::direction_xml("<words>Lento</words>", "<sound tempo=\"50\"/>"),
                      50.0},
        TempoMarkCase{"ZeroSoundTempoIsNoMark", "<sound tempo=\"0\"/>", 120.0},
        TempoMarkCase{"MarkAndSoundTogether",
                      fixtures::direction_xml("<metronome><beat-unit>quarter</beat-unit><beat-unit-dot/>"
                                              "<per-minute>60</per-minute></metronome>",
                                              "<sound tempo=\"90\"/>"),
                      90.0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cantaro::practice::musicxml
