// The simulator's own work per well of a 96-well run of 80 photon-count
// readings a well, against the time those wells' reports take on a 9600 baud
// line. The simulator must stay far below the line (5 % is the goal), so
// that it never pads the program's own per-well figure in a run over the
// pseudo-terminal.
// Run: build/benchmarks/bench_simulator_run
#include "simulator/InProcessLink.h"
#include "simulator/Simulator.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

namespace {

constexpr char Host = 'c';

std::string Frame(std::string_view command, std::string_view type, std::string_view payload) {
    return sim::HostFrameText(command, Host, type, payload);
}

// Programs a whole plate as the run engine does for "counts only" with
// eight seconds of 100 ms readings; returns the characters the run sent.
std::string RunPlate(sim::InProcessLink& link) {
    link.write(Frame("Define Recipe:", "B1", "rRecipe;MP;Xq;T250m,2;W2;Xx;RA,P,100m,80;;"));
    link.write(Frame("Define Recipe:", "B1", "rTrayTagUp;MT;XT;;"));
    link.write(Frame("Define Recipe:", "B1", "rHeadTagUp;MH;XH;;"));
    link.write(Frame("Clear Association table!", "BL", "z"));
    link.write(Frame("Define Recipe:", "B1", "rDummy;MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;;"));
    link.write(Frame("Append to Association:", "BM", "aA0Dummy; "));
    for (char row = 'A'; row <= 'H'; ++row) {
        std::string entries;
        for (int column = 1; column <= 12; ++column)
            entries += row + std::to_string(column) + "Recipe; ";
        entries += row + std::string("12TrayTagUp;");
        link.write(Frame("Append to Association:", "BM", "a" + entries));
    }
    link.write(Frame("Append to Association:", "BM", "aH0HeadTagUp;"));
    link.readAll();
    link.write(Frame("Start run!", "B3", "x"));
    return link.readAll();
}

void SimulatorWorkPerWell(benchmark::State& state) {
    std::size_t characters = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::Simulator simulator(sim::Timing::Fast());
        sim::InProcessLink link(simulator);
        link.write("Who are you?(@A1FFFF)\r\n");
        link.write(Frame("Connect to me!", "A3", "1000oHIc67A1B2C3"));
        link.readAll();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const std::string sent = RunPlate(link);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        characters = sent.size();
        benchmark::DoNotOptimize(sent.data());
    }
    const double lineSecondsPerWell = 10.0 * static_cast<double>(characters) / 9600.0 / 96.0;
    state.counters["line_ms_per_well"] = lineSecondsPerWell * 1000.0;
    const double workSecondsPerWell = seconds / static_cast<double>(state.iterations()) / 96.0;
    state.counters["work_ms_per_well"] = workSecondsPerWell * 1000.0;
    state.counters["share_of_line_percent"] = 100.0 * workSecondsPerWell / lineSecondsPerWell;
    state.counters["characters"] = static_cast<double>(characters);
}

BENCHMARK(SimulatorWorkPerWell)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
