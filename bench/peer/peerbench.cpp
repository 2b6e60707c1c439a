// vkt_peerbench -- times this library's kernels side by side, in one
// process, against the SIMD kernels of libjpeg-turbo (linked from Debian's
// static libjpeg.a) and, for whole images, against the TurboJPEG API. Built
// with -DVKT_BUILD_PEERBENCH=ON; run it with `sh bench/peer/run.sh`.
//
//   vkt_peerbench [--lib PATH] [--reps N] [--ms T] [--cpu N|-1] [--isa avx2|sse2]
//                 [--only SUBSTR] [--quick] [--no-wavelet] [--no-image]
//                 [--save DIR] [--timeout S]
//
// --lib names the build of libvkt to time (loaded with dlopen; default: the
// libvkt.so of the build tree this program was built in). Defaults: 15
// repetitions of ~8 ms per side, pinned to the idlest CPU, AVX2 kernels on
// the peer side when the CPU has them (the library picks its own forms).
// --quick = 5 repetitions of 2 ms.  --save writes the two generated test
// JPEGs.  A library function that is missing, returns an error, crashes or
// runs past --timeout seconds is reported as such and the run goes on.
//
// Every paired kernel gets the same input bytes on both sides and its own
// output buffers of the same layout.  Each side is warmed up and its output
// checked against the other side's once ("check" column), then timed in R
// interleaved repetitions (order A,B,C then C,B,A, ...), each repetition
// running the side enough times to last about T ms; the median of the
// repetitions is reported in ns per unit (pixel, full-resolution sample,
// 8x8 block or wavelet sample).  ratio = library / peer: below 1.0 the
// library is faster.  "memcpy" is the time of copying the equivalent bytes
// ((bytes read + bytes written) / 2 per unit) between two buffers of the
// same size class: the streaming limit of the memory system.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "peer_simd.h"
#include <turbojpeg.h>

#include "vkt_loader.h"

// Two steps are needed because # does not expand its argument. PB_STR expands the macro first and
// PB_STR2 quotes the result, so PB_STR(LIBJPEG_TURBO_VERSION) gives the version itself; a single
// step would print the name of the macro.
#define PB_STR2(x) #x
#define PB_STR(x) PB_STR2(x)

// ---------------------------------------------------------------------------
// Options and globals

struct Options {
    // An empty path is filled in main from VKT_PEERBENCH_LIB when the build defines it; if it is
    // still empty after that, the program prints the usage and ends with status 1.
    std::string lib;
    int reps = 15;
    double ms = 8.0;        // target duration of one measurement
    int cpu = -2;           // -2: pin to the idlest CPU at start, -1: no pinning
    std::string isa = "";   // "" = best available
    std::string only;       // run only benches whose name contains this
    bool wavelet = true;
    bool image = true;
    // The limit covers one call of guarded(), which in the timed part holds a full batch of
    // iterations. It therefore has to stay well above --ms, and the parser keeps it at 1 or more
    // because alarm(0) would switch the timer off.
    unsigned timeout = 120; // seconds for one guarded library segment
    std::string save;       // directory to write the generated test JPEGs to
};
// Filled by the option parser in main before anything else reads it. guarded() and run_bench()
// take the time-out, repetitions and target duration from here instead of from parameters.
static Options g_opt;
static VktLib g_lib;
// Decides whether missing function names are worth a note at the end of the report. Without a
// loaded library they would all be missing, and the header line already says so.
static bool g_libLoaded = false;

// The monotonic clock is used so that a change of the wall clock cannot bend a measurement. A
// double holds whole nanoseconds exactly up to 2^53, about 104 days of clock time, and callers use
// differences of two readings.
static double now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

// Nothing taken from amalloc is freed during the run. Planes and benchmark closures can therefore
// hold plain pointers into these blocks and copy them freely, with no owner to track.
static std::vector<void*> g_allocs;
static void* amalloc(size_t n) {
    // Rounds up to a multiple of 64, as aligned_alloc wants, and leaves at least 64 spare bytes
    // behind the requested ones for kernels that write whole vectors. For n = 100 this gives 227 &
    // ~63 = 192, for n = 64 it gives 128, and n = 0 still yields a 64-byte block.
    size_t m = (n + 127) & ~(size_t)63;
    void* p = aligned_alloc(64, m);
    if (!p) { fprintf(stderr, "peerbench: out of memory (%zu bytes)\n", n); exit(2); }
    memset(p, 0, m);  // touch every page before any timing
    g_allocs.push_back(p);
    return p;
}
// Returns zeroed, 64-byte aligned storage and runs no constructors, so it suits plain data types.
// The result must not be passed to free or delete while other closures still use it.
template <class T> static T* aalloc(size_t count) { return (T*)amalloc(count * sizeof(T)); }

// Crash and hang guard for calls into the library under test: a fault or a
// time-out inside a guarded segment marks that side as failed and the run
// goes on with the next kernel.
static sigjmp_buf g_jmp;
// Set while guarded() runs its function. The handler reads it to tell a failure that can be
// attributed to the library from one elsewhere in the program; volatile sig_atomic_t is the type
// that a handler may share with normal code.
static volatile sig_atomic_t g_armed = 0;
static volatile sig_atomic_t g_sig = 0;
// An armed failure is recorded and control jumps back into guarded(). The flag is cleared before
// the jump, so a second signal on the way out takes the unarmed path instead of jumping again.
static void on_signal(int sig) {
    if (g_armed) {
        g_armed = 0;
        g_sig = sig;
        siglongjmp(g_jmp, 1);
    }
    // Outside a guarded segment there is nowhere to return to, so the default action is restored
    // and the signal raised again. The process then ends with the real signal as its cause;
    // returning from the handler would just repeat a faulting instruction.
    signal(sig, SIG_DFL);
    raise(sig);
}
static void install_guards() {
    // The handler gets its own 64 KiB stack because a fault caused by stack overflow leaves no
    // room on the normal one. The vector is static since the kernel keeps using this memory after
    // the function returns.
    static std::vector<char> altstack(1 << 16);
    stack_t ss;
    ss.ss_sp = altstack.data();
    ss.ss_size = altstack.size();
    ss.ss_flags = 0;
    sigaltstack(&ss, nullptr);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    // SA_ONSTACK selects the alternate stack. SA_NODEFER leaves the signal unblocked inside the
    // handler, so that raise() in the unarmed path acts at once.
    sa.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGALRM}) sigaction(s, &sa, nullptr);
}
// Runs f; returns 0, or the signal that ended it.
static int guarded(const std::function<void()>& f) {
    // The first call returns 0 and falls through to run f. After siglongjmp the same call returns
    // 1, and the saved signal number is handed back. The second argument makes the signal mask
    // part of the saved state. What f was doing is abandoned half way, so a caller should drop
    // that side and not go on using its results.
    if (sigsetjmp(g_jmp, 1) != 0) {
        alarm(0);
        return g_sig;
    }
    g_armed = 1;
    alarm(g_opt.timeout);
    f();
    // The alarm is cancelled before the flag is cleared. In the opposite order a late SIGALRM
    // could arrive while unarmed, and the handler would then end the whole program.
    alarm(0);
    g_armed = 0;
    return 0;
}
static std::string sig_text(int s) {
    switch (s) {
    case SIGSEGV: return "crash SIGSEGV";
    case SIGBUS: return "crash SIGBUS";
    case SIGFPE: return "crash SIGFPE";
    case SIGILL: return "crash SIGILL";
    case SIGALRM: return "timeout";
    }
    return "signal " + std::to_string(s);
}

// Pairs the spelling of a library function with its loaded address, so that the name printed for a
// missing function cannot drift from the pointer that was tested.
#define FN(name) std::make_pair(#name, (const void*)(g_lib.name))
// Collects the names whose pointer is null, separated by commas. An empty result means the full
// set is present, and the add_ functions create the library closure under that condition alone, so
// a closure never calls through a null pointer.
static std::string missing_of(std::initializer_list<std::pair<const char*, const void*>> fns) {
    std::string s;
    for (auto& f : fns)
        if (!f.second) {
            if (!s.empty()) s += ",";
            s += f.first;
        }
    return s;
}

// ---------------------------------------------------------------------------
// Peer kernels, chosen by instruction set

