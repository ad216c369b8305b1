// SPDX-License-Identifier: BSD-2-Clause
// Micro-benchmarks of the per-byte and per-module paths.
#include "bundle/layouts.hpp"
#include "bundle/trailer.hpp"
#include "output/module_name.hpp"
#include "output/output_path.hpp"
#include "output/selection.hpp"
#include "output/utf16.hpp"

#include "bundle_writer.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// The region is 256 MiB of one repeated byte, so it holds no trailer and no match can end the
// search early. It is built before the timed loop, and the rate reported is region bytes per
// second.
void trailer_search(benchmark::State& state, unsigned char fill) {
    const bytes region(size_t{256} << 20, fill);
    for (auto _ : state) benchmark::DoNotOptimize(ombrix::find_trailer(region));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * region.size()));
}
BENCHMARK_CAPTURE(trailer_search, no_newlines, 'x')->Unit(benchmark::kMillisecond);
// The trailer itself contains newlines, so here every byte of the region looks like a possible
// piece of one.
BENCHMARK_CAPTURE(trailer_search, all_newlines, '\n')->Unit(benchmark::kMillisecond);

// Returns little-endian UTF-16 of at least `units` code units, one more when a surrogate pair
// straddles the limit. The fixed seed gives the same text on every run, which keeps results
// comparable. `ascii_share` is a share of characters, not of units: at 0.1 with an alphabet of
// pairs, only about one unit in nineteen is ASCII.
bytes utf16_text(const std::u32string& alphabet, size_t units, double ascii_share) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    bytes out;
    while (out.size() / 2 < units) {
        char32_t cp = coin(random) < ascii_share ? static_cast<char32_t>(' ' + random() % 95)
                                                 : alphabet[random() % alphabet.size()];
        auto put = [&](uint32_t unit) {
            out.push_back(static_cast<unsigned char>(unit));
            out.push_back(static_cast<unsigned char>(unit >> 8));
        };
        // Code points above the 16-bit range need two units, high surrogate first. U+1F600 leaves
        // 0xF600 after the subtraction, which gives 0xD83D and 0xDE00, stored as 3D D8 00 DE.
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

void utf16_convert(benchmark::State& state, const std::u32string& alphabet, double ascii_share) {
    // 8 Mi units make 16 MiB of input; the rate below counts these UTF-16 bytes, not the UTF-8
    // produced.
    const bytes text = utf16_text(alphabet, size_t{8} << 20, ascii_share);
    const std::string path = "bench.txt";
    for (auto _ : state) benchmark::DoNotOptimize(ombrix::utf16le_to_utf8(path, text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(utf16_convert, ascii_heavy, U"éü中文", 0.97)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(utf16_convert, cjk, U"中文字符测试漢字日本語한국어", 0.05)->Unit(benchmark::kMillisecond);
// Every character of this alphabet lies above U+FFFF, so the surrogate path dominates.
BENCHMARK_CAPTURE(utf16_convert, emoji, U"😀🎉🐝🌸🚀", 0.1)->Unit(benchmark::kMillisecond);

void module_path(benchmark::State& state) {
    static constexpr const char* select[] = {"*.js"};
    static constexpr const char* exclude[] = {"vendor/*"};
    const ombrix::selection_patterns settings{select, exclude};
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        // Number 123 becomes "/$bunfs/root/src/d23/e4/module123.js". All the names end in ".js"
        // and none has a "vendor" directory, so the patterns are meant to let the path joining run
        // too.
        names.push_back("/$bunfs/root/src/d" + std::to_string(i % 100) + "/e" + std::to_string(i % 7) + "/module" +
                        std::to_string(i) + ".js");
    }
    for (auto _ : state) {
        for (const std::string& stored : names) {
            const std::string name = ombrix::normalize_module_name(stored);
            if (ombrix::module_is_selected(settings, name)) {
                benchmark::DoNotOptimize(ombrix::join_output_path("out", name));
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}
BENCHMARK(module_path);

// The choice of layout over 10,000 modules: today's fitting at once; today's
// with names no Bun writes, which every older layout is tried against; and
// an older one.
void layout_decision(benchmark::State& state, ombrix::writer::bun_generation generation, const char* root) {
    ombrix::writer::bundle_plan plan{.generation = generation};
    for (int i = 0; i < 10'000; ++i) {
        std::string name = root;
        name += std::to_string(i);
        name += ".js";
        plan.modules.push_back({.name = name, .content = "x"});
    }
    const std::string bundle = ombrix::writer::build_bundle(plan);
    const bytes region(bundle.begin(), bundle.end());
    // The offset is computed from the bundle's end, which must therefore be the trailer; searching
    // for it stays out of the timing.
    const size_t trailer = region.size() - ombrix::writer::bun_trailer.size();
    // Taking the address keeps the chosen layout from being copied into the measurement.
    for (auto _ : state) benchmark::DoNotOptimize(&ombrix::choose_layout(region, trailer));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * plan.modules.size()));
}
BENCHMARK_CAPTURE(layout_decision, todays, ombrix::writer::bun_generation::e, "/$bunfs/root/m")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(layout_decision, todays_other_names, ombrix::writer::bun_generation::e, "m")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(layout_decision, older, ombrix::writer::bun_generation::d, "/$bunfs/root/m")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
