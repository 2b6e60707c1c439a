// Whole-image decoding by the codec library against TurboJPEG's
// tjDecompress2 (accurate integer DCT, fancy up-sampling: djpeg's
// defaults), in-process, on a large photo-like picture: 4000x3000, 4:2:0 at
// quality 90 and 4:4:4 at quality 95, baseline and progressive, and a
// baseline file with a restart marker every MCU row; the codec at 1, 2 and
// 4 threads. The files are made by TurboJPEG itself (the same library as
// cjpeg) once, before the first benchmark.
//
// Read the figures as ratios, ours over TurboJPEG's, from one run with
// interleaved repetitions, e.g.
//   vktc_bench --benchmark_filter=Decode --benchmark_repetitions=7 \
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// On a shared machine the single-thread ratio is steadier from the paired
// form, Ratio/<file>/vktc_over_turbojpeg, which decodes the file with both
// libraries in every iteration and reports the median of the iterations'
// ratios as the counter "ours/tj".
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "vktcodec.h"

namespace {

const int kW = 4000, kH = 3000;

// Smooth shading, soft-edged shapes, fine texture and sensor-like noise:
// about a bit per pixel at quality 90, like a camera photo.
std::vector<uint8_t> photo() {
    std::vector<uint8_t> px(size_t(kW) * kH * 3);
    uint32_t s = 12345;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double fx = x / double(kW), fy = y / double(kH);
            const double shade = 0.5 + 0.35 * std::sin(3.1 * fx + 1.7 * fy) * std::cos(2.3 * fy - 0.9 * fx);
            const double blob = std::exp(-((fx - 0.6) * (fx - 0.6) + (fy - 0.4) * (fy - 0.4)) * 18.0);
            const double tex = 0.06 * std::sin(x * 0.37 + std::sin(y * 0.05) * 4.0) * std::sin(y * 0.29);
            for (int c = 0; c < 3; ++c) {
                s = s * 1664525u + 1013904223u;
                const double noise = (double(s >> 24) - 128.0) / 128.0 * 0.035;
                double v = shade * (0.8 + 0.2 * c) + blob * (0.5 - 0.2 * c) + tex + noise;
                v = v < 0 ? 0 : v > 1 ? 1 : v;
                px[(size_t(y) * kW + x) * 3 + c] = uint8_t(v * 255.0 + 0.5);
            }
        }
    return px;
}

struct File {
    int subsamp, quality, flags;
    bool restart;
};

const std::vector<uint8_t>& jpeg(const std::string& name) {
    static std::map<std::string, std::vector<uint8_t>> files;
    auto it = files.find(name);
    if (it != files.end()) return it->second;
    static const std::vector<uint8_t> px = photo();
    const std::map<std::string, File> kinds = {
        {"420q90", {TJSAMP_420, 90, 0, false}},
        {"420q90prog", {TJSAMP_420, 90, TJFLAG_PROGRESSIVE, false}},
        {"444q95", {TJSAMP_444, 95, 0, false}},
        {"444q95prog", {TJSAMP_444, 95, TJFLAG_PROGRESSIVE, false}},
        {"420q90rst", {TJSAMP_420, 90, 0, true}},
    };
    const File f = kinds.at(name);
    std::vector<uint8_t>& out = files[name];
    if (!f.restart) {
        tjhandle h = tjInitCompress();
        unsigned char* buf = nullptr;
        unsigned long size = 0;
        if (tjCompress2(h, px.data(), kW, 0, kH, TJPF_RGB, &buf, &size, f.subsamp, f.quality,
                        f.flags | TJFLAG_ACCURATEDCT) != 0) {
            std::fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(h));
            std::abort();
        }
        out.assign(buf, buf + size);
        tjFree(buf);
        tjDestroy(h);
    } else {
        // TurboJPEG 2 has no restart setting: jpegtran (the peer's
        // program) adds a restart marker after every MCU row, losslessly.
        const std::vector<uint8_t>& base = jpeg("420q90");
        const char* in = "/tmp/vktc_bench_in.jpg";
        const char* o = "/tmp/vktc_bench_rst.jpg";
        FILE* fp = std::fopen(in, "wb");
        std::fwrite(base.data(), 1, base.size(), fp);
        std::fclose(fp);
        if (std::system((std::string("jpegtran -restart 1 -outfile ") + o + " " + in).c_str()) != 0) std::abort();
        fp = std::fopen(o, "rb");
        std::fseek(fp, 0, SEEK_END);
        out.resize(size_t(std::ftell(fp)));
        std::fseek(fp, 0, SEEK_SET);
        if (std::fread(out.data(), 1, out.size(), fp) != out.size()) std::abort();
        std::fclose(fp);
        std::remove(in);
        std::remove(o);
    }
    return out;
}