struct PeerFns {
    // Text for the report header; it has no influence on which kernels run.
    const char* isa;
    void (*rgb_ycc)(JDIMENSION, JSAMPARRAY, JSAMPIMAGE, JDIMENSION, int);
    void (*ycc_rgb)(JDIMENSION, JSAMPIMAGE, JDIMENSION, JSAMPARRAY, int);
    void (*h2v1_down)(JDIMENSION, int, JDIMENSION, JDIMENSION, JSAMPARRAY, JSAMPARRAY);
    void (*h2v2_down)(JDIMENSION, int, JDIMENSION, JDIMENSION, JSAMPARRAY, JSAMPARRAY);
    // The last parameter is a pointer to the row array, not the array itself, which is why the
    // caller keeps the array in a local variable and passes its address.
    void (*h2v1_up)(int, JDIMENSION, JSAMPARRAY, JSAMPARRAY*);
    void (*h2v2_up)(int, JDIMENSION, JSAMPARRAY, JSAMPARRAY*);
    void (*convsamp)(JSAMPARRAY, JDIMENSION, pb_dctelem*);
    void (*fdct)(pb_dctelem*);
    void (*quantize)(JCOEFPTR, pb_dctelem*, pb_dctelem*);
    void (*idct)(void*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
};
// The initialisers are positional and must follow the field order of PeerFns. Several neighbours
// share one signature, such as the two downsamplers and the two upsamplers, so a swapped pair
// would compile without complaint and time the wrong kernel.
static const PeerFns kPeerAvx2 = {"AVX2",
    jsimd_rgb_ycc_convert_avx2, jsimd_ycc_rgb_convert_avx2,
    jsimd_h2v1_downsample_avx2, jsimd_h2v2_downsample_avx2,
    jsimd_h2v1_fancy_upsample_avx2, jsimd_h2v2_fancy_upsample_avx2,
    jsimd_convsamp_avx2, jsimd_fdct_islow_avx2, jsimd_quantize_avx2,
    jsimd_idct_islow_avx2};
static const PeerFns kPeerSse2 = {"SSE2",
    jsimd_rgb_ycc_convert_sse2, jsimd_ycc_rgb_convert_sse2,
    jsimd_h2v1_downsample_sse2, jsimd_h2v2_downsample_sse2,
    jsimd_h2v1_fancy_upsample_sse2, jsimd_h2v2_fancy_upsample_sse2,
    jsimd_convsamp_sse2, jsimd_fdct_islow_sse2, jsimd_quantize_sse2,
    jsimd_idct_islow_sse2};
// main replaces this after looking at the CPU and --isa, before setup_data() makes the first peer
// call. The benchmark closures read the global when they run, so they follow that choice.
static PeerFns g_peer = kPeerAvx2;

// ---------------------------------------------------------------------------
// JPEG constants written from ITU-T T.81

static const int kZZ[64] = {  // zigzag position -> natural index (Figure A.6)
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ---------------------------------------------------------------------------
// Planes of 8-bit samples with a border, and row-pointer arrays for the peer

struct Plane {
    uint8_t* p = nullptr;  // sample (0,0); 64-byte aligned
    // The step is in bytes and a multiple of 64; the width is in pixels, so a row holds w * bpp
    // sample bytes.
    int w = 0, h = 0, bpp = 1, step = 0;
    // Copying a Plane copies these pointers and p but not the samples, so a copy is a second view
    // of the same memory. crop() is the way to get separate samples.
    std::vector<JSAMPROW> rows;  // h + 2 entries: row -1 .. row h
    uint8_t* row(int r) const { return p + (ptrdiff_t)r * step; }
    // Skips the entry for row -1, so index 0 is the first image row and the peer may also read
    // indices -1 and h. The pointer stays valid as long as this vector is neither resized nor
    // destroyed.
    JSAMPARRAY rp() { return rows.data() + 1; }
};
// Allocates a zeroed plane with one border row above and below and padding on both sides. The
// border holds zeros until fill_border() is called, which matters for kernels that read
// neighbouring samples.
static Plane mkplane(int w, int h, int bpp = 1) {
    Plane P;
    P.w = w;
    P.h = h;
    P.bpp = bpp;
    const int left = 64, right = 192;  // SIMD kernels may run past the width
    // For a 1920-sample plane this is (1920 + 64 + 192 + 63) & ~63 = 2176 bytes. Since the step
    // and the left margin are both multiples of 64, the first sample of every row keeps the
    // 64-byte alignment of the block.
    P.step = (w * bpp + left + right + 63) & ~63;
    uint8_t* mem = aalloc<uint8_t>((size_t)P.step * (h + 2));
    P.p = mem + P.step + left;
    P.rows.resize(h + 2);
    for (int r = -1; r <= h; r++) P.rows[r + 1] = P.row(r);
    return P;
}
// Copies the top left w x h pixels into new memory; the source must be at least that large. The
// border is not copied, so fill_border() has to follow where a filter needs it.
static Plane crop(const Plane& S, int w, int h) {
    Plane P = mkplane(w, h, S.bpp);
    for (int r = 0; r < h; r++) memcpy(P.row(r), S.row(r), (size_t)w * S.bpp);
    return P;
}
// Replicates the edge samples into the one-sample border (1 byte per sample).
static void fill_border(Plane& P) {
    // The side columns come first, because the two row copies below take w + 2 bytes starting at
    // column -1. That way the corners receive their values from the side samples already written
    // here.
    for (int r = 0; r < P.h; r++) {
        P.row(r)[-1] = P.row(r)[0];
        P.row(r)[P.w] = P.row(r)[P.w - 1];
    }
    memcpy(P.row(-1) - 1, P.row(0) - 1, P.w + 2);
    memcpy(P.row(P.h) - 1, P.row(P.h - 1) - 1, P.w + 2);
}
// Compares the visible samples byte by byte, so one RGB pixel can count as up to three
// differences. The size is taken from A, and B has to cover it; borders and padding are ignored,
// since kernels may write there.
static int maxdiff(const Plane& A, const Plane& B, long* ndiff = nullptr) {
    int m = 0;
    long n = 0;
    for (int r = 0; r < A.h; r++) {
        const uint8_t* a = A.row(r);
        const uint8_t* b = B.row(r);
        for (int c = 0; c < A.w * A.bpp; c++) {
            int d = std::abs((int)a[c] - (int)b[c]);
            if (d) n++;
            m = std::max(m, d);
        }
    }
    if (ndiff) *ndiff = n;
    return m;
}
// Check texts: a leading '!' marks outputs too far from the peer's (or from
// the file) for the timing to mean equal work; such ratios are flagged and
// left out of the geometric mean.
static std::string diff_text(int m, long n, long total, int tol) {
    // The mark appears when the largest difference is above tol. With m = 3, tol = 2, n = 50 and
    // total = 1000 the text is "!|d|<=3 5.0%"; with tol = 3 the same figures come without the
    // mark.
    char b[64];
    if (m == 0) return "identical";
    snprintf(b, sizeof b, "%s|d|<=%d %.1f%%", m > tol ? "!" : "", m, 100.0 * (double)n / (double)total);
    return b;
}

// ---------------------------------------------------------------------------
// Synthetic photo-like test image: 1/f value noise for luminance and chroma,
// textured regions, objects with hard edges, and sensor noise.

struct Rng {
    uint64_t s;
    // An xorshift state of zero would stay zero for ever, hence the added 1: seed 0 starts from
    // state 1. Equal seeds give equal sequences, so the test images are the same on each run.
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)(s >> 32);
    }
    // The largest value is (2^32 - 1) / 2^32, so the result lies in [0, 1) and scaling it by W or
    // H stays below the image size before rounding to float.
    double uni() { return next() * (1.0 / 4294967296.0); }
};
// Adds one octave of noise to f instead of overwriting it, so a caller builds a spectrum by
// calling it with several cell sizes. Random lattice values in [-1, 1) are blended between the
// four surrounding points and scaled by amp.
static void add_noise(std::vector<float>& f, int W, int H, int cell, float amp, Rng& rng) {
    // Each sample reads lattice points i and i + 1, so the lattice has to reach past the image
    // edge. With W = 1920 and cell = 512 the largest index is 1919 / 512 = 3, points 3 and 4 are
    // read, and gw is 6.
    int gw = W / cell + 3, gh = H / cell + 3;
    std::vector<float> g((size_t)gw * gh);
    for (auto& v : g) v = (float)(rng.uni() * 2 - 1);
    std::vector<float> tx(W);
    std::vector<int> ix(W);
    for (int x = 0; x < W; x++) {
        float fx = (float)x / cell;
        ix[x] = (int)fx;
        float t = fx - ix[x];
        // The smoothstep curve has zero slope at both ends, which keeps the lattice lines from
        // showing as creases. For t = 0.25 the weight is 0.0625 * 2.5 = 0.15625. Weights and
        // indices are worked out once per column because they are the same in each row.
        tx[x] = t * t * (3 - 2 * t);
    }
    for (int y = 0; y < H; y++) {
        float fy = (float)y / cell;
        int iy = (int)fy;
        float ty = fy - iy;
        ty = ty * ty * (3 - 2 * ty);
        const float* g0 = &g[(size_t)iy * gw];
        const float* g1 = g0 + gw;
        float* o = &f[(size_t)y * W];
        for (int x = 0; x < W; x++) {
            int i = ix[x];
            float a = g0[i] + (g0[i + 1] - g0[i]) * tx[x];
            float b = g1[i] + (g1[i + 1] - g1[i]) * tx[x];
            o[x] += amp * (a + (b - a) * ty);
        }
    }
}
// Fills a three-byte-per-pixel plane. All random draws come from one generator, so the order of
// the steps is part of the result: an extra draw or a moved loop changes the picture and with it
// the bit rates and timings reported.
static void gen_image(Plane& P, uint64_t seed) {
    const int W = P.w, H = P.h;
    const size_t N = (size_t)W * H;
    Rng rng(seed);
    // Lc: coarse luminance, Lf: fine luminance detail, U/V: chroma, M: where
    // the texture T is, S: where the scene is smooth (sky, walls)
    std::vector<float> Lc(N, 0.f), Lm(N, 0.f), Lf(N, 0.f), U(N, 0.f), V(N, 0.f), M(N, 0.f), T(N, 0.f), S(N, 0.f);
    // Cells 512 and 256 go to Lc, 128 to 32 to Lm and 16 to 2 to Lf, so that the mixing loop can
    // damp the finer bands separately. The amplitude falls from 75 at cell 512 to about 36 at 64
    // and about 11 at 2.
    for (int cell = 512; cell >= 2; cell /= 2)
        add_noise(cell >= 256 ? Lc : cell >= 32 ? Lm : Lf, W, H, cell, 75.f * std::pow(cell / 512.f, 0.35f), rng);
    // Chroma stops at cell 32, so it holds no fine detail of its own. The steeper exponent takes
    // its amplitude from 30 down to about 5.7 over these five octaves.
    for (int cell = 512; cell >= 32; cell /= 2) {
        add_noise(U, W, H, cell, 30.f * std::pow(cell / 512.f, 0.6f), rng);
        add_noise(V, W, H, cell, 30.f * std::pow(cell / 512.f, 0.6f), rng);
    }
    add_noise(M, W, H, 256, 1.f, rng);
    add_noise(M, W, H, 64, 0.4f, rng);
    add_noise(S, W, H, 512, 1.f, rng);
    add_noise(S, W, H, 128, 0.3f, rng);
    // The three octaves share one amplitude rather than falling off, which puts strong energy at
    // the highest frequencies. The mask M later decides where this reaches the picture.
    for (int cell = 8; cell >= 2; cell /= 2) add_noise(T, W, H, cell, 90.f, rng);
    // objects: flat-ish coloured shapes with hard edges and shading
    struct Shape { float cx, cy, rx, ry, y, u, v, a; bool rect; };
    std::vector<Shape> shapes;
    // The shapes are kept in creation order and blended in that order for each pixel, so later
    // ones cover earlier ones. For a 1920 x 1088 image the half width runs from 10 to about 147
    // pixels and the half height from 10 to about 119.
    for (int i = 0; i < 45; i++) {
        Shape s;
        s.cx = (float)(rng.uni() * W);
        s.cy = (float)(rng.uni() * H);
        s.rx = (float)(10 + rng.uni() * W / 14);
        s.ry = (float)(10 + rng.uni() * H / 10);
        s.y = (float)(30 + rng.uni() * 200);
        s.u = (float)(rng.uni() * 80 - 40);
        s.v = (float)(rng.uni() * 80 - 40);
        s.a = (float)(0.55 + rng.uni() * 0.45);
        s.rect = rng.next() & 1;
        shapes.push_back(s);
    }
    for (int y = 0; y < H; y++) {
        uint8_t* o = P.row(y);
        for (int x = 0; x < W; x++) {
            size_t i = (size_t)y * W + x;
            // Ramps from 0 at S = -0.6 to 1 at S = -0.35; S = -0.5 gives 0.4. The ramp avoids a
            // visible edge between smooth and detailed areas.
            float sm = std::min(1.f, std::max(0.f, (S[i] - (-0.6f)) * 4.f));  // 1 = smooth
            // In a fully smooth area half of the coarse luminance remains but just 3 percent of
            // the finer bands, which yields blocks with few non-zero coefficients next to busy
            // ones.
            float l = 128 + (1 - 0.5f * sm) * Lc[i] + (1 - 0.97f * sm) * (Lm[i] + Lf[i]);
            // Texture starts at M = 0.15 and is at full strength from about 0.48; M = 0.35 gives
            // 0.6. The factor (1 - sm) keeps it out of the smooth areas.
            float m = M[i] > 0.15f ? std::min(1.f, (M[i] - 0.15f) * 3.f) * (1 - sm) : 0.f;
            float u = U[i], v = V[i];
            for (const Shape& s : shapes) {
                float dx = (x - s.cx) / s.rx, dy = (y - s.cy) / s.ry;
                bool in = s.rect ? (std::fabs(dx) < 1 && std::fabs(dy) < 1) : (dx * dx + dy * dy < 1);
                if (in) {
                    // Inside a shape dy lies between -1 and 1, so the brightness factor goes from
                    // 1.25 at the top to 0.75 at the bottom.
                    float shade = 1.f - 0.25f * dy;
                    l = l * (1 - s.a) + s.a * (s.y * shade + 0.3f * (Lc[i] + Lm[i] + Lf[i]));
                    u = u * (1 - s.a) + s.a * s.u;
                    v = v * (1 - s.a) + s.a * s.v;
                }
            }
            l += m * T[i];  // texture on objects and background alike
            // The sum of two uniform draws minus 1 has a triangular distribution, here scaled to
            // the range -2 to 2. The same value is added to the three channels, so the noise
            // affects luminance and leaves chroma alone.
            float nr = (float)(rng.uni() + rng.uni() - 1) * 2.0f;
            float r = l + 1.402f * v + nr;
            float g = l - 0.344f * u - 0.714f * v + nr;
            float b = l + 1.772f * u + nr;
            // Clamping happens before the cast because a value outside 0..255 would otherwise wrap
            // around in uint8_t and leave isolated wrong pixels.
            o[3 * x + 0] = (uint8_t)std::lround(std::min(255.f, std::max(0.f, r)));
            o[3 * x + 1] = (uint8_t)std::lround(std::min(255.f, std::max(0.f, g)));
            o[3 * x + 2] = (uint8_t)std::lround(std::min(255.f, std::max(0.f, b)));
        }
    }
}

// ---------------------------------------------------------------------------
// JPEG files made and read with libjpeg's public API; markers parsed here.

static void jerr_exit(j_common_ptr c) {
    char msg[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, msg);
    fprintf(stderr, "peerbench: libjpeg error: %s\n", msg);
    // libjpeg requires that error_exit does not return to it. Errors here concern files the
    // program made itself, so the run ends with status 3 instead of being marked as a failed
    // benchmark.
    exit(3);
}

// Compresses an RGB plane in memory and returns the file. The kernels for coefficients and Huffman
// coding take their input from these files, so the settings below decide what parse_jpeg() and the
// encoder check may expect.
static std::vector<uint8_t> make_jpeg(const Plane& rgb, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    e.error_exit = jerr_exit;
    jpeg_create_compress(&c);
    // A null buffer tells jpeg_mem_dest to allocate and grow the output with malloc. The bytes are
    // copied into the vector after jpeg_finish_compress has set the final size, and the buffer is
    // then released with free.
    unsigned char* out = nullptr;
    unsigned long outsize = 0;
    jpeg_mem_dest(&c, &out, &outsize);
    c.image_width = rgb.w;
    c.image_height = rgb.h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);  // YCbCr 4:2:0, standard Huffman tables, baseline
    // TRUE limits the quantizer steps to the baseline range of 1 to 255, so the tables are written
    // with 8-bit entries. parse_jpeg() relies on that when it steps through DQT in units of 65
    // bytes.
    jpeg_set_quality(&c, quality, TRUE);
    c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = rgb.row((int)c.next_scanline);
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> v(out, out + outsize);
    free(out);
    jpeg_destroy_compress(&c);
    return v;
}

