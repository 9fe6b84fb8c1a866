// The asynchronous event list: n events queued one after another (as a peer
// flooding small packets queues them) and then drained in order, as the
// step's asynchronous stage takes them. The list's own work per event is the
// same however long the list is; what still grows at large n is the memory
// of the ds_maps (each entry makes its header map, each event carries its
// async_load map).
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_DsServices.h"

#include <benchmark/benchmark.h>

namespace
{

void QueueAndDrain(benchmark::State& state)
{
    Data_InstallServices();
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        for (int i = 0; i < n; ++i)
            Async_QueueEvent(DsMap_CreateWith(0), 62);
        HttpMutexScope http;
        DsMutexScope ds;
        while (HTTP_REQ_CONTEXT* entry = Async_PopFirst())
        {
            int32_t map = -1;
            benchmark::DoNotOptimize(entry->m_completion(entry, entry->m_userData, &map));
            entry->m_cleanup(entry);
            delete entry;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(QueueAndDrain)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
