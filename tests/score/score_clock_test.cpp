/*
 * Checks how a lesson's measures and onsets are matched to an engraving's, and how lesson time and
 * score time are converted into each other from that match. The alignment tests load a timemap,
 * with an MEI text where ids must be known, into a fake toolkit, hand the service measure spans in
 * seconds and compare the pairs that come back. The clock tests then send times in milliseconds
 * through the service. Paired measures are used before onsets, and with neither the time is taken
 * as it is.
 */
#include <gtest/gtest.h>

#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/musicxml/xml_nesting.hpp"
#include "practice/timeline.hpp"
#include "score_test_support.hpp"

namespace cantaro::score {
namespace {

using testing::measure_start;
using testing::onset;

// The excerpt MEI: the measures ids name, with their printed numbers.
std::string excerpt_mei(const std::vector<std::pair<std::string, std::string>>& measures) {
    std::string body;
    for (const auto& [id, number] : measures) {
        body += "<measure xml:id=\"" + id + "\" n=\"" + number + "\"/>";
    }
    return "<mei xmlns=\"http://www.music-encoding.org/ns/mei\"><music>" + body + "</music></mei>";
}

// Reduces an alignment to what the tests compare: the lesson's key for a measure and the engraved
// id paired with it. Each entry must hold measureOn as a single string, since the iterator is read
// directly and its value converted.
std::vector<std::pair<std::int64_t, std::string>> numbers_and_ids(const Alignment& alignment) {
    std::vector<std::pair<std::int64_t, std::string>> result;
    for (const AlignedMeasure& measure : alignment) {
        result.emplace_back(measure.number, *measure.entry.find("measureOn"));
    }
    return result;
}

using Pairs = std::vector<std::pair<std::int64_t, std::string>>;

class MeasureAlignment : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    const Json two_measures = Json::array({measure_start(0, "A"), measure_start(2000, "B")});
    const Json four_measures = Json::array(
        {measure_start(0, "E2"), measure_start(1000, "E3"), measure_start(2000, "E4"), measure_start(3000, "E5")});
};

TEST_F(MeasureAlignment, WholeScorePairsByTimeOrder) {
    load(two_measures);
    // Three lesson measures meet two engraved ones. Pairing ends with the shorter side, so key 3
    // is left out and does not share B.
    const auto aligned = service._aligned_measure_events({{1, {0.0, 2.0}}, {2, {2.0, 4.0}}, {3, {4.0, 6.0}}});
    EXPECT_EQ(numbers_and_ids(*aligned), (Pairs{{1, "A"}, {2, "B"}}));
    EXPECT_EQ(aligned->front().span, (std::pair{0.0, 2.0}));
    EXPECT_EQ(numbers_and_ids(*service._aligned_measure_events({{5, {8.0, 10.0}}, {1, {0.0, 2.0}}})),
              (Pairs{{1, "A"}, {5, "B"}}));
    // Equal spans keep the map's order.
    EXPECT_EQ(numbers_and_ids(*service._aligned_measure_events({{7, {1.0, 2.0}}, {4, {1.0, 2.0}}})),
              (Pairs{{4, "A"}, {7, "B"}}));
}

TEST_F(MeasureAlignment, ExcerptPairsByPrintedNumberElsePosition) {
    // Only E3 and E4 have a printed number here. Key 2 finds none, and since 3 and 4 do, it is
    // dropped; by position it would have taken E2.
    load_excerpt(four_measures, excerpt_mei({{"E3", "3"}, {"E4", "4"}}));
    EXPECT_EQ(numbers_and_ids(*service._aligned_measure_events({{2, {0, 1}}, {3, {1, 2}}, {4, {2, 3}}})),
              (Pairs{{3, "E3"}, {4, "E4"}}));
    // Neither 7 nor 8 is printed in the excerpt, so the whole lesson goes by position, the first
    // key to E2 and the second to E3.
    EXPECT_EQ(numbers_and_ids(*service._aligned_measure_events({{7, {0, 1}}, {8, {1, 2}}})),
              (Pairs{{7, "E2"}, {8, "E3"}}));
}

TEST_F(MeasureAlignment, EveryPassOfAnExcerptPairsWithItsOwnPlaying) {
    // The excerpt plays 1 and 2 twice, then 3; a third pass it does not play shows on its last.
    load_excerpt(Json::array({measure_start(0, "E1"), measure_start(1000, "E2"), measure_start(2000, "E1-rend2"),
                              measure_start(3000, "E2-rend2"), measure_start(4000, "E3")}),
                 excerpt_mei({{"E1", "1"}, {"E2", "2"}, {"E3", "3"}}));
    // A key is the printed number plus one step for each earlier pass, so 2 + 2 * SECOND is the
    // third pass of measure 2. The engraving has only E2 and E2-rend2, and that pass takes the
    // latter.
    constexpr int SECOND = practice::EXCERPT_PASS_KEY_STEP;
    EXPECT_EQ(numbers_and_ids(*service._aligned_measure_events({{1, {0, 1}},
                                                                 {2, {1, 2}},
                                                                 {1 + SECOND, {2, 3}},
                                                                 {2 + SECOND, {3, 4}},
                                                                 {3, {4, 5}},
                                                                 {2 + 2 * SECOND, {5, 6}},
                                                                 {3 + SECOND, {6, 7}}})),
              (Pairs{{1, "E1"},
                     {2, "E2"},
                     {1 + SECOND, "E1-rend2"},
                     {2 + SECOND, "E2-rend2"},
                     {3, "E3"},
                     {2 + 2 * SECOND, "E2-rend2"},
                     {3 + SECOND, "E3"}}));
    // Within a pass the score clock runs from that pass's start to the next's.
    EXPECT_EQ(service.score_time_at_lesson_time(2500, {}, {{1, {0.0, 1.0}}, {2, {1.0, 2.0}}, {1 + SECOND, {2.0, 3.0}},
                                                           {2 + SECOND, {3.0, 4.0}}, {3, {4.0, 5.0}}}),
              2500);
}

TEST_F(MeasureAlignment, ExcerptIndexRules) {
    Json timemap = four_measures;
    timemap[0]["measureOn"] = Json::array({"E2", "other"});
    // An empty list names no measure, so E3 loses its only entry and its number 13 gets no place
    // in the index.
    timemap[1]["measureOn"] = Json::array();
    timemap.push_back(measure_start(4000, "E5"));  // a later entry naming E5 again
    // Leading digits are enough, so 12a counts as 12, while a14 gives no number and an element
    // called measures is not a measure. Number 7 stands on E5 and then on E4, and the index holds
    // E4 for it. That leaves two numbers, 12 and 7.
    load_excerpt(timemap, "<mei><music><measure xml:id=\"E2\" n=\"12a\"/><measure xml:id=\"E3\" n=\"13\"/>"
                          "<measure xml:id=\"E4\" n=\"a14\"/><m:measures xml:id=\"E4\" n=\"14\"/>"
                          "<m:measure xml:id=\"E5\" n=\"7\"/><measure xml:id=\"E4\" n=\"7\"/></music></mei>");
    const auto index = service.score_timemap().measure_events_by_number;
    ASSERT_EQ(index.size(), 2U);
    EXPECT_EQ(index.at(12).at("tstamp"), 0);
    EXPECT_EQ(index.at(7).at("measureOn"), "E4");
    load_excerpt(timemap, excerpt_mei({{"E5", "7"}}));
    // E5 starts at 3000 and again at 4000 in this timemap, and the later entry is the one kept.
    EXPECT_EQ(service.score_timemap().measure_events_by_number.at(7).at("tstamp"), 4000);
    // An export nested past the bound of every XML text counts as one that does not parse.
    const int at_the_bound = static_cast<int>(practice::musicxml::MAX_XML_NESTING_DEPTH) - 3;
    // The bound counts mei, music and the measure itself besides the sections, hence the 3 taken
    // off. With at_the_bound sections the text reaches the bound exactly and its measure is
    // indexed; one section more and the index stays empty.
    for (const int depth : {at_the_bound, at_the_bound + 1}) {
        // Around the measure: mei and music.
        load_excerpt(timemap, "<mei><music>" +
                                  practice::testing::nested_elements("section", depth,
                                                                     "<measure xml:id=\"E5\" n=\"7\"/>") +
                                  "</music></mei>");
        EXPECT_EQ(service.score_timemap().measure_events_by_number.size(), depth == at_the_bound ? 1U : 0U)
            << depth;
    }
}

// Three written measures: the second ends a repeat back to the start and the
// third says "Da Capo", which the lesson takes and the engraving does not:
// the lesson plays 1 2 1 2 3 1 2 3, the engraving 1 2 1 2 3.
class WholeScoreAlignment : public MeasureAlignment {
protected:
    WholeScoreAlignment() {
        const std::string note =
            "<note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration></note>";
        score_path = dir.write(
            "repeats.musicxml",
            "<score-partwise><part-list><score-part "
            "id=\"P1\"><part-name>Piano</part-name></score-part></part-list>"
            "<part id=\"P1\"><measure number=\"1\"><attributes><divisions>1</divisions></attributes>" +
                note + "</measure><measure number=\"2\">" + note +
                "<barline location=\"right\"><repeat direction=\"backward\"/></barline></measure>"
                "<measure number=\"3\">" +
                note +
                "<direction><direction-type><words>D.C.</words></direction-type><sound dacapo=\"yes\"/>"
                "</direction></measure></part></score-partwise>");
        // Three ids for the score's three measures: the counts must agree, or the measures are
        // paired in time order. It is set before a test loads the score.
        toolkit->mei = excerpt_mei({{"A", "1"}, {"B", "2"}, {"C", "3"}});
    }

