#pragma once

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>

#include "app/coordinator_fixture.hpp"
#include "bridge_test_support.hpp"
#include "fake_aplay.hpp"
#include "support/backend_environment.hpp"
#include "support/fake_backend.hpp"
#include "wav_fixture.hpp"

namespace cantaro::qt::test_support {

using cantaro::test_support::BackendTestEnvironment;
using cantaro::test_support::FakeAplay;
using cantaro::test_support::FakeBackend;
using cantaro::test_support::ScopedEnvironment;
using cantaro::test_support::ScriptedReply;
using cantaro::test_support::silent_wav;

using Assessment = std::shared_ptr<const PracticeAssessment>;

// Long enough for a few loopback exchanges and short processes on a busy machine.
constexpr std::chrono::milliseconds FEEDBACK_WAIT{30000};

// The feedback layer's state, as the layers around it and Qt's timers reach it.
class FeedbackProbe : public BridgeProbe {
public:
    using BridgeProbe::BridgeProbe;
    using CoreBridge::_feedback_measure_regions;
    using CoreBridge::_feedback_regions_by_measure;
    using CoreBridge::_pending_practice_feedback;
    using CoreBridge::_practice_result_pending;
    using CoreBridge::_speech_player;
    using CoreBridge::_speech_request_generation;
    using CoreBridge::_speech_segment_index;
    using CoreBridge::_speech_waiting_index;
    using CoreBridge::_waiting_for_speech_start;
    using FeedbackBridge::_mark_speech_started;
    using FeedbackBridge::_play_practice_feedback_with_alsa;
    using FeedbackBridge::_reveal_practice_result;
    using FeedbackBridge::_set_feedback_highlight_active;
    using FeedbackBridge::_speech_playback_watchdog;
    using FeedbackBridge::_speech_startup_timeout;
};

// A round with four of ten notes matched, so the coach has something to improve.
inline Assessment round_scoring(int score, std::optional<double> timing_ms = 20.0) {
    PracticeAssessment assessment;
    assessment.expected_notes = 10;
    assessment.matched_notes = 4;
    assessment.score = score;
    assessment.mean_timing_error_ms = timing_ms;
    return std::make_shared<const PracticeAssessment>(assessment);
}

// A bridge over a coordinator whose backend is a fake on 127.0.0.1 with a
// signed-in learner, the lesson "etude" listed in a catalog, and a fake "aplay".
class FeedbackTest : public app::test_support::CoordinatorTest {
protected:
    FeedbackTest() {
        environment.sign_in();
        speech.unset(FeedbackBridge::SPEECH_DEVICE_VARIABLE);
        lesson_source = lessons.write("etude.musicxml", "");
        lessons.write("catalog.json",
                      R"({"courses": [{"id": "first-steps", "lessons": [{"source": "etude.musicxml", "title": "Etude"}]}]})");
    }

    ~FeedbackTest() override {
        // Hanging answers end first, so that closing the bridge finds its workers finishing.
        backend.reset();
        bridge.reset();
    }

    void SetUp() override {
        CoordinatorTest::SetUp();
        auto lesson = app::test_support::practice_lesson();
        lesson.source_path = lesson_source;
        bridge = std::make_unique<FeedbackProbe>(BridgeServices{.practice_clock = clock,
                                                                .lesson = activate(lesson),
                                                                .lesson_paths = {lesson_source},
                                                                .coordinator = coordinator.get(),
                                                                .progress_path = directory.path() / "progress.json"});
        // The start-up's sign-in look reads the environment on a worker: the
        // tests change it (the speech device) only once that look is done.
        ASSERT_TRUE(QTest::qWaitFor([this] { return bridge->signedIn(); }));
        emitted = std::make_unique<SignalLog>(*bridge);
    }

    // Spoken feedback never answers: the test hands the speech messages over itself.
    void hold_speech() { backend->script("GET", "/api/app/features", ScriptedReply{.hang = true}); }
    void play_through_aplay(const std::string& device = "default") {
        speech.set(FeedbackBridge::SPEECH_DEVICE_VARIABLE, device);
    }

    // Answers the coaching prompt of two kept rounds with yes.
    void ask_for_coaching(const Assessment& latest = round_scoring(40)) {
        bridge->_pending_practice_feedback = PendingPracticeFeedback{latest, {round_scoring(30), latest}};
        bridge->respondToPracticeAnalysis(true);
    }
    bool wait_for_ready() {
        QSignalSpy ready(bridge.get(), &CoreBridge::practiceResultReady);
        return ready.wait(static_cast<int>(FEEDBACK_WAIT.count()));
    }

    static QVariantMap success(const Assessment& assessment, const Json& coaching) {
        return {{"assessment", QVariant::fromValue(assessment)},
                {"coaching", QVariant::fromValue(std::make_shared<const Json>(coaching))}};
    }
    // Applies a coaching reply whose spoken feedback the test then hands over.
    void apply_reply(const Json& coaching = {{"summary", "Good."}}, const Assessment& assessment = round_scoring(40)) {
        bridge->_apply_practice_feedback(success(assessment, coaching));
        emitted->clear();
    }
    QVariantMap ready_segment(int index, int count, const QVariantList& measures = {},
                              const QString& provider = "Cantaro", const QByteArray& audio = silent_wav(16)) const {
        const QVariantMap segment{{"text", QStringLiteral("Segment %1.").arg(index)},
                                  {"measures", measures},
                                  {"audio", audio},
                                  {"provider", provider},
                                  {"headers", QVariantMap()}};
        return {{"segment", segment},
                {"index", index},
                {"count", count},
                {"generation", bridge->_speech_request_generation}};
    }
    QVariantMap speech_failure(const QString& error, bool unauthorized = false) const {
        QVariantMap message{{"error", error}, {"generation", bridge->_speech_request_generation}};
        if (unauthorized) {
            message.insert("unauthorized", true);
        }
        return message;
    }

    // The speech status at each result change until `done` holds.
    QStringList speech_statuses_until(const std::function<bool()>& done) {
        QStringList statuses;
        const auto connection = QObject::connect(bridge.get(), &CoreBridge::practiceResultChanged, bridge.get(),
                                                 [&] { statuses.append(bridge->resultSpeechStatus()); });
        EXPECT_TRUE(wait_until(done, FEEDBACK_WAIT));
        QObject::disconnect(connection);
        return statuses;
    }

    std::unique_ptr<FakeBackend> backend = std::make_unique<FakeBackend>();
    BackendTestEnvironment environment{*backend};
    ScopedEnvironment speech;
    FakeAplay aplay;
    cantaro::test_support::TemporaryDirectory lessons;
    std::filesystem::path lesson_source;
    std::unique_ptr<FeedbackProbe> bridge;
    std::unique_ptr<SignalLog> emitted;
};

}  // namespace cantaro::qt::test_support