struct JpegInfo {
    int W = 0, H = 0, nc = 0;
    // These arrays have no initial values; they are filled from the frame and scan headers and may
    // be read when ok is true.
    int hs[4], vs[4], tq[4], td[4], ta[4];
    uint8_t qt[4][64];                 // zigzag order, as in DQT
    uint8_t bits[2][4][16];            // [class 0 DC / 1 AC][id]
    uint8_t vals[2][4][256];
    size_t ecs = 0, ecsEnd = 0;        // entropy-coded segment, ecsEnd = its marker
    bool ok = false;
};
// Walks the marker segments up to the first scan and records tables, layout and the position of
// the coded data. It returns early with ok false when the file is not of the expected form. It is
// written for the output of make_jpeg(), not as a general reader.
static JpegInfo parse_jpeg(const std::vector<uint8_t>& f) {
    JpegInfo J;
    memset(J.qt, 0, sizeof J.qt);
    memset(J.bits, 0, sizeof J.bits);
    memset(J.vals, 0, sizeof J.vals);
    size_t i = 2, n = f.size();
    if (n < 4 || f[0] != 0xFF || f[1] != 0xD8) return J;
    while (i + 4 <= n) {
        if (f[i] != 0xFF) return J;
        int m = f[i + 1];
        // Extra 0xFF bytes are allowed as fill before a marker, so the position moves on by one
        // and the next byte is tried as the marker code.
        if (m == 0xFF) { i++; continue; }
        // The stored length counts its own two bytes but not the marker, so the payload has len -
        // 2 bytes and the next segment starts at i + 2 + len.
        size_t len = (size_t)f[i + 2] << 8 | f[i + 3];
        const uint8_t* s = &f[i + 4];
        if (m == 0xDB) {
            // One segment may hold several tables, each a byte with the table number followed by
            // 64 entries, which explains the step of 65.
            for (size_t k = 0; k + 65 <= len - 2; k += 65) memcpy(J.qt[s[k] & 3], s + k + 1, 64);
        } else if (m == 0xC0) {
            // The payload starts with the sample precision in s[0], then height, width and
            // component count. Three bytes per component follow from s[6]: identifier, sampling
            // factors (horizontal in the high half) and table number.
            J.H = s[1] << 8 | s[2];
            J.W = s[3] << 8 | s[4];
            J.nc = s[5];
            for (int c = 0; c < J.nc && c < 4; c++) {
                J.hs[c] = s[7 + 3 * c] >> 4;
                J.vs[c] = s[7 + 3 * c] & 15;
                J.tq[c] = s[8 + 3 * c];
            }
        } else if (m == 0xC4) {
            size_t k = 0;
            // One segment may define several tables. Each has a class and id byte, 16 counts and
            // then as many symbols as the counts add up to, so a table with 12 symbols takes 17 +
            // 12 = 29 bytes.
            while (k + 17 <= len - 2) {
                int tc = s[k] >> 4, th = s[k] & 3;
                int tot = 0;
                for (int l = 0; l < 16; l++) tot += J.bits[tc][th][l] = s[k + 1 + l];
                memcpy(J.vals[tc][th], s + k + 17, tot);
                k += 17 + tot;
            }
        } else if (m == 0xDA) {
            int ns = s[0];
            for (int c = 0; c < ns && c < 4; c++) {
                J.td[c] = s[2 + 2 * c] >> 4;
                J.ta[c] = s[2 + 2 * c] & 15;
            }
            // The coded data begin right after the scan header. The search then passes over
            // stuffed FF 00 pairs and restart markers FF D0 to FF D7, as both belong to the scan,
            // and stops at the first other marker.
            J.ecs = i + 2 + len;
            size_t k = J.ecs;
            while (k + 1 < n && !(f[k] == 0xFF && f[k + 1] != 0 && (f[k + 1] < 0xD0 || f[k + 1] > 0xD7))) k++;
            J.ecsEnd = k;
            // Accepts exactly what the later code assumes: three components, 4:2:0, one scan
            // closed by EOI and both sides multiples of 16. The last rule means there are no
            // padding blocks, so the luminance grid is exactly twice the chroma grid each way.
            // This is also the reason for a height of 1088.
            J.ok = J.nc == 3 && J.hs[0] == 2 && J.vs[0] == 2 && J.hs[1] == 1 && J.vs[1] == 1 &&
                   J.W % 16 == 0 && J.H % 16 == 0 && k + 1 < n && f[k + 1] == 0xD9;
            return J;
        }
        i += 2 + len;
    }
    return J;
}

