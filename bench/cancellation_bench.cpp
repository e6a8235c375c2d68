// Which events of an ePrescription event log stand once cancellations are applied
// (CalculateEffectiveEvents), on the log that costs the most to walk: each event cancels the next
// one, by the same actor, so every answer depends on the whole rest of the chain. In-process,
// wall-clock, log sizes 3,000 to 100,000; the time per event should stay flat.
// Goal: 100,000 events in under 1 s.
//
//   build/bench/bench_cancellation_bench --benchmark_repetitions=3

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/context.hpp"
#include "erx/verify.hpp"

namespace {

using namespace tess;

std::vector<erx::Event> chain(int n) {
  std::vector<erx::Event> events(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    erx::Event& e = events[static_cast<size_t>(i)];
    e.ID = fmt::format("event-{}", i);
    e.Type = erx::EventCancel;
    e.Actor = "doctor-1";
    e.EventData.EventID = fmt::format("event-{}", i + 1);
  }
  events.back().Type = erx::EventRevoke;
  events.back().EventData.EventID.clear();
  return events;
}

void BM_EffectiveEventsOfACancelChain(benchmark::State& state) {
  const auto events = chain(static_cast<int>(state.range(0)));
  const Context ctx;
  for (auto _ : state) {
    auto effective = erx::CalculateEffectiveEvents(ctx, events);
    benchmark::DoNotOptimize(effective);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EffectiveEventsOfACancelChain)->Arg(3000)->Arg(12000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
