#pragma once

// What the benchmarks share to make their figures: percentiles of a series,
// the CPU time of the calling thread and how often it was woken.

#include <algorithm>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace measure {

// The value at fraction `p` (0 the least, 0.5 the median, 1 the greatest).
inline double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(k, values.size() - 1)];
}

// The program thread's own work, without its waits (for the line, for the
// office's answers).
inline double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// How often the calling thread has given up the processor to wait so far
// (each time it was woken again costs the machine, whatever its load).
inline long ThreadWakeups() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

} // namespace measure