// Quantized coefficients of a 4:2:0 file, per component in raster block order
// and all together in MCU order (Y0 Y1 Y2 Y3 Cb Cr per MCU).
struct Coefs {
    int bw[3], bh[3];
    std::vector<int16_t> comp[3];
    int16_t* mcu = nullptr;  // 64-byte aligned, nblocks * 64
    // Component number of each block in mcu. The Huffman loops use it to choose the tables and the
    // DC predictor without repeating the MCU arithmetic inside the timed code.
    std::vector<int> mcuComp;
    long nblocks = 0;
};
static Coefs read_coefs(const std::vector<uint8_t>& f) {
    Coefs C;
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    e.error_exit = jerr_exit;
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, f.data(), f.size());
    jpeg_read_header(&d, TRUE);
    // libjpeg decodes the entropy-coded data and stops before dequantization. The returned arrays
    // belong to the decompressor, so they have to be copied before jpeg_finish_decompress releases
    // them.
    jvirt_barray_ptr* arr = jpeg_read_coefficients(&d);
    for (int ci = 0; ci < 3; ci++) {
        jpeg_component_info* cp = &d.comp_info[ci];
        C.bw[ci] = (int)cp->width_in_blocks;
        C.bh[ci] = (int)cp->height_in_blocks;
        C.comp[ci].resize((size_t)C.bw[ci] * C.bh[ci] * 64);
        for (int by = 0; by < C.bh[ci]; by++) {
            // The virtual array is accessed one block row at a time, read-only (FALSE). Blocks
            // within a row are contiguous, so a single memcpy takes the whole row; coefficients
            // are in natural order, not zigzag.
            JBLOCKARRAY row = (*d.mem->access_virt_barray)((j_common_ptr)&d, arr[ci], by, 1, FALSE);
            memcpy(&C.comp[ci][(size_t)by * C.bw[ci] * 64], row[0], (size_t)C.bw[ci] * 64 * sizeof(JCOEF));
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    int mw = C.bw[1], mh = C.bh[1];
    // Chroma has one block per MCU, so its grid is the MCU grid. For 1920 x 1088 that is 120 * 68
    // = 8160 MCUs of 6 blocks, 48960 blocks in total.
    C.nblocks = (long)mw * mh * 6;
    C.mcu = aalloc<int16_t>((size_t)C.nblocks * 64);
    C.mcuComp.resize(C.nblocks);
    long b = 0;
    for (int my = 0; my < mh; my++)
        for (int mx = 0; mx < mw; mx++) {
            for (int k = 0; k < 4; k++) {
                // The low bit of k selects the column and the high bit the row inside the 2 x 2
                // group. For my = 1, mx = 2, k = 3 this gives block row 3, block column 5. The 128
                // bytes copied are 64 coefficients of two bytes.
                int by = 2 * my + (k >> 1), bx = 2 * mx + (k & 1);
                memcpy(C.mcu + b * 64, &C.comp[0][((size_t)by * C.bw[0] + bx) * 64], 128);
                C.mcuComp[b++] = 0;
            }
            for (int ci = 1; ci < 3; ci++) {
                memcpy(C.mcu + b * 64, &C.comp[ci][((size_t)my * mw + mx) * 64], 128);
                C.mcuComp[b++] = ci;
            }
        }
    return C;
}

// Canonical Huffman codes (T.81 Annex C) in the peer's encoder table layout.
static void make_peer_ctbl(const uint8_t bits[16], const uint8_t* vals, pb_c_derived_tbl* t) {
    // Clearing the table leaves length 0 for symbols that have no code, which keeps them apart
    // from the coded ones.
    memset(t, 0, sizeof *t);
    // Codes of one length are consecutive, and going to the next length appends a zero bit. With
    // two codes of length 2 and one of length 3 the result is 00, 01 and then 2 << 1 = 100 in
    // binary.
    unsigned code = 0;
    int k = 0;
    for (int len = 1; len <= 16; len++) {
        for (int i = 0; i < bits[len - 1]; i++, k++) {
            t->ehufco[vals[k]] = code++;
            t->ehufsi[vals[k]] = (char)len;
        }
        code <<= 1;
    }
}
// Pads the peer encoder's pending bits with 1s to a byte boundary and writes
// them with byte stuffing (what a flush at the end of a scan does).
static uint8_t* peer_flush(pb_working_state* s, uint8_t* out) {
    // free_bits counts the unused places of a 64-bit buffer, and the pending bits sit at its low
    // end. With free_bits = 51 there are 13 pending bits: one full byte is written by the loop and
    // 5 bits are left for the padding step.
    int nbits = 64 - s->cur.free_bits;
    uint64_t v = s->cur.put_buffer;
    while (nbits >= 8) {
        nbits -= 8;
        uint8_t b = (uint8_t)(v >> nbits);
        *out++ = b;
        // A zero has to follow every 0xFF data byte, or a decoder would take it for the start of a
        // marker. The padded last byte can become 0xFF as well, so it gets the same treatment.
        if (b == 0xFF) *out++ = 0;
    }
    if (nbits > 0) {
        // Moves the remaining bits to the top of the byte and fills the rest with ones: the five
        // bits 10110 become 10110111. The cast drops higher bits of v that were written before.
        uint8_t b = (uint8_t)((v << (8 - nbits)) | ((1u << (8 - nbits)) - 1));
        *out++ = b;
        if (b == 0xFF) *out++ = 0;
    }
    s->cur.put_buffer = 0;
    s->cur.free_bits = 64;
    return out;
}
// The peer's 4 x 64 quantization divisor table for divisors 8*Q (the data
// convention of jsimd_quantize_*: reciprocal, correction, scale, shift).
static void peer_divisors(const uint16_t qnat[64], pb_dctelem* tbl) {
    // Builds a fixed-point reciprocal for each divisor, so the kernel can multiply instead of
    // divide. Entries of qnat must not be zero, as __builtin_clz(0) is undefined and the divisions
    // below would fail; add_dct() replaces zeros by 1 beforehand.
    for (int i = 0; i < 64; i++) {
        uint32_t d = 8u * qnat[i];
        // For a step of 7 the divisor is 56, b = 5 and r = 21. Then 2^21 / 56 gives 37449 with
        // remainder 8. As 8 is not above 28, the reciprocal is kept, the correction rises from 28
        // to 29, and scale and shift become 2048 and 5.
        int b = 31 - __builtin_clz(d);  // index of the highest set bit
        int r = 16 + b;
        uint32_t fq = (1u << r) / d, fr = (1u << r) % d, c = d / 2;
        // A power of two divides evenly and gives fq = 65536, one bit too many for a 16-bit entry.
        // Halving it and lowering r keeps the quotient: step 16 has d = 128 and ends with fq =
        // 32768, r = 22, scale 1024 and shift 6.
        if (fr == 0) {
            fq >>= 1;
            r--;
        } else if (fr <= d / 2) {
            c++;
        } else {
            // A remainder above half rounds the reciprocal up and leaves the correction at d / 2.
            // Step 10 has d = 80, and 2^22 / 80 = 52428 with remainder 64, so 52429 is stored.
            fq++;
        }
        tbl[i] = (pb_dctelem)fq;
        tbl[64 + i] = (pb_dctelem)c;
        tbl[128 + i] = (pb_dctelem)(1 << (32 - r));
        tbl[192 + i] = (pb_dctelem)(r - 16);
    }
}

// ---------------------------------------------------------------------------
// The harness

struct Bench {
    std::string section;  // "kernel", "image", "wavelet"
    std::string name, size, unit;
    // Measured times are divided by this, so it has to match the work of one call of lib or peer.
    // A wrong value would shift both sides alike and leave the ratio looking normal.
    double units = 1;        // units per pass
    double memBytes = 0;     // equivalent memcpy bytes per pass (0: none)
    bool geo = true;         // counts in the geometric mean
    // Returns the library status; a negative value in the first pass marks the side as failed.
    // Being empty means the side cannot run, and libAbsent then says why.
    std::function<int()> lib;  // null: absent
    // Either a comma-separated list of missing functions or "-", which means the library has no
    // counterpart for this row and nothing should be reported as missing.
    std::string libAbsent;
    std::function<void()> peer;  // null: absent
    // Returns the text for the check column. A leading '!' takes the ratio out of the geometric
    // mean, so a check that tolerates too much or too little changes the summary figure.
    std::function<std::string()> check;  // run once after both sides' first pass
    std::string id;  // set on the large variants that enter the kernel sums
    // Converts a time per unit into a time per image pixel for the kernel sums. A block of 64
    // samples with 1.5 samples per pixel in 4:2:0 gives 1.5 / 64, about 0.0234 blocks per pixel.
    double perPixel = 0;  // units of this bench per image pixel in a 4:2:0 codec
};
// Outcome of one side. While ok is false, status holds the text shown in place of a time; while it
// is true, the median and quartiles are in ns per unit.
struct SideRes {
    bool ok = false;
    std::string status;
    double med = 0, q1 = 0, q3 = 0;
    long iters = 0;
};
struct Row {
    Bench b;
    SideRes lib, peer, mem;
    std::string check;
};

static std::vector<uint8_t*> g_memSrc, g_memDst;
static size_t g_memSize = 0;
// Has to be called before the first benchmark with a non-zero memBytes, because run_bench() uses
// element 0 of both vectors without a test and limits its copy to the size stored here.
static void memcpy_setup(size_t bytes) {
    g_memSize = bytes;
    g_memSrc.push_back(aalloc<uint8_t>(bytes));
    g_memDst.push_back(aalloc<uint8_t>(bytes));
    memset(g_memSrc.back(), 0x5A, bytes);
}

// Sorts its own copy, so the caller's samples keep their time order. It interpolates between
// neighbours: for 1, 2, 3, 4 and q = 0.5 the position is 1.5 and the result 2.5. The input must
// not be empty.
static double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    double pos = q * (double)(v.size() - 1);
    size_t i = (size_t)pos;
    double f = pos - (double)i;
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

// Works in four stages: a first pass per side that warms up and finds failures, the output check,
// a calibration of the iteration count and the timed repetitions. Library calls run under
// guarded() throughout; peer and memcpy run directly, so a fault there ends the program.
static Row run_bench(Bench& b) {
    Row R;
    R.b = b;
    // One entry per side that passed its first run. res points into the local Row, so results land
    // there directly, and s collects one time per repetition.
    struct Part {
        SideRes* res;
        std::function<int()> fn;
        bool isLib;
        std::vector<double> s;
    };
    std::vector<Part> parts;
    // library side
    if (!b.lib) {
        R.lib.status = b.libAbsent == "-" ? "-" : "missing";
        if (!b.libAbsent.empty() && b.libAbsent != "-") R.lib.status += " " + b.libAbsent;
    } else {
        int st = 0;
        // This pass also fills the output buffers that the check reads. A crash or time-out is
        // reported by signal name and a negative status as an error number; in both cases the side
        // never enters parts and is not timed.
        int sig = guarded([&] { st = b.lib(); });
        if (sig) {
            R.lib.status = sig_text(sig);
        } else if (st < 0) {
            R.lib.status = "err " + std::to_string(st);
        } else {
            R.lib.ok = true;
            parts.push_back({&R.lib, b.lib, true, {}});
        }
    }
    if (b.peer) {
        b.peer();
        R.peer.ok = true;
        auto f = b.peer;
        parts.push_back({&R.peer, [f] { f(); return 0; }, false, {}});
    } else {
        R.peer.status = "-";
    }
    if (b.memBytes > 0) {
        size_t bytes = (size_t)b.memBytes;
        // Keeps the copy within the buffers. If this limit ever applied, the memcpy column would
        // show a smaller copy divided by the full number of units and so look too fast.
        if (bytes > g_memSize) bytes = g_memSize;
        auto f = [bytes] {
            memcpy(g_memDst[0], g_memSrc[0], bytes);
            return 0;
        };
        f();
        R.mem.ok = true;
        parts.push_back({&R.mem, f, false, {}});
    }
    // Runs before timing, while the buffers hold the result of the first pass. With a peer both
    // sides must have succeeded; the wavelet rows have no peer and check the library against its
    // own input, which the second branch allows.
    if (R.lib.ok && R.peer.ok && b.check) R.check = b.check();
    else if (R.lib.ok && !b.peer && b.check) R.check = b.check();
    // calibrate: iterations per measurement so that one lasts about ms
    double target = g_opt.ms * 1e6;
    // Each side is run for about a quarter of the target time to estimate the cost of one call. A
    // side that fails here is marked and skipped in the timed loop, while the others go on.
    for (auto& p : parts) {
        long it = 0;
        double t0 = now_ns(), t1 = t0;
        int sig = 0;
        if (p.isLib) {
            sig = guarded([&] {
                do { p.fn(); it++; t1 = now_ns(); } while (t1 - t0 < target * 0.25 && it < 1000000);
            });
        } else {
            do { p.fn(); it++; t1 = now_ns(); } while (t1 - t0 < target * 0.25 && it < 1000000);
        }
        if (sig) {
            p.res->ok = false;
            p.res->status = sig_text(sig);
            continue;
        }
        double per = (t1 - t0) / (double)it;
        // With a target of 8 ms, a call of 3 ms gives round(2.67) = 3 iterations. A call of 20 ms
        // rounds to 0 and is raised to 1, so slow kernels still run once per repetition.
        p.res->iters = std::max(1L, (long)std::llround(target / per));
    }
    for (int r = 0; r < g_opt.reps; r++) {
        for (size_t k = 0; k < parts.size(); k++) {
            // Odd repetitions go through the sides backwards. A steady drift in clock speed or
            // temperature then falls on each side about equally, instead of favouring whichever
            // comes first.
            Part& p = parts[(r & 1) ? parts.size() - 1 - k : k];
            if (!p.res->ok) continue;
            long n = p.res->iters;
            double t0 = 0, t1 = 0;
            if (p.isLib) {
                // Both clock readings lie inside the guarded function, so the cost of sigsetjmp
                // and alarm is not counted. After a signal the repetition has no valid time, and
                // the side is dropped for the rest of the run.
                int sig = guarded([&] {
                    t0 = now_ns();
                    for (long i = 0; i < n; i++) p.fn();
                    t1 = now_ns();
                });
                if (sig) {
                    p.res->ok = false;
                    p.res->status = sig_text(sig);
                    continue;
                }
            } else {
                t0 = now_ns();
                for (long i = 0; i < n; i++) p.fn();
                t1 = now_ns();
            }
            p.s.push_back((t1 - t0) / (double)n / b.units);
        }
    }
    for (auto& p : parts) {
        // A side that failed part way keeps its status text and gets no figures, even if earlier
        // repetitions had succeeded.
        if (!p.res->ok || p.s.empty()) continue;
        p.res->med = quantile(p.s, 0.5);
        p.res->q1 = quantile(p.s, 0.25);
        p.res->q3 = quantile(p.s, 0.75);
    }
    return R;
}

// Fewer decimals are shown for larger values, so a result from 1 up keeps at least four digits and
// the columns stay narrow. For a failed side the status text takes the place of the number.
static std::string fmt_ns(const SideRes& s) {
    if (!s.ok) return s.status;
    char b[32];
    if (s.med >= 1000) snprintf(b, sizeof b, "%.0f", s.med);
    else if (s.med >= 100) snprintf(b, sizeof b, "%.1f", s.med);
    else if (s.med >= 10) snprintf(b, sizeof b, "%.2f", s.med);
    else snprintf(b, sizeof b, "%.3f", s.med);
    return b;
}
// Spread between the quartiles relative to the median, so single outliers hardly count. Quartiles
// 9.8 and 10.3 around a median of 10 give 5 percent; a failed side gives 0.
static double noise_pct(const SideRes& s) { return s.ok && s.med > 0 ? 100.0 * (s.q3 - s.q1) / s.med : 0; }

// ---------------------------------------------------------------------------
// Test data shared by the kernels

struct Data {
    int W = 1920, H = 1088;  // large: a few MB per pass, beyond L2
    int SW = 256, SH = 32;   // small: cache-resident
    Plane rgb;               // interleaved RGB
    Plane y, cb, cr;         // full-resolution YCbCr (peer's forward conversion)
    Plane cb21, cb22;        // Cb halved horizontally, and both ways (peer)
    std::vector<uint8_t> jpg[3];  // quality 75 and 95, and a flat grey image at 75
    JpegInfo info[3];
    Coefs coef[3];
    int quality[3] = {75, 95, 75};
};
// The benchmark closures refer to this object directly and to pointers into it, so it must stay
// unchanged once setup_data() has run.
static Data D;

// Prepares the shared input once, after main has chosen g_peer, since the planes are derived with
// the peer's own kernels. Both sides are then timed on the same derived planes.
static void setup_data() {
    D.rgb = mkplane(D.W, D.H, 3);
    gen_image(D.rgb, 20011);
    D.y = mkplane(D.W, D.H);
    D.cb = mkplane(D.W, D.H);
    D.cr = mkplane(D.W, D.H);
    JSAMPARRAY out[3] = {D.y.rp(), D.cb.rp(), D.cr.rp()};
    g_peer.rgb_ycc(D.W, D.rgb.rp(), out, 0, D.H);
    D.cb21 = mkplane(D.W / 2, D.H);
    // Passing the plane height as the row counts lets a single call process the whole plane rather
    // than one MCU row. The width argument counts output blocks: 1920 / 16 = 120 blocks of 8
    // samples.
    g_peer.h2v1_down(D.W, D.H, D.H, D.W / 16, D.cb.rp(), D.cb21.rp());
    // The triangle upsampling filters look at neighbouring samples, including those beside the
    // first and last ones. Replicated edges give them defined input there in place of zeros.
    fill_border(D.cb21);
    D.cb22 = mkplane(D.W / 2, D.H / 2);
    g_peer.h2v2_down(D.W, D.H, D.H / 2, D.W / 16, D.cb.rp(), D.cb22.rp());
    fill_border(D.cb22);
    // Equal values in the three channels leave no AC coefficients, so the coded blocks are as
    // short as they get. add_huffman() uses this file to show the cost that does not depend on
    // picture content.
    Plane grey = mkplane(D.W, D.H, 3);
    for (int r = 0; r < D.H; r++) memset(grey.row(r), 128, (size_t)D.W * 3);
    for (int q = 0; q < 3; q++) {
        D.jpg[q] = make_jpeg(q < 2 ? D.rgb : grey, D.quality[q]);
        D.info[q] = parse_jpeg(D.jpg[q]);
        if (!D.info[q].ok) {
            fprintf(stderr, "peerbench: could not parse the generated JPEG\n");
            exit(3);
        }
        D.coef[q] = read_coefs(D.jpg[q]);
    }
}

static std::string szs(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// ----- colour conversion ---------------------------------------------------

static void add_color(std::vector<Bench>& v, bool small) {
    // The large variant works on views of the shared planes, the small one on cropped copies that
    // fit in the cache. Only the large variants carry an id, so the kernel sums are built from
    // whole-image timings.
    int w = small ? D.SW : D.W, h = small ? D.SH : D.H;
    {
        auto src = std::make_shared<Plane>(small ? crop(D.rgb, w, h) : D.rgb);
        // Output planes are held by shared_ptr because the closures capture by value and Bench is
        // copied into the list and into Row. With shared ownership the check sees the buffers that
        // lib and peer wrote, whichever copy runs.
        auto lo = std::make_shared<std::vector<Plane>>();
        auto po = std::make_shared<std::vector<Plane>>();
        for (int i = 0; i < 3; i++) { lo->push_back(mkplane(w, h)); po->push_back(mkplane(w, h)); }
        Bench b;
        b.section = "kernel";
        b.name = "RGB->YCbCr C3P3R";
        b.size = szs(w, h);
        if (!small) { b.id = "enc.cc"; b.perPixel = 1; }
        b.unit = "px";
        b.units = (double)w * h;
        // Three bytes are read and three written per pixel, and half of that sum is 3. The same
        // figure holds for the conversion back to RGB.
        b.memBytes = 3.0 * w * h;
        b.libAbsent = missing_of({FN(vktiRGBToYCbCr_JPEG_8u_C3P3R)});
        if (b.libAbsent.empty()) {
            auto f = g_lib.vktiRGBToYCbCr_JPEG_8u_C3P3R;
            b.lib = [=] {
                // One step is passed for the three destination planes. This works because they
                // come from mkplane() with the same width and therefore have equal steps.
                uint8_t* d[3] = {(*lo)[0].p, (*lo)[1].p, (*lo)[2].p};
                return f(src->p, src->step, d, (*lo)[0].step, vktiExtent{w, h});
            };
        }
        b.peer = [=] {
            JSAMPARRAY o[3] = {(*po)[0].rp(), (*po)[1].rp(), (*po)[2].rp()};
            g_peer.rgb_ycc(w, src->rp(), o, 0, h);
        };
        b.check = [=] {
            int m = 0;
            long n = 0, t;
            for (int i = 0; i < 3; i++) { m = std::max(m, maxdiff((*lo)[i], (*po)[i], &t)); n += t; }
            // Differences are summed over the three planes, so the total is 3 * w * h samples. Up
            // to 2 levels of difference are accepted, which leaves room for another rounding in
            // the fixed-point arithmetic.
            return diff_text(m, n, 3L * w * h, 2);
        };
        v.push_back(b);
    }
    {
        auto s = std::make_shared<std::vector<Plane>>();
        s->push_back(small ? crop(D.y, w, h) : D.y);
        s->push_back(small ? crop(D.cb, w, h) : D.cb);
        s->push_back(small ? crop(D.cr, w, h) : D.cr);
        auto lo = std::make_shared<Plane>(mkplane(w, h, 3));
        auto po = std::make_shared<Plane>(mkplane(w, h, 3));
        Bench b;
        b.section = "kernel";
        b.name = "YCbCr->RGB P3C3R";
        b.size = szs(w, h);
        if (!small) { b.id = "dec.cc"; b.perPixel = 1; }
        b.unit = "px";
        b.units = (double)w * h;
        b.memBytes = 3.0 * w * h;
        b.libAbsent = missing_of({FN(vktiYCbCrToRGB_JPEG_8u_P3C3R)});
        if (b.libAbsent.empty()) {
            auto f = g_lib.vktiYCbCrToRGB_JPEG_8u_P3C3R;
            b.lib = [=] {
                const uint8_t* sp[3] = {(*s)[0].p, (*s)[1].p, (*s)[2].p};
                return f(sp, (*s)[0].step, lo->p, lo->step, vktiExtent{w, h});
            };
        }
        b.peer = [=] {
            JSAMPARRAY i3[3] = {(*s)[0].rp(), (*s)[1].rp(), (*s)[2].rp()};
            g_peer.ycc_rgb(w, i3, 0, po->rp(), h);
        };
        b.check = [=] {
            long n;
            int m = maxdiff(*lo, *po, &n);
            return diff_text(m, n, 3L * w * h, 2);
        };
        v.push_back(b);
    }
}

// ----- sampling ------------------------------------------------------------

static void add_sampling(std::vector<Bench>& v, bool small) {
    int w = small ? D.SW : D.W, h = small ? D.SH : D.H;  // full resolution
    using DownF = decltype(g_lib.vktiSampleDownH2V1_JPEG_8u_C1R);
    struct K { const char* name; bool up, v2; DownF f; const char* fname; };
    const K ks[4] = {
        {"SampleDown H2V1", false, false, g_lib.vktiSampleDownH2V1_JPEG_8u_C1R, "vktiSampleDownH2V1_JPEG_8u_C1R"},
        {"SampleDown H2V2", false, true, g_lib.vktiSampleDownH2V2_JPEG_8u_C1R, "vktiSampleDownH2V2_JPEG_8u_C1R"},
        {"SampleUp H2V1 (triangle)", true, false, g_lib.vktiSampleUpH2V1_JPEG_8u_C1R, "vktiSampleUpH2V1_JPEG_8u_C1R"},
        {"SampleUp H2V2 (triangle)", true, true, g_lib.vktiSampleUpH2V2_JPEG_8u_C1R, "vktiSampleUpH2V2_JPEG_8u_C1R"},
    };
    for (const K& k : ks) {
        // The reduced plane has half the width, and half the height in the H2V2 case alone. It is
        // the destination when sampling down and the source when sampling up.
        int lw = w / 2, lh = k.v2 ? h / 2 : h;  // reduced plane
        std::shared_ptr<Plane> src, lo, po;
        if (!k.up) {
            src = std::make_shared<Plane>(small ? crop(D.cb, w, h) : D.cb);
            lo = std::make_shared<Plane>(mkplane(lw, lh));
            po = std::make_shared<Plane>(mkplane(lw, lh));
        } else {
            // The upsamplers start from the peer's reduced planes rather than from the library's
            // output, so an error in one library kernel cannot alter the input of another.
            const Plane& full = k.v2 ? D.cb22 : D.cb21;
            src = std::make_shared<Plane>(small ? crop(full, lw, lh) : full);
            // Needed for the cropped copy, whose border is still zero. For the large variant the
            // source shares memory with the plane in D, and the same border values are written
            // again.
            fill_border(*src);
            lo = std::make_shared<Plane>(mkplane(w, h));
            po = std::make_shared<Plane>(mkplane(w, h));
        }
        Bench b;
        b.section = "kernel";
        b.name = k.name;
        b.size = k.up ? szs(lw, lh) + "->" + szs(w, h) : szs(w, h) + "->" + szs(lw, lh);
        b.unit = "fpx";  // full-resolution sample
        // Only the H2V2 forms take part in the 4:2:0 sums. The factor 2 stands for the Cb and Cr
        // planes, each counted at one full-resolution sample per pixel.
        if (!small && k.v2) { b.id = k.up ? "dec.up" : "enc.down"; b.perPixel = 2; }  // Cb and Cr
        b.units = (double)w * h;
        // One byte per full-resolution sample on one side and 0.25 or 0.5 on the other, averaged:
        // 0.625 for H2V2 and 0.75 for H2V1. The formula is the same for both directions.
        b.memBytes = (1.0 + (k.v2 ? 0.25 : 0.5)) / 2 * w * h;
        b.libAbsent = k.f ? "" : k.fname;
        if (k.f) {
            auto f = k.f;
            vktiExtent se = k.up ? vktiExtent{lw, lh} : vktiExtent{w, h};
            vktiExtent de = k.up ? vktiExtent{w, h} : vktiExtent{lw, lh};
            b.lib = [=] { return f(src->p, src->step, se, lo->p, lo->step, de); };
        }
        bool up = k.up, v2 = k.v2;
        b.peer = [=] {
            if (!up) {
                if (v2) g_peer.h2v2_down(w, h, h / 2, w / 16, src->rp(), po->rp());
                else g_peer.h2v1_down(w, h, h, w / 16, src->rp(), po->rp());
            } else {
                // The upsamplers expect the address of a row array, so the temporary returned by
                // rp() is first stored in a variable.
                JSAMPARRAY o = po->rp();
                if (v2) g_peer.h2v2_up(h, w / 2, src->rp(), &o);
                else g_peer.h2v1_up(h, w / 2, src->rp(), &o);
            }
        };
        b.check = [=] {
            long n;
            int m = maxdiff(*lo, *po, &n);
            return diff_text(m, n, (long)lo->w * lo->h, 1);
        };
        v.push_back(b);
    }
}

// ----- forward and inverse DCT ----------------------------------------------

static void add_dct(std::vector<Bench>& v, bool small) {
    int w = small ? D.SW : D.W, h = small ? D.SH : D.H;
    int bw = w / 8, bh = h / 8;
    long nb = (long)bw * bh;
    // tables: the luminance table of the quality-75 file (DQT, zigzag order)
    const uint8_t* raw = D.info[0].qt[D.info[0].tq[0]];
    // The deleter does nothing because the memory comes from amalloc. The default one would call
    // delete on a pointer that new did not create.
    auto fwd = std::shared_ptr<uint16_t>(aalloc<uint16_t>(64), [](uint16_t*) {});
    auto inv = std::shared_ptr<uint16_t>(aalloc<uint16_t>(64), [](uint16_t*) {});
    auto divs = std::shared_ptr<pb_dctelem>(aalloc<pb_dctelem>(256), [](pb_dctelem*) {});
    uint16_t qnat[64];
    for (int k = 0; k < 64; k++) {
        int q = raw[k] ? raw[k] : 1;
        qnat[kZZ[k]] = (uint16_t)q;
        // The forward table stores rounded reciprocals scaled by 32768: a step of 16 gives 2048
        // and a step of 3 gives 32769 / 3 = 10923. A zero step has no reciprocal and is stored as
        // 65535. Entries move from zigzag to natural order on the way.
        fwd.get()[kZZ[k]] = raw[k] ? (uint16_t)((32768 + q / 2) / q) : 65535;
        inv.get()[kZZ[k]] = raw[k];
    }
    peer_divisors(qnat, divs.get());
    {
        auto src = std::make_shared<Plane>(small ? crop(D.y, w, h) : D.y);
        int16_t* lo = aalloc<int16_t>((size_t)nb * 64);
        int16_t* po = aalloc<int16_t>((size_t)nb * 64);
        pb_dctelem* ws = aalloc<pb_dctelem>(64);
        Bench b;
        b.section = "kernel";
        b.name = "DCTQuantFwd8x8LS (q75)";
        b.size = szs(w, h);
        // A 4:2:0 image has 1.5 samples per pixel, luminance plus two quarter-size chroma planes,
        // and 64 samples form a block.
        if (!small) { b.id = "enc.dct"; b.perPixel = 1.5 / 64; }
        b.unit = "blk";
        b.units = (double)nb;
        // A block reads 64 bytes and writes 64 coefficients of two bytes, so half the sum is (64 +
        // 128) / 2 = 96.
        b.memBytes = 96.0 * nb;
        b.libAbsent = missing_of({FN(vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R)});
        if (b.libAbsent.empty()) {
            auto f = g_lib.vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R;
            b.lib = [=] {
                int st = 0;
                const uint16_t* t = fwd.get();
                for (int by = 0; by < bh; by++) {
                    const uint8_t* s = src->row(by * 8);
                    int16_t* o = lo + (size_t)by * bw * 64;
                    for (int bx = 0; bx < bw; bx++) {
                        int r = f(s + bx * 8, src->step, o + bx * 64, t);
                        // A non-zero status is remembered but the loop runs on, so the amount of
                        // work stays the same; the last such status is returned.
                        if (r) st = r;
                    }
                }
                return st;
            };
        }
        b.peer = [=] {
            pb_dctelem* d = divs.get();
            for (int by = 0; by < bh; by++) {
                JSAMPARRAY rows = src->rp() + by * 8;
                int16_t* o = po + (size_t)by * bw * 64;
                for (int bx = 0; bx < bw; bx++) {
                    // The peer splits into three calls what the library does in one: loading the
                    // samples, the transform in place in ws, and quantization into the output. All
                    // three belong to the timed work, or the two sides would not be comparable.
                    g_peer.convsamp(rows, bx * 8, ws);
                    g_peer.fdct(ws);
                    g_peer.quantize(o + bx * 64, d, ws);
                }
            }
        };
        b.check = [=] {
            int m = 0;
            long n = 0;
            for (long i = 0; i < nb * 64; i++) {
                int d = std::abs(lo[i] - po[i]);
                if (d) n++;
                m = std::max(m, d);
            }
            return diff_text(m, n, nb * 64, 2);
        };
        v.push_back(b);
    }
    for (int q = 0; q < (small ? 1 : 2); q++) {
        // coefficients of the luminance blocks of the file, raster order
        const Coefs& C = D.coef[q];
        const uint8_t* rq = D.info[q].qt[D.info[q].tq[0]];
        auto invq = std::shared_ptr<uint16_t>(aalloc<uint16_t>(64), [](uint16_t*) {});
        // The peer reads its multipliers as signed 16-bit values and the library as unsigned ones,
        // so the same quantizer steps are stored twice. Both tables are in natural order, like the
        // coefficients.
        auto dctt = std::shared_ptr<int16_t>(aalloc<int16_t>(64), [](int16_t*) {});
        for (int k = 0; k < 64; k++) {
            invq.get()[kZZ[k]] = rq[k];
            dctt.get()[kZZ[k]] = rq[k];
        }
        int16_t* coef = aalloc<int16_t>((size_t)nb * 64);
        // The large file has 240 * 136 = 32640 luminance blocks and the small variant uses 128.
        // The stride is then 255, and the last block taken is 127 * 255 = 32385, still inside the
        // file.
        long fileBlocks = (long)C.bw[0] * C.bh[0];
        if (!small) {
            memcpy(coef, C.comp[0].data(), (size_t)nb * 128);
        } else {  // every k-th block of the file: same statistics as the whole image
            for (long i = 0; i < nb; i++)
                memcpy(coef + i * 64, &C.comp[0][(size_t)(i * (fileBlocks / nb)) * 64], 128);
        }
        auto lo = std::make_shared<Plane>(mkplane(w, h));
        auto po = std::make_shared<Plane>(mkplane(w, h));
        Bench b;
        b.section = "kernel";
        b.name = std::string("DCTQuantInv8x8LS (q") + std::to_string(D.quality[q]) + ")";
        b.size = szs(w, h);
        // The quality 95 timing is the one that enters the decoder sum, matching the Huffman rows,
        // which also take their ids at quality 95.
        if (!small && q == 1) { b.id = "dec.dct"; b.perPixel = 1.5 / 64; }
        b.unit = "blk";
        b.units = (double)nb;
        b.memBytes = 96.0 * nb;
        b.libAbsent = missing_of({FN(vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R)});
        if (b.libAbsent.empty()) {
            auto f = g_lib.vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R;
            b.lib = [=] {
                int st = 0;
                const uint16_t* t = invq.get();
                for (int by = 0; by < bh; by++) {
                    uint8_t* o = lo->row(by * 8);
                    const int16_t* c = coef + (size_t)by * bw * 64;
                    for (int bx = 0; bx < bw; bx++) {
                        int r = f(c + bx * 64, o + bx * 8, lo->step, t);
                        if (r) st = r;
                    }
                }
                return st;
            };
        }
        b.peer = [=] {
            void* t = dctt.get();
            for (int by = 0; by < bh; by++) {
                JSAMPARRAY rows = po->rp() + by * 8;
                int16_t* c = coef + (size_t)by * bw * 64;
                for (int bx = 0; bx < bw; bx++) g_peer.idct(t, c + bx * 64, rows, bx * 8);
            }
        };
        long shortcut = 0;  // blocks whose coefficient rows 1..7 are all zero
        // Counted once here, outside the timed code, and shown with the check. The share gives
        // context for the timings, since an inverse DCT can take a shorter path when most
        // coefficients are zero.
        for (long i = 0; i < nb; i++) {
            bool z = true;
            for (int k = 8; k < 64 && z; k++) z = coef[i * 64 + k] == 0;
            shortcut += z;
        }
        b.check = [=] {
            long n;
            int m = maxdiff(*lo, *po, &n);
            char t[48];
            snprintf(t, sizeof t, "; %.0f%% row-0-only", 100.0 * (double)shortcut / (double)nb);
            return diff_text(m, n, (long)w * h, 2) + t;
        };
        v.push_back(b);
    }
}

// ----- Huffman ---------------------------------------------------------------

static void add_huffman(std::vector<Bench>& v) {
    for (int q = 0; q < 3; q++) {
        const bool flat = q == 2;  // bounds the fixed per-file cost of each side
        const JpegInfo& J = D.info[q];
        const Coefs& C = D.coef[q];
        const uint8_t* ecs = D.jpg[q].data() + J.ecs;
        // The length excludes the closing marker, so it is exactly what an encoder has to produce
        // for the same blocks.
        size_t ecsLen = J.ecsEnd - J.ecs;
        long nb = C.nblocks;
        std::string qs = flat ? std::string("flat") : "q" + std::to_string(D.quality[q]);
        std::string bpp;
        {
            char t[64];
            snprintf(t, sizeof t, "%s %.2f bpp", szs(J.W, J.H).c_str(), 8.0 * D.jpg[q].size() / ((double)J.W * J.H));
            bpp = t;
        }
        // ---- encoding
        if (!flat) {
            // Twice the size of the original scan plus 1 MiB. Both encoders code the same blocks
            // with the file's own tables, so their output should come close to ecsLen.
            size_t cap = ecsLen * 2 + (1 << 20);
            uint8_t* lo = aalloc<uint8_t>(cap);
            uint8_t* po = aalloc<uint8_t>(cap);
            auto loLen = std::make_shared<long>(0);
            auto poLen = std::make_shared<long>(0);
            // Tables are ordered by id, DC before AC, so table id t is found at 2 * t for DC and 2
            // * t + 1 for AC. The library tables below follow the same order.
            pb_c_derived_tbl* pt = aalloc<pb_c_derived_tbl>(4);  // dc0 ac0 dc1 ac1
            for (int id = 0; id < 2; id++) {
                make_peer_ctbl(J.bits[0][id], J.vals[0][id], &pt[2 * id]);
                make_peer_ctbl(J.bits[1][id], J.vals[1][id], &pt[2 * id + 1]);
            }
            int tdc[3], tac[3];
            for (int c = 0; c < 3; c++) { tdc[c] = J.td[c]; tac[c] = J.ta[c]; }
            const int16_t* blocks = C.mcu;
            const int* comp = C.mcuComp.data();
            Bench b;
            b.section = "kernel";
            b.name = "EncodeHuffman8x8 (" + qs + ")";
            b.size = bpp;
            if (q == 1) { b.id = "enc.huff"; b.perPixel = (double)nb / ((double)J.W * J.H); }
            b.unit = "blk";
            b.units = (double)nb;
            b.libAbsent = missing_of({FN(vktiEncodeHuffmanSpecGetBufSize_JPEG_8u), FN(vktiEncodeHuffmanSpecInit_JPEG_8u),
                                      FN(vktiEncodeHuffmanStateGetBufSize_JPEG_8u), FN(vktiEncodeHuffmanStateInit_JPEG_8u),
                                      FN(vktiEncodeHuffman8x8_JPEG_16s1u_C1)});
            if (b.libAbsent.empty()) {
                int ss = 0, st = 0;
                g_lib.vktiEncodeHuffmanSpecGetBufSize_JPEG_8u(&ss);
                g_lib.vktiEncodeHuffmanStateGetBufSize_JPEG_8u(&st);
                uint8_t* specMem = aalloc<uint8_t>((size_t)std::max(ss, 1024) * 4);
                uint8_t* stateMem = aalloc<uint8_t>((size_t)std::max(st, 1040));
                size_t sstride = ((size_t)std::max(ss, 1024) + 63) & ~(size_t)63;
                auto spec = [=](int i) { return (vktiEncodeHuffmanSpec*)(specMem + i * sstride); };
                // Holds a negative status from building the tables. It is not reported here but
                // returned by the first library pass, so it reaches the report like any other
                // error.
                int bst = 0;
                for (int id = 0; id < 2; id++) {
                    int r1 = g_lib.vktiEncodeHuffmanSpecInit_JPEG_8u(J.bits[0][id], J.vals[0][id], spec(2 * id));
                    int r2 = g_lib.vktiEncodeHuffmanSpecInit_JPEG_8u(J.bits[1][id], J.vals[1][id], spec(2 * id + 1));
                    if (r1 < 0) bst = r1;
                    if (r2 < 0) bst = r2;
                }
                auto enc = g_lib.vktiEncodeHuffman8x8_JPEG_16s1u_C1;
                auto sinit = g_lib.vktiEncodeHuffmanStateInit_JPEG_8u;
                vktiEncodeHuffmanSpec* dcs[3];
                vktiEncodeHuffmanSpec* acs[3];
                for (int c = 0; c < 3; c++) { dcs[c] = spec(2 * tdc[c]); acs[c] = spec(2 * tac[c] + 1); }
                auto dcv = std::make_shared<std::vector<vktiEncodeHuffmanSpec*>>(dcs, dcs + 3);
                auto acv = std::make_shared<std::vector<vktiEncodeHuffmanSpec*>>(acs, acs + 3);
                auto state = (vktiEncodeHuffmanState*)stateMem;
                // A pass codes the whole scan from a fresh state: position 0 and DC predictors 0,
                // as at the start of a scan. Any leftover from the previous pass would change the
                // output and break the comparison with the file.
                b.lib = [=] {
                    if (bst < 0) return bst;
                    int r = sinit(state);
                    if (r < 0) return r;
                    int32_t pos = 0;
                    int16_t last[3] = {0, 0, 0};
                    for (long i = 0; i < nb; i++) {
                        int c = comp[i];
                        r = enc(blocks + i * 64, lo, (int32_t)cap, &pos, &last[c], (*dcv)[c], (*acv)[c], state, 0);
                        if (r < 0) return r;
                    }
                    // The closing call passes no block and sets the last argument to 1, where the
                    // calls in the loop pass 0. The position after it is stored as the length for
                    // the check, so it has to include the final bits.
                    r = enc(nullptr, lo, (int32_t)cap, &pos, nullptr, nullptr, nullptr, state, 1);
                    *loLen = pos;
                    return r;
                };
            }
            b.peer = [=] {
                pb_working_state ws;
                memset(&ws, 0, sizeof ws);
                ws.cur.put_buffer = 0;
                ws.cur.free_bits = 64;
                int last[3] = {0, 0, 0};
                uint8_t* out = po;
                for (long i = 0; i < nb; i++) {
                    int c = comp[i];
                    // Leaves 512 bytes of room for one block. Starting again at the beginning
                    // keeps the writes inside the buffer, and the length check would then fail
                    // instead of accepting the result.
                    if ((size_t)(out - po) + 512 > cap) out = po;  // never for real data
                    const int16_t* blk = blocks + i * 64;
                    out = jsimd_huff_encode_one_block_sse2(&ws, out, (JCOEFPTR)blk, last[c], &pt[2 * tdc[c]],
                                                           &pt[2 * tac[c] + 1]);
                    // The peer takes the previous DC value as a plain number and does not update
                    // it, so the loop has to. The library call gets a pointer to its predictor
                    // instead.
                    last[c] = blk[0];
                }
                out = peer_flush(&ws, out);
                *poLen = out - po;
            };
            b.check = [=] {
                // The file was written with the tables used here, so a correct encoder must
                // reproduce its scan byte for byte; there is no tolerance. The peer is compared as
                // well, which tells a fault in the shared setup from one in the library.
                bool lok = *loLen == (long)ecsLen && memcmp(lo, ecs, ecsLen) == 0;
                bool pok = *poLen == (long)ecsLen && memcmp(po, ecs, ecsLen) == 0;
                return std::string(lok && pok ? "both = file" : lok ? "!peer != file" : pok ? "!lib != file" : "!both != file");
            };
            v.push_back(b);
        }
        // ---- decoding
        {
            int16_t* lo = aalloc<int16_t>((size_t)nb * 64);
            const int16_t* ref = C.mcu;
            const int* comp = C.mcuComp.data();
            const std::vector<uint8_t>* file = &D.jpg[q];
            const uint8_t* src = ecs;
            // parse_jpeg() has made sure that the two bytes after the scan are FF D9, so reading
            // them stays inside the file.
            int32_t srcLen = (int32_t)(ecsLen + 2);  // the scan and its EOI marker
            Bench b;
            b.section = "kernel";
            b.name = "DecodeHuffman8x8 scan (" + qs + ")";
            b.size = bpp;
            // The peer figure includes reading the headers, and with the flat file that fixed part
            // weighs most against the few coded bits. The row is shown for information and kept
            // out of the mean.
            b.geo = !flat;
            if (q == 1) { b.id = "dec.huff"; b.perPixel = (double)nb / ((double)J.W * J.H); }
            b.unit = "blk";
            b.units = (double)nb;
            b.libAbsent = missing_of({FN(vktiDecodeHuffmanSpecGetBufSize_JPEG_8u), FN(vktiDecodeHuffmanSpecInit_JPEG_8u),
                                      FN(vktiDecodeHuffmanStateGetBufSize_JPEG_8u), FN(vktiDecodeHuffmanStateInit_JPEG_8u),
                                      FN(vktiDecodeHuffman8x8_JPEG_1u16s_C1)});
            if (b.libAbsent.empty()) {
                int ss = 0, st = 0;
                g_lib.vktiDecodeHuffmanSpecGetBufSize_JPEG_8u(&ss);
                g_lib.vktiDecodeHuffmanStateGetBufSize_JPEG_8u(&st);
                size_t sstride = ((size_t)std::max(ss, 1644) + 63) & ~(size_t)63;
                uint8_t* specMem = aalloc<uint8_t>(sstride * 4);
                uint8_t* stateMem = aalloc<uint8_t>((size_t)std::max(st, 64));
                auto dec = g_lib.vktiDecodeHuffman8x8_JPEG_1u16s_C1;
                auto spinit = g_lib.vktiDecodeHuffmanSpecInit_JPEG_8u;
                auto sinit = g_lib.vktiDecodeHuffmanStateInit_JPEG_8u;
                int tdc[3], tac[3];
                for (int c = 0; c < 3; c++) { tdc[c] = J.td[c]; tac[c] = J.ta[c]; }
                const JpegInfo* Jp = &D.info[q];
                b.lib = [=] {
                    auto spec = [=](int i) { return (vktiDecodeHuffmanSpec*)(specMem + i * sstride); };
                    // the tables of the file are built per pass, as a decoder would
                    for (int id = 0; id < 2; id++) {
                        int r = spinit(Jp->bits[0][id], Jp->vals[0][id], spec(2 * id));
                        if (r < 0) return r;
                        r = spinit(Jp->bits[1][id], Jp->vals[1][id], spec(2 * id + 1));
                        if (r < 0) return r;
                    }
                    auto state = (vktiDecodeHuffmanState*)stateMem;
                    int r = sinit(state);
                    if (r < 0) return r;
                    int32_t pos = 0, marker = 0;
                    // Each component has its own DC predictor, and it must start at 0 in every
                    // pass because the blocks store differences.
                    int16_t last[3] = {0, 0, 0};
                    const vktiDecodeHuffmanSpec* dcs[3] = {spec(2 * tdc[0]), spec(2 * tdc[1]), spec(2 * tdc[2])};
                    const vktiDecodeHuffmanSpec* acs[3] = {spec(2 * tac[0] + 1), spec(2 * tac[1] + 1), spec(2 * tac[2] + 1)};
                    for (long i = 0; i < nb; i++) {
                        int c = comp[i];
                        r = dec(src, srcLen, &pos, lo + i * 64, &last[c], &marker, dcs[c], acs[c], state);
                        if (r < 0) return r;
                    }
                    return 0;
                };
            }
            // One decompressor is created up front and reused for all passes, so its creation is
            // not part of the timed work. The shared pointers keep it and its error manager alive
            // as long as the closure exists.
            auto dinfo = std::make_shared<jpeg_decompress_struct>();
            auto derr = std::make_shared<jpeg_error_mgr>();
            dinfo->err = jpeg_std_error(derr.get());
            derr->error_exit = jerr_exit;
            jpeg_create_decompress(dinfo.get());
            // libjpeg offers no public call for a single block, so the peer decodes the whole file
            // into coefficient arrays. jpeg_finish_decompress returns the object to a state in
            // which the next pass can set a new source.
            b.peer = [=] {
                jpeg_decompress_struct* d = dinfo.get();
                jpeg_mem_src(d, file->data(), file->size());
                jpeg_read_header(d, TRUE);
                jpeg_read_coefficients(d);
                jpeg_finish_decompress(d);
            };
            // what the peer's figure spends on markers and tables alone
            std::vector<double> hs;
            // Reads the header alone 101 times and takes the median, so that the check text can
            // show how much of the peer's time per block is not Huffman decoding.
            // jpeg_abort_decompress resets the object between the rounds.
            for (int r = 0; r < 101; r++) {
                double t0 = now_ns();
                jpeg_mem_src(dinfo.get(), file->data(), file->size());
                jpeg_read_header(dinfo.get(), TRUE);
                jpeg_abort_decompress(dinfo.get());
                hs.push_back(now_ns() - t0);
            }
            double hdr = quantile(hs, 0.5) / (double)nb;
            b.check = [=] {
                char t[64];
                snprintf(t, sizeof t, " (peer header %.2f ns/blk)", hdr);
                // Decoding is lossless, so the coefficients must be identical. The reference comes
                // from read_coefs(), which uses the same libjpeg call as the peer, so the peer
                // side needs no comparison of its own.
                return std::string(memcmp(lo, ref, (size_t)nb * 128) == 0 ? "lib = peer" : "!lib != peer") + t;
            };
            v.push_back(b);
        }
    }
}

// ----- whole image (TurboJPEG) ---------------------------------------------

static void add_image(std::vector<Bench>& v) {
    int W = D.W, H = D.H;
    tjhandle hc = tjInitCompress(), hd = tjInitDecompress();
    if (!hc || !hd) return;
    // This is the worst-case size for the image. TJFLAG_NOREALLOC forbids TurboJPEG to grow the
    // buffer, so it must be large enough from the start.
    unsigned long cap = tjBufSize(W, H, TJSAMP_420);
    unsigned char* jb = tjAlloc((int)cap);
    memset(jb, 0, cap);
    auto jsize = std::make_shared<unsigned long>(cap);
    auto out = std::make_shared<Plane>(mkplane(W, H, 3));
    const int flags = TJFLAG_ACCURATEDCT;
    {
        // This compression outside the timing fills jb and jsize, so the decompression row has a
        // valid input even when --only leaves out the compression row.
        unsigned char* p = jb;
        if (tjCompress2(hc, D.rgb.p, W, D.rgb.step, H, TJPF_RGB, &p, jsize.get(), TJSAMP_420, 90,
                        flags | TJFLAG_NOREALLOC) != 0) {
            fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(hc));
            return;
        }
    }
    {
        Bench b;
        b.section = "image";
        b.name = "tjCompress2 RGB 4:2:0 q90";
        b.size = szs(W, H);
        b.unit = "px";
        b.units = (double)W * H;
        b.geo = false;
        b.libAbsent = "-";
        b.peer = [=] {
            // tjCompress2 takes the address of the buffer pointer and overwrites the size with
            // that of the result. A local copy protects jb, and the size is set back to the
            // capacity before each pass.
            unsigned char* p = jb;
            *jsize = cap;
            if (tjCompress2(hc, D.rgb.p, W, D.rgb.step, H, TJPF_RGB, &p, jsize.get(), TJSAMP_420, 90,
                            flags | TJFLAG_NOREALLOC) != 0)
                fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(hc));
        };
        v.push_back(b);
    }
    {
        Bench b;
        b.section = "image";
        b.name = "tjDecompress2 4:2:0 q90 -> RGB";
        b.size = szs(W, H);
        b.unit = "px";
        b.units = (double)W * H;
        b.geo = false;
        b.libAbsent = "-";
        b.peer = [=] {
            if (tjDecompress2(hd, jb, *jsize, out->p, W, out->step, H, TJPF_RGB, flags) != 0)
                fprintf(stderr, "tjDecompress2: %s\n", tjGetErrorStr2(hd));
        };
        v.push_back(b);
    }
}