    // The lesson's eight measures, a second each.
    static MeasureSpans performed_spans() {
        MeasureSpans spans;
        for (int measure = 0; measure < 8; ++measure) {
            // Keys count performed measures from 0 and are not printed numbers: key 5 spans 5.0 to
            // 6.0 seconds and is measure 1 on its third pass.
            spans[measure] = {measure, measure + 1.0};
        }
        return spans;
    }
};

TEST_F(WholeScoreAlignment, EachPerformedMeasurePairsWithThePassOfTheMeasureItPlays) {
    load(Json::array({measure_start(0, "A"), measure_start(1000, "B"), measure_start(2000, "A-rend2"),
                      measure_start(3000, "B-rend2"), measure_start(4000, "C")}));
    // The pass the engraving does not play shows on its last.
    EXPECT_EQ(numbers_and_ids(*service._aligned_measure_events(performed_spans())), (Pairs{{0, "A"},
                                                                                           {1, "B"},
                                                                                           {2, "A-rend2"},
                                                                                           {3, "B-rend2"},
                                                                                           {4, "C"},
                                                                                           {5, "A-rend2"},
                                                                                           {6, "B-rend2"},
                                                                                           {7, "C"}}));
    const MeasureSpans spans = performed_spans();
    // 5500 is halfway through key 5, which shows on A-rend2. That playing runs from 2000 to 3000,
    // so the score stands at 2500.
    EXPECT_EQ(service.score_time_at_lesson_time(5500, {}, spans), 2500);
    // Key 7 shows on C at 4000, the last engraved measure. No next start gives its length, so the
    // lesson's own second is used: 4000 + 500.
    EXPECT_EQ(service.score_time_at_lesson_time(7500, {}, spans), 4500);
    // A place the lesson plays twice is found on both passes.
    EXPECT_EQ(service.lesson_times_at_score_time(2500, {}, spans), (std::vector<std::int64_t>{2500, 5500}));
    EXPECT_EQ(service.lesson_times_at_score_time(4200, {}, spans), (std::vector<std::int64_t>{4200, 7200}));
}

// The engraving times its second measure before its first: each lesson
// measure still shows its own, so one odd measure moves no other.
TEST_F(WholeScoreAlignment, AMeasureTheEngravingTimesOutOfOrderMovesNoOther) {
    load(Json::array({measure_start(0, "B"), measure_start(1000, "A"), measure_start(2000, "A-rend2"),
                      measure_start(3000, "B-rend2"), measure_start(4000, "C")}));
    const auto aligned = service._aligned_measure_events(performed_spans());
    // Time order would give key 0 the B timed at 0; by name it gets A, timed at 1000.
    EXPECT_EQ(numbers_and_ids(*aligned).front(), (std::pair<std::int64_t, std::string>{0, "A"}));
    EXPECT_EQ(numbers_and_ids(*aligned)[4], (std::pair<std::int64_t, std::string>{4, "C"}));
    EXPECT_EQ(service.score_time_at_lesson_time(4500, {}, performed_spans()), 4500);
}

// Without the engraving's measures by name (no export, or a count that is
// not the score's), the measures pair in time order as before.
TEST_F(WholeScoreAlignment, MeasuresThatCannotBeNamedPairInTimeOrder) {
    const Json timemap =
        Json::array({measure_start(0, "A"), measure_start(1000, "B"), measure_start(2000, "C")});
    // One text names no measure, the other names two where the score has three. Either way no
    // performed keys are made, and the eight spans take the three engraved measures in time order,
    // the last five staying unpaired.
    for (const std::string& mei : {std::string(), excerpt_mei({{"A", "1"}, {"B", "2"}})}) {
        toolkit->mei = mei;
        load(timemap);
        EXPECT_TRUE(service.score_timemap().performed_measure_keys.empty());
        EXPECT_EQ(numbers_and_ids(*service._aligned_measure_events(performed_spans())),
                  (Pairs{{0, "A"}, {1, "B"}, {2, "C"}}));
    }
}

// The onsets a lesson's pair with leave out grace notes and a chord's notes
// after its first, pass by pass.
TEST_F(WholeScoreAlignment, GraceNotesAndRolledChordNotesPairWithNoLessonOnset) {
    toolkit->mei =
        "<mei><music><measure xml:id=\"A\" n=\"1\"><note xml:id=\"g\" grace=\"unacc\"/>"
        "<chord xml:id=\"c\"><note xml:id=\"low\"/><note xml:id=\"high\"/></chord></measure>"
        "<measure xml:id=\"B\" n=\"2\"><note xml:id=\"n\"/></measure><measure xml:id=\"C\" n=\"3\"/>"
        "</music></mei>";
    // In the first pass the grace note g at 0 and the chord's later note at 130 fall away, and 100
    // stays. Ids ending in -rend2 are judged as the notes they repeat, so 2000 and 2130 fall away
    // too and 2100 stays.
    load(Json::array({measure_start(0, "A", {"g"}), onset(100, {"low"}), onset(130, {"high"}),
                      measure_start(1000, "B", {"n"}), measure_start(2000, "A-rend2", {"g-rend2"}),
                      onset(2100, {"low-rend2"}), onset(2130, {"high-rend2"})}));
    EXPECT_EQ(service.score_timemap().pairing_onsets, (std::vector<std::int64_t>{100, 1000, 2100}));
}

TEST_F(MeasureAlignment, IsCachedByContentUntilTheEngravingChanges) {
    load(two_measures);
    const MeasureSpans spans{{1, {0.0, 2.0}}, {2, {2.0, 4.0}}};
    const auto first = service._aligned_measure_events(spans);
    // Pointers are compared here: an equal but separate map of spans must return the very same
    // object, so the content is the key and not the address.
    EXPECT_EQ(service._aligned_measure_events(MeasureSpans(spans)), first);
    service.set_layout(900, 400);
    const auto after_layout = service._aligned_measure_events(spans);
    // A new layout drops the cached object, though the pairs made afresh are equal.
    EXPECT_NE(after_layout, first);
    EXPECT_EQ(*after_layout, *first);
    load(Json::array());
    const auto empty = service._aligned_measure_events(spans);
    EXPECT_TRUE(empty->empty());
    // An empty alignment is cached like any other and must not pass for one still to be made.
    EXPECT_EQ(service._aligned_measure_events(spans), empty);
}

struct ClockCase {
    std::int64_t input;
    std::int64_t expected;
};

// The fixture loads nothing itself, so a test that does not call load runs the service without a
// score.
class ClockMapping : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    void expect_forward(const std::vector<ClockCase>& cases, const LessonOnsets& onsets, const MeasureSpans& spans) {
        for (const ClockCase& test : cases) {
            EXPECT_EQ(service.score_time_at_lesson_time(test.input, onsets, spans), test.expected) << test.input;
        }
    }
    void expect_inverse(const std::vector<ClockCase>& cases, const LessonOnsets& onsets, const MeasureSpans& spans) {
        for (const ClockCase& test : cases) {
            EXPECT_EQ(service.lesson_time_at_score_time(test.input, onsets, spans), test.expected) << test.input;
        }
    }

