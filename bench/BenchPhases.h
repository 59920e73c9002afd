// Phase timings of a workload run on our engine and on an anchor in turns
// (anchor, ours, anchor, ours, ...) in one process: each phase keeps its
// samples on both sides, and the benchmark reports the medians and the
// median of the ratios round by round as counters, so the printed output
// holds the comparison itself and drift of the machine's speed between
// rounds cancels out.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <time.h>
#include <vector>

namespace smulo::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Processor time of the calling thread.
inline double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `ours` and `anchor` in turns, once each per iteration (anchor first),
// and reports the medians of both sides and of the ratios ours / anchor, in
// wall time and in processor time (the steadier figure on a loaded machine).
// The iteration's own time is ours.
template <class Ours, class Anchor>
void RunInTurns(benchmark::State &state, Ours &&ours, Anchor &&anchor)
{
    std::vector<double> wall, cpu, anchorWall, anchorCpu, wallRatios, cpuRatios;
    for (auto _ : state) {
        auto t = Clock::now();
        double c = ThreadCpuSeconds();
        anchor();
        anchorWall.push_back(Seconds(t));
        anchorCpu.push_back(ThreadCpuSeconds() - c);
        t = Clock::now();
        c = ThreadCpuSeconds();
        ours();
        wall.push_back(Seconds(t));
        cpu.push_back(ThreadCpuSeconds() - c);
        state.SetIterationTime(wall.back());
        wallRatios.push_back(wall.back() / anchorWall.back());
        cpuRatios.push_back(cpu.back() / anchorCpu.back());
    }
    state.counters["ms"] = Median(wall) * 1e3;
    state.counters["anchor_ms"] = Median(anchorWall) * 1e3;
    state.counters["ratio"] = Median(wallRatios);
    state.counters["cpu_ratio"] = Median(cpuRatios);
}

class TPhaseTimes {
public:
    // One round's time of a phase on our side or on the anchor's.
    void Ours(const std::string &phase, double seconds) { Add(phase, seconds, true); }
    void Anchor(const std::string &phase, double seconds) { Add(phase, seconds, false); }

    // Counters per phase: <phase>_ms (ours, median), <phase>_anchor_ms and
    // <phase>_ratio (median of the ratios of the rounds that have both).
    void Report(benchmark::State &state) const
    {
        for (const auto &phase : order_) {
            const auto &s = samples_.at(phase);
            state.counters[phase + "_ms"] = Median(s.ours) * 1e3;
            if (s.anchor.empty())
                continue;
            state.counters[phase + "_anchor_ms"] = Median(s.anchor) * 1e3;
            std::vector<double> ratios;
            for (size_t i = 0; i < std::min(s.ours.size(), s.anchor.size()); ++i)
                if (s.anchor[i] > 0)
                    ratios.push_back(s.ours[i] / s.anchor[i]);
            state.counters[phase + "_ratio"] = Median(ratios);
        }
    }

private:
    struct TSamples {
        std::vector<double> ours, anchor;
    };
    void Add(const std::string &phase, double seconds, bool ours)
    {
        auto [it, fresh] = samples_.try_emplace(phase);
        if (fresh)
            order_.push_back(phase);
        (ours ? it->second.ours : it->second.anchor).push_back(seconds);
    }
    std::map<std::string, TSamples> samples_;
    std::vector<std::string> order_;
};

} // namespace smulo::bench