// ----- 5/3 wavelet: one 2-D level, library only, against memcpy ---------------

template <class T>
struct WBuf {
    T* base = nullptr;
    ptrdiff_t step = 0;   // bytes
    int rowsAbove = 0;
    // Accepts rows from -rowsAbove up to the last extension row. Because the offset is applied
    // here, base itself points to the first extension row and not to row 0.
    T* row(int r) const { return (T*)((char*)base + (ptrdiff_t)(r + rowsAbove) * step); }
};
template <class T>
static WBuf<T> mkw(int rowsAbove, int rows, int rowsBelow, int elems) {
    WBuf<T> B;
    B.rowsAbove = rowsAbove;
    // Rounds the row up to a multiple of 64 bytes. A 16-bit band row has 2056 elements or 4112
    // bytes and gets a step of 4160.
    B.step = ((ptrdiff_t)elems * (ptrdiff_t)sizeof(T) + 63) & ~(ptrdiff_t)63;
    B.base = (T*)amalloc((size_t)B.step * (rowsAbove + rows + rowsBelow));
    return B;
}

// Adds a forward and an inverse row for one sample type. Data run from X by rows into T1, by
// columns into DL and DH, then back by columns into T2 and by rows into Y. The two rows share
// these buffers, so the forward one has to run first for the inverse to have real input.
template <class T, class FR, class FC, class IR, class IC>
static void add_wavelet_t(std::vector<Bench>& v, const char* tname, FR fwdRow, FC fwdCol, IR invRow, IC invCol,
                          const std::string& missFwd, const std::string& missInv, const Plane& img) {
    const int N = 2048, n = N / 2;
    // signal rows: 2 samples of extension on the left, 2 on the right
    auto X = std::make_shared<WBuf<T>>(mkw<T>(0, N, 0, N + 8));
    // band rows: [2 ext][L n][4 gap: L[n] .. H[-1]][H n][2 ext]
    const int Loff = 2, Hoff = 2 + n + 4, BW = 2 + n + 4 + n + 2;
    auto T1 = std::make_shared<WBuf<T>>(mkw<T>(2, N, 2, BW));   // after the row pass
    auto DL = std::make_shared<WBuf<T>>(mkw<T>(1, n, 1, BW));   // low rows after the column pass
    auto DH = std::make_shared<WBuf<T>>(mkw<T>(1, n, 1, BW));   // high rows
    auto T2 = std::make_shared<WBuf<T>>(mkw<T>(0, N, 0, BW));   // after the inverse column pass
    auto Y = std::make_shared<WBuf<T>>(mkw<T>(0, N, 0, N + 8));  // reconstructed signal
    for (int r = 0; r < N; r++) {
        T* x = X->row(r) + 2;
        const uint8_t* s = img.row(r);
        for (int c = 0; c < N; c++) x[c] = (T)((int)s[c] - 128);
        // The signal is mirrored about its first and last samples without repeating them. On the
        // right the centre is N - 1, so x[N] takes x[N - 2] and x[N + 1] takes x[N - 3].
        x[-1] = x[1];  // symmetric extension (T.800)
        x[-2] = x[2];
        x[N] = x[N - 2];
        x[N + 1] = x[N - 3];
    }
    const size_t rowBytes = (size_t)T1->step;
    // Set at the end of a complete forward pass. The inverse check reads it to tell a real
    // mismatch from the case where the forward row was filtered out, missing or failed.
    auto okFwd = std::make_shared<bool>(false);
    {
        Bench b;
        b.section = "wavelet";
        b.name = std::string("B53 fwd 2-D level ") + tname;
        b.size = szs(N, N);
        b.unit = "smp";
        b.units = (double)N * N;
        b.geo = false;
        b.libAbsent = missFwd;
        if (missFwd.empty()) {
            b.lib = [=] {
                int r = fwdRow(X->row(0) + 2, (int32_t)X->step, T1->row(0) + Loff, (int32_t)T1->step,
                               T1->row(0) + Hoff, (int32_t)T1->step, vktiExtent{n, N}, 0);
                if (r < 0) return r;
                // The same mirroring as for the columns of X, now applied to whole rows of T1. It
                // has to wait until the row pass has written T1, and it is repeated in each pass
                // because it belongs to the work of one level.
                memcpy(T1->row(-1), T1->row(1), rowBytes);  // extension rows
                memcpy(T1->row(-2), T1->row(2), rowBytes);
                memcpy(T1->row(N), T1->row(N - 2), rowBytes);
                // The column pass runs once over the low half and once over the high half of each
                // row, which together yields the four subbands of a 2-D level.
                for (int off : {Loff, Hoff}) {
                    r = fwdCol(T1->row(0) + off, (int32_t)T1->step, DL->row(0) + off, (int32_t)DL->step,
                               DH->row(0) + off, (int32_t)DH->step, vktiExtent{n, n}, 0);
                    if (r < 0) return r;
                }
                *okFwd = true;
                return 0;
            };
        }
        // Both the row and the column pass have to move the image once, hence two copies of N * N
        // samples: 16 MiB for 16-bit and 32 MiB for 32-bit samples.
        b.memBytes = 2.0 * N * N * sizeof(T);
        v.push_back(b);
    }
    {
        Bench b;
        b.section = "wavelet";
        b.name = std::string("B53 inv 2-D level ") + tname;
        b.size = szs(N, N);
        b.unit = "smp";
        b.units = (double)N * N;
        b.geo = false;
        b.libAbsent = missInv;
        size_t dRow = (size_t)DL->step;
        if (missInv.empty()) {
            b.lib = [=] {
                // The rules follow from the mirrored signal, where L[i] sits at position 2i and
                // H[i] at 2i + 1. Position 2n mirrors about 2n - 1 to 2n - 2, which is L[n - 1];
                // position -1 mirrors to 1, which is H[0]; and 2n + 1 mirrors to 2n - 3, which is
                // H[n - 2].
                memcpy(DL->row(n), DL->row(n - 1), dRow);  // L[n] = L[n-1]
                memcpy(DH->row(-1), DH->row(0), dRow);     // H[-1] = H[0]
                memcpy(DH->row(n), DH->row(n - 2), dRow);  // H[n] = H[n-2]
                for (int off : {Loff, Hoff}) {
                    int r = invCol(DL->row(0) + off, (int32_t)DL->step, DH->row(-1) + off, (int32_t)DH->step,
                                   vktiExtent{n, n}, T2->row(0) + off, (int32_t)T2->step, 0);
                    if (r < 0) return r;
                }
                // The same extension along the rows, stored in the gap between the bands and
                // behind the high band. It must follow the column pass, since that pass produces
                // the values copied here.
                for (int r = 0; r < N; r++) {
                    T* t = T2->row(r);
                    t[Loff + n] = t[Loff + n - 1];
                    t[Hoff - 1] = t[Hoff];
                    t[Hoff + n] = t[Hoff + n - 2];
                }
                return (int)invRow(T2->row(0) + Loff, (int32_t)T2->step, T2->row(0) + Hoff, (int32_t)T2->step,
                                   vktiExtent{n, N}, Y->row(0) + 2, (int32_t)Y->step, 0);
            };
            b.check = [=] {
                // Without a forward result the inverse would work on zeroed bands, and a
                // comparison with X would say nothing. The 5/3 transform is reversible on
                // integers, so otherwise the samples must match exactly.
                if (!*okFwd) return std::string("(no fwd input)");
                for (int r = 0; r < N; r++)
                    if (memcmp(X->row(r) + 2, Y->row(r) + 2, (size_t)N * sizeof(T)) != 0)
                        return std::string("!round trip DIFF");
                return std::string("round trip exact");
            };
        }
        b.memBytes = 2.0 * N * N * sizeof(T);
        v.push_back(b);
    }
}

