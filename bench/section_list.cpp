// A long lesson opened under the real practice bar (PracticeBar.qml bound to
// the bridge, as in the window), which builds the section list when the
// lesson is committed: a generated score of 4,000 measures (quarters in the
// right hand, inside the engraving's limit of notes) in sections of four,
// alternating with a small lesson so that every load replaces the list. The time runs from the slot call to the committed lesson; the counter
// "worst_gui_stall_ms" is the GUI thread's longest stretch of work
// meanwhile, which must stay under 50 ms however many sections the list
// holds ("worst_gui_cpu_ms" is the most CPU time it spent in one stretch);
// "sections" is how many it held.
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench_bridge.hpp"
#include "bench_scores.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::bench::BridgeRig;
using cantaro::bench::small_lesson;

const QString PRACTICE_BAR = QStringLiteral(CANTARO_SOURCE_DIR "/src/qt/qml/PracticeBar.qml");

// The practice bar on the bridge; null when the view does not load.
std::unique_ptr<QObject> show_practice_bar(QQmlEngine& engine, QObject* bridge) {
    engine.rootContext()->setContextProperty(QStringLiteral("appBridge"), bridge);
    QQmlComponent component(&engine, QUrl::fromLocalFile(PRACTICE_BAR));
    return std::unique_ptr<QObject>(component.create());
}

// The entries of the bar's section list: the full lesson choice and one per section.
int listed_choices(const QObject& bar) {
    const auto* list = bar.findChild<QObject*>(QStringLiteral("sectionChoice"));
    return list != nullptr ? list->property("count").toInt() : 0;
}

void BM_LongLessonCommittedUnderThePracticeBar(benchmark::State& state) {
    cantaro::bench::ensure_qt_application(cantaro::bench::QtApplication::gui);
    const cantaro::bench::GeneratedScore score(static_cast<int>(state.range(0)), cantaro::bench::RightHand::quarters);
    const fs::path other = small_lesson();
    BridgeRig rig({score.path(), other});
    QQmlEngine engine;
    const auto bar = show_practice_bar(engine, rig.bridge.get());
    if (!bar) {
        state.SkipWithError("The practice bar did not load");
        return;
    }
    if (!rig.open_for_view(other)) {
        state.SkipWithError("The small lesson did not open");
        return;
    }
    rig.stalls.reset();
    int sections = 0;
    for (auto _ : state) {
        if (!rig.open(score.path())) {
            state.SkipWithError("The long lesson did not open");
            return;
        }
        sections = listed_choices(*bar) - 1;
        state.PauseTiming();
        const bool back = rig.open(other);
        state.ResumeTiming();
        if (!back) {
            state.SkipWithError("The small lesson did not open again");
            return;
        }
    }
    cantaro::bench::report_stalls(state, rig.stalls);
    state.counters["sections"] = sections;
    state.SetLabel(score.path().filename().string());
}
BENCHMARK(BM_LongLessonCommittedUnderThePracticeBar)
    ->ArgName("measures")
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