    const MeasureSpans two_spans{{1, {0.0, 0.4}}, {2, {0.4, 0.8}}};
};

TEST_F(ClockMapping, MeasurePathRunsStraightAcrossEachMeasure) {
    load(Json::array({measure_start(0, "m1"), measure_start(300, "m2")}));
    // The first measure lays 400 ms of lesson over 300 ms of score: 200 gives 150, and 399 gives
    // 299.25, returned as 299. The last has no next start and keeps the lesson's pace, so 600
    // gives 300 + 200. Times outside are held at 0 and 700.
    expect_forward({{-50, 0}, {0, 0}, {200, 150}, {399, 299}, {400, 300}, {600, 500}, {800, 700}, {900, 700}}, {},
                   two_spans);
    expect_inverse({{150, 200}, {750, 800}, {0, 0}, {-30, 0}}, {}, two_spans);
    MeasureSpans with_unpaired = two_spans;
    // Key 3 has no engraved measure, yet it lengthens the lesson to 1200 ms. Score time 750 lies
    // past the 700 reached at the end of the second measure, and its answer moves from 800 to 900.
    with_unpaired[3] = {0.8, 1.2};
    expect_inverse({{750, 900}}, {}, with_unpaired);
}

TEST_F(ClockMapping, MeasurePathHoldsInGapsAndOnASingleMeasure) {
    load(Json::array({measure_start(0, "m1"), measure_start(200, "m2")}));
    const MeasureSpans gap{{1, {0.0, 0.2}}, {2, {0.4, 0.6}}};
    // The first span ends at 200 and the second starts at 400. In between the clock waits at 200,
    // the start of m2, and then runs on to 400.
    expect_forward({{100, 100}, {200, 200}, {300, 200}, {400, 200}, {500, 300}, {600, 400}, {2000, 400}}, {}, gap);
    expect_inverse({{200, 300}}, {}, gap);
    load(Json::array({measure_start(500, "m1")}));
    const MeasureSpans single{{1, {1.0, 2.0}}};
    expect_forward({{0, 500}, {1000, 500}}, {}, single);
    expect_inverse({{100, 1000}}, {}, single);
}