// Uses its own 2048 x 2048 picture, whose sides are even and large enough to go beyond the small
// caches. Each sample type gets its own set of buffers, and the luminance plane is read while
// these are filled, not during timing.
static void add_wavelet(std::vector<Bench>& v) {
    Plane rgb = mkplane(2048, 2048, 3);
    gen_image(rgb, 777);
    Plane y = mkplane(2048, 2048), cbs = mkplane(2048, 2048), crs = mkplane(2048, 2048);
    JSAMPARRAY o[3] = {y.rp(), cbs.rp(), crs.rp()};  // only the luminance is used
    g_peer.rgb_ycc(2048, rgb.rp(), o, 0, 2048);
    add_wavelet_t<int16_t>(v, "16s", g_lib.vktiWTFwdRow_B53_JPEG2K_16s_C1R, g_lib.vktiWTFwdCol_B53_JPEG2K_16s_C1R,
                           g_lib.vktiWTInvRow_B53_JPEG2K_16s_C1R, g_lib.vktiWTInvCol_B53_JPEG2K_16s_C1R,
                           missing_of({FN(vktiWTFwdRow_B53_JPEG2K_16s_C1R), FN(vktiWTFwdCol_B53_JPEG2K_16s_C1R)}),
                           missing_of({FN(vktiWTInvRow_B53_JPEG2K_16s_C1R), FN(vktiWTInvCol_B53_JPEG2K_16s_C1R)}), y);
    add_wavelet_t<int32_t>(v, "32s", g_lib.vktiWTFwdRow_B53_JPEG2K_32s_C1R, g_lib.vktiWTFwdCol_B53_JPEG2K_32s_C1R,
                           g_lib.vktiWTInvRow_B53_JPEG2K_32s_C1R, g_lib.vktiWTInvCol_B53_JPEG2K_32s_C1R,
                           missing_of({FN(vktiWTFwdRow_B53_JPEG2K_32s_C1R), FN(vktiWTFwdCol_B53_JPEG2K_32s_C1R)}),
                           missing_of({FN(vktiWTInvRow_B53_JPEG2K_32s_C1R), FN(vktiWTInvCol_B53_JPEG2K_32s_C1R)}), y);
}

