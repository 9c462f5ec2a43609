// The report's text encoders against a plain copy of the same bytes. Every
// benchmark takes its input size as the argument and reports bytes of input
// per second, so that an encoder's speed reads as a fraction of the copy's
// and the growth over sizes shows whether it stays linear.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.hpp"
#include "base/escape.hpp"
#include "base/utf8.hpp"

namespace {

// Output the way test cases write it: lines of ASCII words with an
// occasional quote, backslash, tab, bracket or angle bracket and some
// multi-byte UTF-8, the bytes that the encoders must treat specially.
std::string typical_output(std::size_t size) {
    static const std::vector<std::string_view> pieces{
        "assertion `left == right` failed",
        "  left: \"r-1\"",
        " right: \"r-2\"",
        "refreshing card r-17 (café)",
        "path C:\\tmp\\x",
        "\tindented by a tab",
        "vector<int>[3] = {1, 2, 3}",
        "done → 42 ms",
        "note: run with `TESTRUN_BACKTRACE=1` environment variable to display a backtrace",
    };
    std::string text;
    text.reserve(size + 128);
    std::uint32_t state = 12345;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += pieces[(state >> 16) % pieces.size()];
        text += '\n';
    }
    text.resize(size);
    return text;
}

// Every byte special: control characters and invalid UTF-8 bytes.
std::string hostile_output(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>(i % 2 == 0 ? (i / 2) % 0x20 : 0x80 + (i / 2) % 0x40);
    }
    return text;
}

template <std::string (*Encode)(std::string_view)>
void encode(benchmark::State& state, std::string (*make)(std::size_t)) {
    const std::string input = make(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string out = Encode(input);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}

std::string plain_copy(std::string_view bytes) { return std::string(bytes); }

void BM_copy(benchmark::State& state) { encode<plain_copy>(state, typical_output); }
void BM_json_escaped(benchmark::State& state) { encode<testrun::json_escaped>(state, typical_output); }
void BM_cdata(benchmark::State& state) { encode<testrun::cdata>(state, typical_output); }
void BM_utf8_lossy(benchmark::State& state) { encode<testrun::utf8_lossy>(state, typical_output); }
void BM_copy_hostile(benchmark::State& state) { encode<plain_copy>(state, hostile_output); }
void BM_json_escaped_hostile(benchmark::State& state) { encode<testrun::json_escaped>(state, hostile_output); }
void BM_cdata_hostile(benchmark::State& state) { encode<testrun::cdata>(state, hostile_output); }
void BM_utf8_lossy_hostile(benchmark::State& state) { encode<testrun::utf8_lossy>(state, hostile_output); }

// Seconds have no input bytes: the formatter is held against a copy of the
// bytes it produces, over durations of the shapes a report shows.
const std::vector<testrun::Duration>& durations() {
    static const std::vector<testrun::Duration> values{{0, 137'000},    {0, 2'004'517}, {1, 250'000'000},
                                                       {12, 3'456'789}, {0, 0},         {3, 999'999'999},
                                                       {0, 50'000'000}, {65, 1}};
    return values;
}

void BM_seconds_shortest(benchmark::State& state) {
    const auto& values = durations();
    std::size_t index = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = testrun::seconds_shortest(values[index]);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
        index = (index + 1) % values.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_seconds_copy(benchmark::State& state) {
    std::vector<std::string> formatted;
    for (const auto& value : durations()) formatted.push_back(testrun::seconds_shortest(value));
    std::size_t index = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = plain_copy(formatted[index]);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
        index = (index + 1) % formatted.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// 64 bytes (a short line) to 16 MiB (a chatty case's whole output).
void sizes(benchmark::internal::Benchmark* bench) {
    for (std::int64_t size : {64, 4096, 256 * 1024, 16 * 1024 * 1024}) bench->Arg(size);
    bench->Complexity(benchmark::oN);
}

}  // namespace

BENCHMARK(BM_copy)->Apply(sizes);
BENCHMARK(BM_json_escaped)->Apply(sizes);
BENCHMARK(BM_cdata)->Apply(sizes);
BENCHMARK(BM_utf8_lossy)->Apply(sizes);
BENCHMARK(BM_copy_hostile)->Apply(sizes);
BENCHMARK(BM_json_escaped_hostile)->Apply(sizes);
BENCHMARK(BM_cdata_hostile)->Apply(sizes);
BENCHMARK(BM_utf8_lossy_hostile)->Apply(sizes);
BENCHMARK(BM_seconds_shortest);
BENCHMARK(BM_seconds_copy);

BENCHMARK_MAIN();
