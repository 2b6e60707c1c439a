// Whole-image encoding in process: the codec library (vktcEncoderEncodeImage,
// memory destination) against TurboJPEG's tjCompress2 with the accurate DCT
// and the same settings, on a large photo-like picture. Read the figures as
// ratios of medians from one run, e.g.
//   build/bench/vktc_bench --benchmark_filter=Encode --benchmark_repetitions=9
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vktcodec.h"

namespace {

// A photo-like RGB picture: smooth fields of several scales (summed value
// noise), colour correlated between channels, a few hard edges and fine
// grain, so that the coded size is near 1.5 bits per pixel at quality 90.
struct Picture {
    // Width and height are in pixels, and rgb is packed with no padding between rows, which is why
    // both encoders are given a pitch of 0.
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// The picture is built on the first call, which each benchmark makes before its timed loop. The
// fixed seed gives every run the same pixels, and both libraries encode the same buffer.
const Picture& picture() {
    static const Picture p = [] {
        Picture q;
        q.w = 3072;
        q.h = 2048;
        q.rgb.resize(size_t(q.w) * q.h * 3);
        uint32_t seed = 12345;
        // A linear congruential generator. Only its top byte is used, giving 0 to 255, because the
        // low bits of such a generator repeat with short periods.
        auto rnd = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return int(seed >> 24);
        };
        // Lattices of random values at 4 scales, bilinearly interpolated.
        const int scales[4] = {512, 128, 32, 8};
        std::vector<std::vector<int>> lat(4);
        for (int s = 0; s < 4; ++s) {
            // Interpolation reads the lattice point after the current cell, so a partial last cell
            // needs two extra points. At scale 512 the width gives 3072 / 512 + 2 = 8 columns; x =
            // 3071 is in cell 5 and reads columns 5 and 6.
            const int gw = q.w / scales[s] + 2, gh = q.h / scales[s] + 2;
            lat[s].resize(size_t(gw) * gh * 3);
            for (auto& v : lat[s]) v = rnd();
        }
        for (int y = 0; y < q.h; ++y)
            for (int x = 0; x < q.w; ++x) {
                double c[3] = {0, 0, 0};
                // The weights add up to 1, so each channel sum stays within 0 to 255 like the
                // lattice values.
                const double wgt[4] = {0.55, 0.25, 0.13, 0.07};
                for (int s = 0; s < 4; ++s) {
                    // gw must be computed exactly as when the lattice was filled, since it is the
                    // row stride that at() uses.
                    const int S = scales[s], gw = q.w / S + 2;
                    const int gx = x / S, gy = y / S;
                    const double fx = double(x % S) / S, fy = double(y % S) / S;
                    for (int k = 0; k < 3; ++k) {
                        auto at = [&](int ix, int iy) { return double(lat[s][(size_t(iy) * gw + ix) * 3 + k]); };
                        const double v = at(gx, gy) * (1 - fx) * (1 - fy) + at(gx + 1, gy) * fx * (1 - fy) +
                                         at(gx, gy + 1) * (1 - fx) * fy + at(gx + 1, gy + 1) * fx * fy;
                        c[k] += wgt[s] * v;
                    }
                }
                const double lum = (c[0] + c[1] + c[2]) / 3;
                // Cells of 97x61 pixels whose column and row numbers add up to a multiple of 7 are
                // inverted. Since 97 and 61 are odd, the hard edges fall at varying positions
                // inside the 8x8 blocks.
                const bool edge = ((x / 97 + y / 61) % 7) == 0;
                for (int k = 0; k < 3; ++k) {
                    // Sharing 60% of the mean correlates the channels, and the grain adds about
                    // -6.4 to +6.35. The result can leave 0 to 255, so it is clamped before the
                    // cast, where an out-of-range double would be undefined.
                    double v = 0.6 * lum + 0.4 * c[k] + (rnd() - 128) / 20.0;
                    if (edge) v = 255 - v;
                    q.rgb[(size_t(y) * q.w + x) * 3 + k] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            }
        return q;
    }();
    return p;
}

struct Case {
    const char* name;
    int quality;
    int samp;  // VKTC_SAMP_*
    bool progressive;
    bool optimize;  // two-pass optimal tables (TurboJPEG 2's API has no such flag: ours only)
};

const Case kCases[] = {
    {"420q90", 90, VKTC_SAMP_420, false, false},
    {"444q95", 95, VKTC_SAMP_444, false, false},
    {"420q90opt", 90, VKTC_SAMP_420, false, true},
    {"444q95opt", 95, VKTC_SAMP_444, false, true},
    {"420q90prog", 90, VKTC_SAMP_420, true, false},
    {"444q95prog", 95, VKTC_SAMP_444, true, false},
};

// The encoder is created and configured once outside the loop, so an iteration times the encoding
// and the fetch of its output.
void ours(benchmark::State& st, Case c, int threads, int restartRows) {
    const Picture& p = picture();
    vktcEncoder* e = vktcEncoderCreate();
    vktcEncoderSet(e, VKTC_QUALITY, c.quality);
    vktcEncoderSet(e, VKTC_SUBSAMP, c.samp);
    vktcEncoderSet(e, VKTC_PROGRESSIVE, c.progressive);
    vktcEncoderSet(e, VKTC_OPTIMIZE, c.optimize);
    vktcEncoderSet(e, VKTC_THREADS, threads);
    vktcEncoderSet(e, VKTC_RESTART_ROWS, restartRows);
    size_t bytes = 0;
    for (auto _ : st) {
        // After SkipWithError the loop must be left by hand, as the library does not end the
        // current iteration.
        if (vktcEncoderEncodeImage(e, p.rgb.data(), p.w, 0, p.h, VKTC_PF_RGB) != VKTC_OK) {
            st.SkipWithError(vktcEncoderMessage(e));
            break;
        }
        const uint8_t* d;
        vktcEncoderGetOutput(e, &d, &bytes);
    }
    // Coded size of the last iteration, to check that both libraries do comparable work: 1179648
    // bytes for 3072x2048 pixels would be 1.5.
    st.counters["bpp"] = double(bytes) * 8 / (double(p.w) * p.h);
    st.SetItemsProcessed(int64_t(st.iterations()) * p.w * p.h);
    vktcEncoderDestroy(e);
}

void turbo(benchmark::State& st, Case c) {
    const Picture& p = picture();
    tjhandle h = tjInitCompress();
    const int samp = c.samp == VKTC_SAMP_444 ? TJSAMP_444 : c.samp == VKTC_SAMP_422 ? TJSAMP_422 : TJSAMP_420;
    const int flags = TJFLAG_ACCURATEDCT | (c.progressive ? TJFLAG_PROGRESSIVE : 0);
    unsigned long size = 0;
    for (auto _ : st) {
        // A null buffer makes TurboJPEG allocate the output, so its allocation and tjFree are part
        // of the timed work.
        unsigned char* out = nullptr;
        size = 0;
        if (tjCompress2(h, p.rgb.data(), p.w, 0, p.h, TJPF_RGB, &out, &size, samp, c.quality, flags) != 0) {
            st.SkipWithError(tjGetErrorStr2(h));
            break;
        }
        tjFree(out);
    }
    st.counters["bpp"] = double(size) * 8 / (double(p.w) * p.h);
    st.SetItemsProcessed(int64_t(st.iterations()) * p.w * p.h);
    tjDestroy(h);
}

// Runs during static initialisation, before main. Each case is copied into its registration, and
// the picture is not built yet.
const int registered = [] {
    for (const Case& c : kCases) {
        const std::string n = c.name;
        if (!c.optimize)
            benchmark::RegisterBenchmark(("Encode/" + n + "/tj").c_str(), turbo, c)->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        // Wall time is used because the default CPU time covers just the calling thread and would
        // miss work done by other threads.
        for (int t : {1, 4})
            benchmark::RegisterBenchmark(("Encode/" + n + "/ours/t" + std::to_string(t)).c_str(), ours, c, t, 0)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        if (!c.progressive)
            for (int t : {1, 4})
                benchmark::RegisterBenchmark(("Encode/" + n + "/ours_restart1/t" + std::to_string(t)).c_str(), ours,
                                             c, t, 1)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
    }
    return 0;
}();

}  // namespace