// ---------------------------------------------------------------------------
// Report

static std::string cpu_model() {
    FILE* f = fopen("/proc/cpuinfo", "r");
    if (!f) return "?";
    char line[4096];
    std::string model = "?", flags;
    while (fgets(line, sizeof line, f)) {
        if (!strncmp(line, "model name", 10) && model == "?") {
            char* p = strchr(line, ':');
            // Skips the colon and the blank after it, then cuts the newline and trailing blanks
            // from the end.
            if (p) { model = p + 2; model.erase(model.find_last_not_of("\n ") + 1); }
        }
        if (!strncmp(line, "flags", 5) && flags.empty()) flags = line;
    }
    fclose(f);
    std::string simd;
    const char* want[] = {"sse2", "ssse3", "sse4_1", "sse4_2", "avx", "avx2", "fma", "bmi1", "bmi2",
                          "avx512f", "avx512bw", "avx512vl", "avx512_vnni"};
    for (const char* w : want) {
        // The blanks on both sides make this a whole-word search, so "avx" is not found inside
        // "avx2". The newline at the end of the flags line is turned into a blank below so that
        // the last flag can match too.
        std::string k = std::string(" ") + w + " ";
        std::string fl = flags;
        fl.back() = ' ';
        if (fl.find(k) != std::string::npos) simd += std::string(simd.empty() ? "" : " ") + w;
    }
    return model + "; SIMD: " + simd;
}

// The CPU with the most idle time over a short sample of /proc/stat, among
// those this process may run on (-1 if unknown).
static int idlest_cpu() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    auto sample = [](std::vector<unsigned long long>& idle) {
        FILE* f = fopen("/proc/stat", "r");
        if (!f) return false;
        char line[512];
        while (fgets(line, sizeof line, f)) {
            int cpu;
            unsigned long long v[8] = {0};
            // At least the CPU number and the first four counters must be read, as idle is the
            // fourth. The range test keeps the number usable as an index and as an argument to
            // CPU_ISSET.
            if (sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1], &v[2], &v[3], &v[4],
                       &v[5], &v[6], &v[7]) >= 5 &&
                cpu >= 0 && cpu < CPU_SETSIZE) {
                if ((int)idle.size() <= cpu) idle.resize(cpu + 1, 0);
                idle[cpu] = v[3] + v[4];  // idle + iowait
            }
        }
        fclose(f);
        return true;
    };
    std::vector<unsigned long long> a, b;
    if (!sample(a)) return -1;
    // The counters run since boot, so a single reading would describe the past. The difference
    // over 0.3 seconds shows which CPU is idle now.
    usleep(300000);
    if (!sample(b)) return -1;
    int best = -1;
    unsigned long long bestIdle = 0;
    for (size_t c = 0; c < b.size() && c < a.size(); c++) {
        if (!CPU_ISSET(c, &allowed)) continue;
        unsigned long long d = b[c] - a[c];
        // The first permitted CPU is taken in any case, and another one replaces it when it has
        // strictly more idle time, so ties go to the lowest number.
        if (best < 0 || d > bestIdle) { best = (int)c; bestIdle = d; }
    }
    return best;
}

static void usage() {
    printf("usage: vkt_peerbench [--lib PATH] [--reps N] [--ms T] [--cpu N|-1] [--isa avx2|sse2]\n"
           "                     [--only SUBSTR] [--quick] [--no-wavelet] [--no-image] [--save DIR] [--timeout S]\n");
}

