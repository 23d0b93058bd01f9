// The package listing on this machine's real databases, side by side with the
// system's own tools: dpkg-query for the dpkg database, pkcon for PackageKit.
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include "core/packages/packages.h"
#include "core/packages/packages_internal.h"
#include "test_support.h"

namespace {

// Times the system list only where a dpkg database exists. The "packages" counter holds the size
// from the last round, so a time can be read against the number of rows behind it.
void BM_ListSystemAnnotated(benchmark::State& state) {
    if (!pkg_dpkg::available()) {
        state.SkipWithError("no dpkg database");
        // SkipWithError only marks the run as failed and does not leave the function, so the
        // return is needed.
        return;
    }
    std::size_t n = 0;
    for (auto _ : state) n = packages::list_system(nullptr).size();
    state.counters["packages"] = static_cast<double>(n);
}
BENCHMARK(BM_ListSystemAnnotated)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DpkgListOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(pkg_dpkg::list(nullptr).size());
}
BENCHMARK(BM_DpkgListOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The list is read once, before timing starts. annotate changes its argument in place, so each
// round works on a fresh copy, and the cost of copying is part of the figure.
void BM_AnnotateOnly(benchmark::State& state) {
    auto list = pkg_dpkg::list(nullptr);
    for (auto _ : state) {
        auto copy = list;
        pkg_apps::annotate(copy);
    }
}
BENCHMARK(BM_AnnotateOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListAll(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) n = packages::list_all(nullptr).size();
    state.counters["packages"] = static_cast<double>(n);
}
BENCHMARK(BM_ListAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DpkgQuery(benchmark::State& state) {
    if (!testing_support::have_program("dpkg-query")) {
        state.SkipWithError("no dpkg-query");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(testing_support::run({"dpkg-query", "-W"}).out.size());
}
// Real time matters here because the work happens in a child process, whose CPU time is not this
// thread's.
BENCHMARK(BM_DpkgQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

// Probes the daemon by reading one property over the system bus. Only the arrival of a reply
// counts, its value is dropped; a missing bus, an error or 30 seconds without an answer all give
// false.
bool packagekit_answers() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!bus) return false;
    // With no flags set, the bus may start the service for this call, so that startup falls
    // outside the timed loops.
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.PackageKit", "/org/freedesktop/PackageKit", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.freedesktop.PackageKit", "VersionMajor"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    g_object_unref(bus);
    if (r) g_variant_unref(r);
    // The reply is already released here; the pointer is only compared with null, not followed.
    return r != nullptr;
}

void BM_PackageKitList(benchmark::State& state) {
    if (!packagekit_answers()) {
        state.SkipWithError("PackageKit does not answer on the system bus");
        return;
    }
    std::size_t n = 0;
    for (auto _ : state) n = pkg_pk::list(nullptr).size();
    state.counters["packages"] = static_cast<double>(n);
}
// The count is fixed at five rounds instead of letting the library choose one.
BENCHMARK(BM_PackageKitList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PkconGetPackages(benchmark::State& state) {
    if (!testing_support::have_program("pkcon") || !packagekit_answers()) {
        state.SkipWithError("no pkcon or no PackageKit");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(
            testing_support::run({"pkcon", "--plain", "get-packages", "--filter", "installed"}).out.size());
}
BENCHMARK(BM_PkconGetPackages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
