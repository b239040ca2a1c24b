/*
 * Takes a practice assessment from the coaching question through the request to the result and its
 * spoken version. A yes moves the pending feedback into the analysis slot and starts a worker,
 * which reports through practiceFeedbackCompleted with a map holding either an error or the
 * assessment and coaching. _apply_practice_feedback() reads that map: a failure puts the question
 * back, a success fills the result fields and starts a second worker for speech. The result stays
 * pending until it is revealed, at the latest by the startup timeout, and a generation number
 * makes timers of earlier speech requests harmless.
 */
#include "qt/bridge/feedback_bridge.hpp"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <map>

#include "app/coordinator.hpp"
#include "app/status_text.hpp"
#include "backend/backend_error.hpp"
#include "foundation/exceptions.hpp"
#include "qt/bridge/catalog_text.hpp"
#include "qt/bridge/external_speech_player.hpp"
#include "qt/bridge/json_variant.hpp"

namespace cantaro::qt {
namespace {

const QString BULLET = QStringLiteral("\u2022 ");
const QString DEFAULT_PROVIDER = QStringLiteral("Cantaro");
constexpr int STATUS_WITH_REQUEST_ID = 500;
const QString LOCAL_ANALYSIS_KEPT = QStringLiteral(" Your local analysis was kept.");
// No answer came: the connection failed or timed out.
const QString UNREACHABLE = QStringLiteral("Cantaro could not be reached. Your local analysis was kept.");
// An answer came that no table row explains: a body that is no JSON, or an unexpected status.
const QString UNREADABLE_ANSWER =
    QStringLiteral("Cantaro answered with something it could not read. Your local analysis was kept.");
// No sign-in was stored, so nothing was sent.
const QString SIGN_IN_NEEDED =
    QStringLiteral("Sign in on the Account page to use AI coaching. Your local analysis was kept.");

const std::map<int, QString>& feedback_error_texts() {
    static const std::map<int, QString> texts{
        {400, QStringLiteral("The practice analysis could not be submitted. Your local analysis was kept.")},
        {401, QStringLiteral("Your session expired. Sign in again to use AI coaching.")},
        {413, QStringLiteral("The practice analysis is too large to submit. Your local analysis was kept.")},
        {429, QStringLiteral("Your daily coaching allowance has been reached.")},
        {500, QStringLiteral("AI coaching temporarily failed. Your local analysis was kept.")},
        {502, QStringLiteral("AI coaching is temporarily unavailable. You can retry later.")},
        {503, QStringLiteral("AI coaching is temporarily unavailable. You can retry later.")},
    };
    return texts;
}

// The exception travels as a pointer inside the map, so its type is still there when the receiver
// rethrows it to choose a text.
QVariantMap failure_form(const std::exception_ptr& error) {
    return {{QStringLiteral("error"), QVariant::fromValue(error)}};
}

// A coaching value as the learner reads it: text as it is, anything else as JSON.
QString display_text(const Json& value) {
    // Dumping a string would add quotes and escapes; a number such as 80 simply becomes "80".
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

// The text under `key`, or empty text when it is absent or null.
QString text_at(const Json& coaching, const char* key) {
    const auto found = coaching.find(key);
    return found == coaching.end() || found->is_null() ? QString() : display_text(*found);
}

// "• item" lines, one per item of the list under `key`.
QString bulleted_lines(const Json& coaching, const char* key) {
    const auto found = coaching.find(key);
    QStringList lines;
    // An absent key or a value that is no list leaves the lines empty, which joins to empty text.
    if (found != coaching.end() && found->is_array()) {
        for (const auto& item : *found) {
            lines.append(BULLET + display_text(item));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Joins the parts that are present with blank lines and puts the tempo on the end of the last one.
// "Slow down", a drill "Hands apart" and a tempo of 80 give "Slow down", a blank line, then
// "Drill: Hands apart Suggested tempo: 80%."
QString recommendation_text(const Json& coaching) {
    QStringList paragraphs{text_at(coaching, "recommendation")};
    if (const auto drill = text_at(coaching, "practice_drill"); !drill.isEmpty()) {
        paragraphs.append(QStringLiteral("Drill: ") + drill);
    }
    if (const auto goal = text_at(coaching, "success_criterion"); !goal.isEmpty()) {
        paragraphs.append(QStringLiteral("Goal: ") + goal);
    }
    // Just the recommendation can be empty here, as the others are checked before they are added.
    // Left in, it would open the text with a blank line.
    paragraphs.removeAll(QString());
    QString text = paragraphs.join(QStringLiteral("\n\n"));
    if (const auto tempo = text_at(coaching, "suggested_tempo_percent"); !tempo.isEmpty()) {
        text += QStringLiteral(" Suggested tempo: ") + tempo + QStringLiteral("%.");
    }
    return text;
}

// The focus measures that are whole numbers; the reply check allows no others.
std::vector<int> focus_measures(const Json& coaching) {
    std::vector<int> measures;
    const auto found = coaching.find("focus_measures");
    if (found == coaching.end() || !found->is_array()) {
        return measures;
    }
    for (const auto& item : *found) {
        if (const auto number = whole_number(to_variant(item))) {
            measures.push_back(static_cast<int>(*number));
        }
    }
    return measures;
}

// Rethrowing is how the type behind the pointer is found out. A null pointer counts as no refusal.
bool refused_sign_in(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const backend::AuthenticationRequired&) {
        return true;
    } catch (...) {
        // Any other failure leaves the sign-in as it was.
    }
    return false;
}

}  // namespace

// Rethrows the failure so that its type picks the text. Handlers are tried from the top, so a type
// that fits two of them gets the first one's words. A null pointer skips them all and ends at the
// general text on the last line.
QString FeedbackBridge::_practice_feedback_error_message(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const backend::SignInRequired&) {
        return SIGN_IN_NEEDED;
    } catch (const PersistenceError& failure) {
        // The stored sign-in could not be read (a computer without a keyring, say): not a passing
        // failure, and its own words say what is missing.
        return QString::fromStdString(failure.message()) + LOCAL_ANALYSIS_KEPT;
    } catch (const backend::BackendError& failure) {
        if (!failure.status) {
            return UNREACHABLE;
        }
        const auto& texts = feedback_error_texts();
        const auto found = texts.find(*failure.status);
        if (found == texts.end()) {
            return UNREADABLE_ANSWER;
        }
        // The request ID is added for this one status: with ID "abc" the table's text is followed
        // by " Request ID: abc". Without an ID, or with an empty one, the table's text stands
        // alone.
        if (failure.status == STATUS_WITH_REQUEST_ID && failure.request_id && !failure.request_id->empty()) {
            return found->second + QStringLiteral(" Request ID: ") + QString::fromStdString(*failure.request_id);
        }
        return found->second;
    } catch (...) {
        // Any other failure reads the same.
    }
    return QStringLiteral("AI coaching is temporarily unavailable. Your local analysis was kept.");
}

// The pointer is borrowed from the pending feedback, so use it before the question is answered or
// replaced; null means no question is open.
const PracticeAssessment* FeedbackBridge::pending_assessment() const {
    return _pending_practice_feedback ? _pending_practice_feedback->assessment.get() : nullptr;
}

QVariantMap FeedbackBridge::pendingPracticeAssessment() const {
    const auto* assessment = pending_assessment();
    if (assessment == nullptr) {
        return {};
    }
    // The learner reads them in score order.
    std::vector<int> measures = assessment->problem_measures;
    // Sorts a copy, since the assessment is shared and const: measures 7 and 3 are listed as 3, 7.
    std::sort(measures.begin(), measures.end());
    const QVariantList problem_measures(measures.begin(), measures.end());
    return {{QStringLiteral("score"), assessment->score},
            {QStringLiteral("accuracy"), assessment->accuracy_percent()},
            {QStringLiteral("timing"), _timing_text(assessment->mean_timing_error_ms)},
            {QStringLiteral("matched"), assessment->matched_notes},
            {QStringLiteral("missed"), static_cast<int>(assessment->missed_notes.size())},
            {QStringLiteral("extra"), static_cast<int>(assessment->extra_notes.size())},
            {QStringLiteral("problemMeasures"), problem_measures},
            {QStringLiteral("problems"), QString::fromStdString(app::problem_measures_text(*assessment))}};
}

void FeedbackBridge::respondToPracticeAnalysis(bool analyze) {
    guarded("Could not answer the coaching question", [&] {
        // One request at a time: the question waits while the coach works on another.
        if (!_pending_practice_feedback || (analyze && practiceAnalyzing())) {
            return;
        }
        // Takes the question out before any signal is emitted, so a second answer arriving
        // meanwhile finds nothing to answer.
        const PendingPracticeFeedback pending = *std::exchange(_pending_practice_feedback, std::nullopt);
        forget_measure_outlines(OutlineUse::problems);
        _practice_coach_error.clear();
        emit practiceCoachPromptChanged();
        if (!analyze) {
            _status = QStringLiteral("Practice stopped without AI analysis");
            emit practiceTransportChanged();
            emit statusChanged();
            return;
        }
        // Kept for the length of the request: a failure restores the question from it, and a
        // success clears it.
        _practice_feedback_in_analysis = pending;
        if (_coordinator != nullptr) {
            _coordinator->begin_practice_analysis();
        }
        _status = QStringLiteral("Analyzing the last %1 practice round(s)\u2026").arg(static_cast<qsizetype>(pending.rounds.size()));
        emit practiceTransportChanged();
        emit statusChanged();
        if (_coordinator == nullptr) {
            // Reported in the same form as a failed request, so the receiver needs no separate
            // case for a missing coordinator.
            emit practiceFeedbackCompleted(failure_form(
                std::make_exception_ptr(StateError("AI coaching is not possible while sound and MIDI are off."))));
            return;
        }
        // The worker gets its own copy of the pending feedback, so later changes to the members do
        // not reach it.
        start_worker("practice-feedback",
                     [this, pending](std::stop_token stop) { _request_practice_feedback(pending, stop); });
    });
}

// Runs on the worker and leaves the display fields alone; its outcome goes out through the signal.
// The coordinator is used without a check because respondToPracticeAnalysis() starts no worker
// without one.
void FeedbackBridge::_request_practice_feedback(const PendingPracticeFeedback& pending, std::stop_token stop) {
    QVariantMap message;
    try {
        const auto coaching = _coordinator->coach_practice(pending.rounds);
        // Inside the try on purpose: if completing fails, the learner gets a failure and not a
        // result that was half dealt with.
        _coordinator->complete_practice_feedback(pending.assessment, coaching);
        message = {{QStringLiteral("assessment"), QVariant::fromValue(pending.assessment)},
                   {QStringLiteral("coaching"), QVariant::fromValue(coaching)}};
    } catch (const backend::BackendError& error) {
        LOGGER->warn("Practice feedback failed status={} code={} request_id={}",
                     error.status ? std::to_string(*error.status) : "none", error.code.value_or("none"),
                     error.request_id.value_or("none"));
        // current_exception() keeps the thrown type, which a copy of `error` would cut down to
        // BackendError; refused_sign_in() depends on it.
        message = failure_form(std::current_exception());
    } catch (...) {
        log_exception("Could not generate practice feedback");
        message = failure_form(std::current_exception());
    }
    // After a stop request the outcome is dropped, whether it is a success or a failure.
    if (!stop.stop_requested()) {
        emit practiceFeedbackCompleted(message);
    }
}

void FeedbackBridge::_apply_practice_feedback(const QVariant& result) {
    guarded("Could not show the practice feedback", [&] {
        const auto message = result.toMap();
        if (message.contains(QStringLiteral("error"))) {
            apply_feedback_failure(message.value(QStringLiteral("error")).value<std::exception_ptr>());
            return;
        }
        const auto coaching = message.value(QStringLiteral("coaching")).value<std::shared_ptr<const Json>>();
        const auto assessment =
            message.value(QStringLiteral("assessment")).value<std::shared_ptr<const PracticeAssessment>>();
        // value() gives a null pointer for a missing key or another type, so both cases end here
        // before anything is dereferenced.
        if (!coaching || !assessment) {
            throw StateError("The practice feedback is incomplete.");
        }
        _practice_feedback_in_analysis.reset();
        // The rounds were filed in the course progress as they ended.
        fill_result_fields(*assessment, *coaching);
        prepare_feedback_regions(*coaching);
        // Both flags are set before the signals go out, so listeners see a result that is still
        // waiting for its speech. _reveal_practice_result() clears them.
        _practice_result_pending = true;
        _waiting_for_speech_start = true;
        _result_speech_status = QStringLiteral("Generating spoken feedback\u2026");
        // The summary goes in last, so a "%1" within it is not taken for a placeholder. A score of
        // 87 and the summary "Steady" give "Score 87%: Steady".
        _status = QStringLiteral("Score %1%: %2").arg(assessment->score).arg(_result_summary);
        emit feedbackHighlightsChanged();
        emit practiceResultChanged();
        emit practiceTransportChanged();
        emit statusChanged();
        start_spoken_feedback(coaching);
    });
}

void FeedbackBridge::apply_feedback_failure(const std::exception_ptr& error) {
    _waiting_for_speech_start = false;
    if (_coordinator != nullptr) {
        _coordinator->state().set_practice_analyzing(false);
    }
    _status = _practice_feedback_error_message(error);
    // The question comes back with the rounds' local result and why the coach could not answer;
    // the whole score shown again outlines its problem measures.
    const bool asks_again = _practice_feedback_in_analysis.has_value();
    // A failure that arrives with no analysis under way changes the status but opens no question.
    if (asks_again) {
        // The same rounds and assessment go back, so the learner sees the same figures and another
        // yes sends the same rounds.
        _pending_practice_feedback = std::exchange(_practice_feedback_in_analysis, std::nullopt);
        _practice_coach_error = _status;
    }
    emit practiceTransportChanged();
    emit statusChanged();
    show_whole_score();
    if (asks_again) {
        emit practiceCoachPromptChanged();
    }
    if (refused_sign_in(error)) {
        _refresh_signed_in();  // the client deleted the refused token
    }
}

void FeedbackBridge::fill_result_fields(const PracticeAssessment& assessment, const Json& coaching) {
    _result_score = assessment.score;
    _result_accuracy = assessment.accuracy_percent();
    _result_timing = _timing_text(assessment.mean_timing_error_ms);
    // The one coaching field that has to be there as text: at() or get() throws otherwise, while
    // the fields below fall back to empty text or the default provider.
    _result_summary = QString::fromStdString(coaching.at("summary").get<std::string>());
    _result_strengths = bulleted_lines(coaching, "strengths");
    _result_improvements = bulleted_lines(coaching, "improvements");
    _result_recommendation = recommendation_text(coaching);
    const auto provider = text_at(coaching, "provider");
    _result_provider = provider.isEmpty() ? DEFAULT_PROVIDER : provider;
}

// Drops the previous result's outlines before asking for the new ones. It emits nothing itself;
// _apply_practice_feedback() signals the change once all fields are set.
void FeedbackBridge::prepare_feedback_regions(const Json& coaching) {
    forget_measure_outlines(OutlineUse::feedback);
    _feedback_focus_measures = focus_measures(coaching);
    find_feedback_outlines(OutlineUse::feedback, _feedback_focus_measures);
    // With no regions, _set_feedback_highlight_active(true) has no effect, so the old result's
    // regions cannot light up for the new one.
    _feedback_measure_regions.clear();
    _feedback_highlight_active = false;
}

void FeedbackBridge::_set_feedback_highlight_active(bool active) {
    // Asking for highlights without regions counts as off. If they were off already, nothing
    // changes and no signal goes out.
    const bool shown = active && !_feedback_measure_regions.isEmpty();
    if (shown == _feedback_highlight_active) {
        return;
    }
    _feedback_highlight_active = shown;
    emit feedbackHighlightsChanged();
}

void FeedbackBridge::_mark_speech_started() {
    if (!_waiting_for_speech_start) {
        return;
    }
    _waiting_for_speech_start = false;
    emit practiceTransportChanged();
}

// Ends the wait for speech and announces the result once. The pending flag makes a repeated call,
// or one after the result was dismissed, emit nothing.
void FeedbackBridge::_reveal_practice_result() {
    _mark_speech_started();
    if (!_practice_result_pending) {
        return;
    }
    _practice_result_pending = false;
    _set_feedback_highlight_active(false);
    emit practiceResultReady();
}

void FeedbackBridge::_speech_startup_timeout(int generation) {
    // The timer is not cancelled when speech starts or the result is closed, so it checks on
    // firing. If it was set for generation 3 and a dismissal has raised the number to 4, it does
    // nothing; the same goes for speech that has already started.
    if (generation != _speech_request_generation || !_waiting_for_speech_start) {
        return;
    }
    LOGGER->warn("Speech startup timed out generation={}", generation);
    // Raised before cancelling, so the number the speech worker holds no longer matches the
    // current one.
    ++_speech_request_generation;
    if (_coordinator != nullptr) {
        _coordinator->cancel_coaching_speech();
    }
    _result_speech_status = QStringLiteral("Speech timed out. Your practice feedback is still available.");
    emit practiceResultChanged();
    _mark_speech_started();
    // Shows the result without its speech, after the new status text has been announced, so that
    // silence does not hold the result back.
    _reveal_practice_result();
}

void FeedbackBridge::dismissPracticeFeedback() {
    guarded("Could not close the practice feedback", [&] {
        // Makes the startup timer of this result stale, so it cannot report a timeout for
        // something already closed.
        ++_speech_request_generation;
        if (_coordinator != nullptr) {
            _coordinator->cancel_coaching_speech();
        }
        _release_speech_player();
        stop_external_player();
        // Cleared so that a late _reveal_practice_result() does not bring the closed result back.
        _practice_result_pending = false;
        // Nothing else would end the wait for speech of a result closed before it spoke.
        _mark_speech_started();
        _set_feedback_highlight_active(false);
        show_whole_score();
    });
}

void FeedbackBridge::start_spoken_feedback(const std::shared_ptr<const Json>& coaching) {
    // Stays null without a coordinator, and the worker is started all the same.
    std::shared_ptr<const backend::CancellationFlag> cancellation;
    if (_coordinator != nullptr) {
        cancellation = _coordinator->begin_coaching_speech();
    }
    // Worker and timer capture the same number by value, which ties both to this request even
    // after a newer one begins.
    const int generation = ++_speech_request_generation;
    start_worker("practice-speech", [this, coaching, generation, cancellation](std::stop_token stop) {
        _request_spoken_feedback(coaching, generation, cancellation, stop);
    });
    // Naming this object as the context drops the timer if the object is destroyed first.
    QTimer::singleShot(SPEECH_STARTUP_TIMEOUT_MS, this, [this, generation] {
        guarded("Could not end the wait for spoken feedback", [&] { _speech_startup_timeout(generation); });
    });
}

}  // namespace cantaro::qt