int main(int argc, char** argv) {
    // Options act in the order given. "--quick --reps 9" ends with 9 repetitions of 2 ms, while
    // "--reps 9 --quick" ends with 5.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Fetches the value of the current option and moves i past it, so the loop does not take
        // the value for an option. A missing value ends the program with the usage text.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) { usage(); exit(1); }
            return argv[++i];
        };
        if (a == "--lib") g_opt.lib = next();
        else if (a == "--reps") g_opt.reps = std::max(1, atoi(next().c_str()));
        else if (a == "--ms") g_opt.ms = std::max(0.1, atof(next().c_str()));
        else if (a == "--cpu") g_opt.cpu = atoi(next().c_str());
        else if (a == "--isa") g_opt.isa = next();
        else if (a == "--only") g_opt.only = next();
        else if (a == "--quick") { g_opt.reps = 5; g_opt.ms = 2; }
        else if (a == "--no-wavelet") g_opt.wavelet = false;
        else if (a == "--no-image") g_opt.image = false;
        else if (a == "--save") g_opt.save = next();
        else if (a == "--timeout") g_opt.timeout = (unsigned)std::max(1, atoi(next().c_str()));
        else if (a == "-h" || a == "--help") { usage(); return 0; }
        else { usage(); return 1; }
    }
#ifdef VKT_PEERBENCH_LIB
    if (g_opt.lib.empty()) g_opt.lib = VKT_PEERBENCH_LIB;
#endif
    if (g_opt.lib.empty()) { usage(); fprintf(stderr, "peerbench: --lib PATH (the built shared library) is required\n"); return 1; }
    double tStart = now_ns();
    // Line buffering makes finished rows visible at once even when the output goes to a file or
    // pipe, so they are not lost if the process dies later. It has to be set before the first
    // output on the stream.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    install_guards();

    // pin to one CPU
    std::string pin = "not pinned";
    if (g_opt.cpu != -1) {
        // Pinning comes before setup_data(), so the buffers are first touched on the CPU that
        // later does the timing. If no idle CPU could be found, the current one is used.
        int cpu = g_opt.cpu >= 0 ? g_opt.cpu : idlest_cpu();
        if (cpu < 0) cpu = sched_getcpu();
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) == 0)
            pin = "pinned to CPU " + std::to_string(cpu) + (g_opt.cpu >= 0 ? "" : " (the idlest at start)");
        else pin = std::string("pinning failed: ") + strerror(errno);
    }
    __builtin_cpu_init();
    bool avx2 = __builtin_cpu_supports("avx2");
    // SSE2 is chosen on request or when the CPU lacks AVX2. An explicit "avx2" overrides the CPU
    // test, and any other text behaves like the default.
    if (g_opt.isa == "sse2" || (!avx2 && g_opt.isa != "avx2")) g_peer = kPeerSse2;
    else g_peer = kPeerAvx2;

    // the library under test
    struct stat stt;
    std::string libNote;
    // A library that is absent or does not load is not an error here. The function pointers then
    // count as missing, and the peer columns are still measured.
    if (stat(g_opt.lib.c_str(), &stt) != 0) {
        libNote = "not found (peer side only)";
    } else if (!g_lib.load(g_opt.lib)) {
        libNote = "dlopen failed (peer side only)";
    } else {
        g_libLoaded = true;
        libNote = std::to_string(VKT_EXPORTED_NAMES_COUNT - (int)g_lib.missing.size()) + "/" +
                  std::to_string(VKT_EXPORTED_NAMES_COUNT) + " functions";
        if (g_lib.vktjGetLibVersion) {
            const vktjLibVersion* lv = g_lib.vktjGetLibVersion();
            if (lv && lv->versionText) libNote += std::string(", reports \"") + lv->versionText + "\"";
        }
    }
    printf("peerbench: library %s: %s\n", g_opt.lib.c_str(), libNote.c_str());
    printf("peer:      libjpeg-turbo %s static kernels (%s; Huffman encoder SSE2), TurboJPEG API\n",
           PB_STR(LIBJPEG_TURBO_VERSION), g_peer.isa);
    printf("cpu:       %s; %s\n", cpu_model().c_str(), pin.c_str());
    printf("method:    %d interleaved repetitions of ~%.1f ms per side, median ns per unit\n", g_opt.reps, g_opt.ms);

    setup_data();
    // 33 MiB covers the largest request, the 32 MiB of the 32-bit wavelet rows, so the limit in
    // run_bench() does not come into play.
    memcpy_setup((size_t)33 << 20);
    if (!g_opt.save.empty())
        for (int q = 0; q < 2; q++) {
            std::string fn = g_opt.save + "/peerbench_q" + std::to_string(D.quality[q]) + ".jpg";
            FILE* f = fopen(fn.c_str(), "wb");
            if (f) { fwrite(D.jpg[q].data(), 1, D.jpg[q].size(), f); fclose(f); }
        }
    printf("data:      synthetic photo-like RGB %dx%d, cache-resident variant %dx%d; JPEG 4:2:0 baseline,"
           " standard tables, %ld blocks:\n", D.W, D.H, D.SW, D.SH, D.coef[0].nblocks);
    for (int q = 0; q < 2; q++) {
        const Coefs& C = D.coef[q];
        long nz = 0, dcOnly = 0, row0 = 0;
        for (long b = 0; b < C.nblocks; b++) {
            const int16_t* k = C.mcu + b * 64;
            int n = 0, n8 = 0;
            // Starts at 1 to leave out the DC coefficient. In natural order the indices from 8 up
            // are rows 1 to 7, so n8 == 0 means that the block has values in its first row at
            // most.
            for (int i = 1; i < 64; i++) { n += k[i] != 0; n8 += i >= 8 && k[i] != 0; }
            nz += n;
            dcOnly += n == 0;
            row0 += n8 == 0;
        }
        printf("           q%d: %.2f bpp, %.1f non-zero AC per block, %.0f%% of blocks DC-only, %.0f%% row-0-only\n",
               D.quality[q], 8.0 * D.jpg[q].size() / ((double)D.W * D.H), (double)nz / C.nblocks,
               100.0 * dcOnly / C.nblocks, 100.0 * row0 / C.nblocks);
    }
    printf("\n");

    // The order matters: the image rows add up kernel results stored in byId, so the kernels have
    // to come first. The list must not grow once the loop below runs, because that loop holds
    // references into it.
    std::vector<Bench> benches;
    add_color(benches, false);
    add_color(benches, true);
    add_sampling(benches, false);
    add_sampling(benches, true);
    add_dct(benches, false);
    add_dct(benches, true);
    add_huffman(benches);
    if (g_opt.image) add_image(benches);
    if (g_opt.wavelet) add_wavelet(benches);

    const char* hdr = "%-34s %-26s %-4s %11s %11s %8s %9s %6s  %s\n";
    const char* ihdr = "%-34s %-26s %-4s %11s %11s %8s %9s\n";
    std::map<std::string, Row> byId;
    std::vector<double> ratios;
    std::vector<std::string> notes;
    std::string section;
    for (Bench& b : benches) {
        std::string full = b.name + " " + b.size;
        // The filter is applied to name and size together, so "1920x1088" selects by size as well.
        // Skipped rows leave no entry in byId, which suppresses the kernel sum that would need
        // them.
        if (!g_opt.only.empty() && full.find(g_opt.only) == std::string::npos) continue;
        if (b.section != section) {
            section = b.section;
            if (section == "kernel") {
                printf("== kernels: library vs libjpeg-turbo (ns per unit; ratio = lib/peer, < 1.0: library faster)\n");
                printf(hdr, "kernel", "size", "unit", "library", "peer", "ratio", "memcpy", "noise%", "check");
            } else if (section == "image") {
                printf("\n== whole image, reference only (the library is not a codec): TurboJPEG, ACCURATEDCT;"
                       " kernel sums = estimates from the rows above\n");
                printf(ihdr, "operation", "size", "unit", "library", "peer", "ratio", "Mpixel/s");
            } else {
                printf("\n== 5/3 wavelet, library only (ns per sample; memcpy = 2 copies of the image, the physical limit)\n");
                printf(hdr, "transform", "size", "unit", "library", "memcpy", "lib/mcpy", "", "noise%", "check");
            }
        }
        Row R = run_bench(b);
        if (!b.id.empty()) byId[b.id] = R;
        if (section == "image") {
            char mp[32];
            // One pixel per nanosecond equals 1000 Mpixel/s, so 10 ns per pixel is printed as
            // 100.0. A failed side is shown as 0.0.
            snprintf(mp, sizeof mp, "%.1f", R.peer.ok && R.peer.med > 0 ? 1e3 / R.peer.med : 0.0);
            printf(ihdr, b.name.c_str(), b.size.c_str(), b.unit.c_str(), "-", fmt_ns(R.peer).c_str(), "-", mp);
            bool enc = b.name.rfind("tjCompress", 0) == 0;
            // estimate: the per-pixel sum of the large-variant kernels a
            // 4:2:0 codec would call (entropy coding and inverse DCT at q95)
            const char* ids[2][4] = {{"enc.cc", "enc.down", "enc.dct", "enc.huff"},
                                     {"dec.huff", "dec.dct", "dec.up", "dec.cc"}};
            double sl = 0, sp = 0;
            bool okl = true, okp = true;
            for (const char* id : ids[enc ? 0 : 1]) {
                auto it = byId.find(id);
                // If a kernel was not measured, neither sum is complete and no estimate is
                // printed. If just the library side is incomplete, the line still appears, with
                // "missing" in the library column.
                if (it == byId.end()) { okl = okp = false; continue; }
                const Row& k = it->second;
                if (k.lib.ok) sl += k.lib.med * k.b.perPixel; else okl = false;
                if (k.peer.ok) sp += k.peer.med * k.b.perPixel; else okp = false;
            }
            if (okp) {
                SideRes L, P;
                L.ok = okl;
                L.med = sl;
                L.status = "missing";
                P.ok = true;
                P.med = sp;
                char rt[32] = "-", mpx[32];
                if (okl) snprintf(rt, sizeof rt, "%.2f", sl / sp);
                snprintf(mpx, sizeof mpx, "%.1f", 1e3 / sp);
                printf(ihdr, enc ? "  kernel sum: cc+down+fdct+huff" : "  kernel sum: huff+idct+up+cc",
                       "per pixel, q95 entropy", "px", fmt_ns(L).c_str(), fmt_ns(P).c_str(), rt, mpx);
            }
            continue;
        }
        // The wavelet rows have no peer, so the memcpy time takes its place in both the ratio and
        // the noise figure.
        const SideRes& other = section == "wavelet" ? R.mem : R.peer;
        std::string ratio = "-";
        bool bad = !R.check.empty() && R.check[0] == '!';
        if (R.lib.ok && other.ok && other.med > 0) {
            double rt = R.lib.med / other.med;
            char t[32];
            // '!' marks a failed output check and '*' a row kept out of the mean by its geo flag.
            // The failed check takes precedence when both apply.
            snprintf(t, sizeof t, bad ? "%.2f!" : b.geo ? "%.2f" : "%.2f*", rt);
            ratio = t;
            if (b.geo && !bad) ratios.push_back(rt);
            if (bad) notes.push_back(b.name + " " + b.size + ": output check failed, ratio not counted");
        }
        std::string libs = fmt_ns(R.lib);
        if (!R.lib.ok && R.lib.status.rfind("missing", 0) == 0) {
            // "missing " is 8 characters long, so a longer status contains function names. These
            // go to the notes to keep the column narrow, and without the size in the text, so the
            // large and small variants give the same note.
            if (g_libLoaded && R.lib.status.size() > 8) notes.push_back(b.name + ": " + R.lib.status);
            libs = "missing";
        } else if (!R.lib.ok && R.lib.status != "-") {
            notes.push_back(b.name + " " + b.size + ": library " + R.lib.status);
        }
        char nz[16];
        snprintf(nz, sizeof nz, "%.1f", std::max(noise_pct(R.lib), noise_pct(other)));
        std::string memc = section == "wavelet" ? "" : (R.mem.ok ? fmt_ns(R.mem) : "-");
        printf(hdr, b.name.c_str(), b.size.c_str(), b.unit.c_str(), libs.c_str(), fmt_ns(other).c_str(),
               ratio.c_str(), memc.c_str(), nz, R.check.c_str());
        // Looks ahead for another kernel row that the filter would let through. The summary is
        // printed after the last row that really runs, not after the last one in the list.
        bool lastKernel = true;
        for (const Bench* p = &b + 1; p < benches.data() + benches.size(); p++)
            if (p->section == "kernel" &&
                (g_opt.only.empty() || (p->name + " " + p->size).find(g_opt.only) != std::string::npos))
                lastKernel = false;
        if (section == "kernel" && lastKernel) {
            if (ratios.empty()) {
                printf("geometric mean of lib/peer: n/a (no kernel measured on both sides)\n");
            } else {
                // Averaging logarithms treats a ratio and its inverse alike: 0.5 and 2.0 give
                // 1.000, where the plain average would be 1.25.
                double s = 0;
                for (double r : ratios) s += std::log(r);
                printf("geometric mean of lib/peer over %zu kernels: %.3f  (< 1.0: library faster)\n", ratios.size(),
                       std::exp(s / (double)ratios.size()));
            }
        }
    }
    printf("\nunits: px = pixel, fpx = full-resolution sample of the plane, blk = 8x8 block, smp = wavelet sample;"
           " noise%% = interquartile range / median of the worse side; * = not in the geometric mean;\n"
           "       check: library output vs peer output (or vs the file's scan); ! = beyond tolerance, not counted\n");
    if (!notes.empty()) {
        printf("notes:\n");
        // Sorting puts equal notes next to each other, which std::unique needs in order to remove
        // the repeats.
        std::sort(notes.begin(), notes.end());
        notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
        for (auto& s : notes) printf("  %s\n", s.c_str());
    }
    printf("run time %.1f s\n", (now_ns() - tStart) / 1e9);
    return 0;
}