void ours(benchmark::State& state, const std::string& name, int threads, bool fast) {
    const std::vector<uint8_t>& f = jpeg(name);
    std::vector<uint8_t> px(size_t(kW) * kH * 3);
    vktcDecoder* dec = vktcDecoderCreate();
    vktcDecoderSet(dec, VKTC_THREADS, threads);
    vktcDecoderSet(dec, VKTC_FAST_UPSAMPLE, fast ? 1 : 0);
    for (auto _ : state) {
        vktcDecoderSetSource(dec, f.data(), f.size());
        if (vktcDecoderDecodeImage(dec, VKTC_PF_RGB, px.data(), 0) != VKTC_OK) {
            state.SkipWithError(vktcDecoderMessage(dec));
            break;
        }
        benchmark::DoNotOptimize(px.data());
    }
    vktcDecoderDestroy(dec);
    state.counters["MP/s"] = benchmark::Counter(double(kW) * kH * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// Entropy decoding alone (every scan into coefficients): the part of the
// decode that one thread does in sequence when there are no restart markers.
void coefficients(benchmark::State& state, const std::string& name) {
    const std::vector<uint8_t>& f = jpeg(name);
    vktcDecoder* dec = vktcDecoderCreate();
    for (auto _ : state) {
        vktcDecoderSetSource(dec, f.data(), f.size());
        vktcCoefficients* c = nullptr;
        if (vktcDecoderReadCoefficients(dec, &c) != VKTC_OK) {
            state.SkipWithError(vktcDecoderMessage(dec));
            break;
        }
        vktcCoefficientsFree(c);
    }
    vktcDecoderDestroy(dec);
}

void turbo(benchmark::State& state, const std::string& name, int flags) {
    const std::vector<uint8_t>& f = jpeg(name);
    std::vector<uint8_t> px(size_t(kW) * kH * 3);
    tjhandle h = tjInitDecompress();
    for (auto _ : state) {
        if (tjDecompress2(h, f.data(), f.size(), px.data(), kW, 0, kH, TJPF_RGB, TJFLAG_ACCURATEDCT | flags) != 0) {
            state.SkipWithError(tjGetErrorStr2(h));
            break;
        }
        benchmark::DoNotOptimize(px.data());
    }
    tjDestroy(h);
    state.counters["MP/s"] = benchmark::Counter(double(kW) * kH * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// One thread each, ours and TurboJPEG's decode of the same file back to
// back in every iteration (the one that goes first alternates), each timed
// on its own. A change of the machine's speed that lasts longer than one
// pair (another job starting, the clock moving) scales both times alike,
// so the median of the pairs' ratios moves far less than the ratio of two
// benchmarks timed minutes apart.
void paired(benchmark::State& state, const std::string& name) {
    using Clock = std::chrono::steady_clock;
    const std::vector<uint8_t>& f = jpeg(name);
    std::vector<uint8_t> px(size_t(kW) * kH * 3);
    vktcDecoder* dec = vktcDecoderCreate();
    tjhandle h = tjInitDecompress();
    std::vector<double> ratios;
    bool oursFirst = true;
    const auto timeOurs = [&]() -> double {
        const Clock::time_point t0 = Clock::now();
        vktcDecoderSetSource(dec, f.data(), f.size());
        if (vktcDecoderDecodeImage(dec, VKTC_PF_RGB, px.data(), 0) != VKTC_OK) return -1;
        benchmark::DoNotOptimize(px.data());
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const auto timeTurbo = [&]() -> double {
        const Clock::time_point t0 = Clock::now();
        if (tjDecompress2(h, f.data(), f.size(), px.data(), kW, 0, kH, TJPF_RGB, TJFLAG_ACCURATEDCT) != 0) return -1;
        benchmark::DoNotOptimize(px.data());
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
        double a, b;
        if (oursFirst) {
            a = timeOurs();
            b = timeTurbo();
        } else {
            b = timeTurbo();
            a = timeOurs();
        }
        oursFirst = !oursFirst;
        if (a < 0 || b < 0) {
            state.SkipWithError("a decode failed");
            break;
        }
        ratios.push_back(a / b);
        state.SetIterationTime(a + b);
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        state.counters["ours/tj"] = n % 2 ? ratios[n / 2] : 0.5 * (ratios[n / 2 - 1] + ratios[n / 2]);
    }
    tjDestroy(h);
    vktcDecoderDestroy(dec);
}

int register_all() {
    for (const char* n : {"420q90", "420q90prog", "444q95", "444q95prog", "420q90rst"}) {
        const std::string name = n;
        benchmark::RegisterBenchmark(("Decode/" + name + "/turbojpeg").c_str(), turbo, name, 0)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        // Fast up-sampling on both sides (TJFLAG_FASTUPSAMPLE, VKTC_FAST_UPSAMPLE).
        benchmark::RegisterBenchmark(("Decode/" + name + "/turbojpeg/fastupsample").c_str(), turbo, name,
                                     TJFLAG_FASTUPSAMPLE)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("Decode/" + name + "/vktc/fastupsample").c_str(), ours, name, 1, true)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("Coefficients/" + name + "/vktc").c_str(), coefficients, name)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        for (int t : {1, 2, 4})
            benchmark::RegisterBenchmark(("Decode/" + name + "/vktc/threads:" + std::to_string(t)).c_str(), ours,
                                         name, t, false)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("Ratio/" + name + "/vktc_over_turbojpeg").c_str(), paired, name)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
    }
    return 0;
}
const int registered = register_all();

}  // namespace