TEST_F(ClockMapping, OnsetPathPairsByRelativePosition) {
    load(Json::array({onset(0, {"a"}), onset(80, {"b"}), onset(180, {"c"})}));
    const LessonOnsets onsets{0, 100, 200, 300, 400};
    // Five lesson onsets meet three score onsets, so index i goes to i * 2 / 4 with halves rounded
    // to even: 0, 0, 1, 2, 2. From each onset the clock runs towards the score onset after the
    // paired one. So 99 gives 79, 100 falls back to 0, and 250 gives 80 + 50 = 130.
    expect_forward({{-10, 0}, {0, 0}, {50, 40}, {99, 79}, {100, 0}, {150, 40}, {200, 80}, {250, 130}, {300, 180},
                    {900, 180}},
                   onsets, {});
    expect_inverse({{40, 50}, {180, 300}}, onsets, {});
    // Spans that pair with no measure fall back to the onsets.
    expect_forward({{50, 40}}, onsets, {{1, {0.0, 1.0}}});

    load(Json::array({onset(0, {"a"}), onset(120, {"b"})}));
    // The middle onset lies at 0.5 between the two score onsets and rounds to the first, so 200
    // goes back to 0 and the stretch is run twice.
    expect_forward({{0, 0}, {100, 60}, {200, 0}, {300, 60}, {400, 120}}, {0, 200, 400}, {});

    load(Json::array({onset(0, {"a"}), onset(50, {"b"}), onset(90, {"c"}), onset(150.7, {"d"})}));
    // Of the two onsets at 100 the later one counts, so 100 gives 90 and not 50. The timestamp
    // 150.7 is cut to 150: 101 gives 90.6, returned as 91, and past the end the clock holds at
    // 150.
    expect_forward({{98, 49}, {100, 90}, {101, 91}, {250, 150}}, {0, 100, 100, 200}, {});
    expect_forward({{-5, 0}, {700, 0}}, {300}, {});

    load(Json::array({onset(42.9, {"a"})}));
    expect_forward({{0, 42}, {5000, 42}}, {0, 1000, 2000}, {});
}

TEST_F(ClockMapping, FallbackTakesTheLessonTimeAsIs) {
    expect_forward({{-20, 0}, {734, 734}}, {}, {});
    // The last lesson onset bounds the inverse, so 700 is held at 500.
    expect_inverse({{300, 300}, {700, 500}}, {0, 500}, {});
    expect_inverse({{-20, 0}, {300, 300}}, {}, {});
    load(Json::array({onset(0, {"a"}), onset(100, {"b"})}));
    expect_inverse({{300, 0}}, {-50, -10}, {});
}

}  // namespace
}  // namespace cantaro::score
