// Micro-benchmarks of the per-name work that every large run pays: cutting names into
// request-sized chunks, joining them, and reading the date out of each name.
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/utils.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

// Builds `count` names that share one date per run of 100 (i / 100 is the day), with year 2000 +
// day / 365, month 1 + (day / 28) % 12 and day 1 + day % 28, so every date is valid; i = 3005
// gives day 30 and "app5-logs-2000.02.03".
std::vector<std::string> daily_names(int64_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (int64_t i = 0; i < count; ++i)
    names.push_back(fmt::format("app{}-logs-{:04}.{:02}.{:02}", i % 100, 2000 + (i / 100) / 365,
                                1 + ((i / 100) / 28) % 12, 1 + (i / 100) % 28));
  return names;
}

void ChunkIndexList(benchmark::State& state) {
  const auto names = daily_names(state.range(0));
  // The names are built before the loop, so only the chunking is timed.
  for (auto _ : state) benchmark::DoNotOptimize(sorvak::chunk_index_list(names));
  // Items count names, so the reported rate is per name at every size.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ChunkIndexList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void ToCsv(benchmark::State& state) {
  const auto names = daily_names(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(sorvak::to_csv(names));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ToCsv)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void TimestringEpochs(benchmark::State& state) {
  const auto names = daily_names(state.range(0));
  // The search is built once outside the timed loop; each iteration times get_epoch over every
  // name.
  const sorvak::TimestringSearch search("%Y.%m.%d");
  for (auto _ : state)
    for (const auto& name : names) benchmark::DoNotOptimize(search.get_epoch(name));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TimestringEpochs)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
