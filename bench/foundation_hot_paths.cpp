// The per-note paths of the foundation: publishing a note event and reading
// the practice clock happen for every live and every played note.
#include <benchmark/benchmark.h>

#include "foundation/clock.hpp"
#include "foundation/events.hpp"

namespace {

void BM_PublishNoteOnToOneSubscriber(benchmark::State& state) {
    cantaro::EventBus bus;
    std::int64_t received = 0;
    bus.subscribe(
        [&](const cantaro::ApplicationEvent& event) { received += *event.value_if<std::int64_t>("note"); });
    for (auto _ : state) {
        bus.publish(cantaro::EventType::NOTE_ON, {{"note", 60}, {"user_initiated", true}});
    }
    benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_PublishNoteOnToOneSubscriber);

void BM_RunningClockPosition(benchmark::State& state) {
    cantaro::PracticeClock clock;
    clock.start(0.5, 0.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(clock.position());
    }
}
BENCHMARK(BM_RunningClockPosition);

}  // namespace
