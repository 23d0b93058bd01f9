// Cost of a log line (alone and with four writers at once) and of a translation lookup.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/i18n.h"
#include "core/i18n_data.h"
#include "core/logger.h"

namespace {

void BM_LogWrite(benchmark::State& state) {
    Log& log = Log::instance();
    for (auto _ : state) log.infof("Bereinigung: %d Einträge, %s", 42, "/var/log/syslog.1");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWrite)->Threads(1)->Threads(4)->UseRealTime();

void BM_TranslationLookup(benchmark::State& state) {
    I18n& i = I18n::instance();
    i.set_language("de");
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i.tr(i18n_data::KEYS[k]));
        k = (k + 97) % i18n_data::KEY_COUNT;
    }
}
BENCHMARK(BM_TranslationLookup);

}  // namespace

int main(int argc, char** argv) {
    // Log into a throwaway configuration folder, never the user's own.
    char dir[] = "/tmp/orchard-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    setenv("XDG_CONFIG_HOME", dir, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string log = std::string(dir) + "/OrchardSweeper/OrchardSweeper.log";
    unlink(log.c_str());
    rmdir((std::string(dir) + "/OrchardSweeper").c_str());
    rmdir(dir);
    return 0;
}
