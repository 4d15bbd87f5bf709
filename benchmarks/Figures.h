#pragma once

// What the benchmarks share to make their figures: percentiles of a series
// and the CPU time of the calling thread.

#include <algorithm>
#include <ctime>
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

} // namespace measure
