// `vkt batch`: one command over many files on a pool of threads, one codec
// context per file. Outputs are named DIR/<input stem>.<ext>; a progress bar
// goes to standard error when it is a terminal, and otherwise nothing but
// the lines of failed or damaged files and the closing summary.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"

namespace vkttool {
namespace {

using Clock = std::chrono::steady_clock;

// One unit of work per input file, at the same index as in the inputs. The tasks are filled in
// before the pool starts and only read afterwards, so the workers share them without a lock.
struct Task {
    std::string input;
    std::string output;      // for decode without a fixed type: without extension
    // Input size for the rate, the time left and the summary; stays 0 when stat fails.
    uint64_t bytes = 0;
    std::string conflict;    // another input with the same output name
};

// Rounds to whole seconds: 75.4 gives "1:15" and 3599.6 gives "1:00:00". The negated test also
// catches NaN, and the -1 that draw_locked passes when there is no rate yet; 359999 s is 99:59:59.
std::string format_time(double s) {
    if (!(s >= 0) || s > 359999) return "--:--";
    const long t = long(s + 0.5);
    char b[32];
    if (t >= 3600) std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    else std::snprintf(b, sizeof b, "%ld:%02ld", t / 60, t % 60);
    return b;
}

// Shared by the workers and the ticker thread: the counters are atomics, and print_ keeps whole
// lines and redraws from mixing on standard error.
class Progress {
public:
    Progress(size_t files, uint64_t bytes, bool bar) : files_(files), bytes_(bytes), bar_(bar), start_(Clock::now()) {}

    // Only counts; the new totals show at the next redraw.
    void file_done(uint64_t bytes) {
        done_ += 1;
        doneBytes_ += bytes;
    }

    // A line for a failed or damaged file, printed under the bar.
    void line(const std::string& text) {
        std::lock_guard<std::mutex> g(print_);
        // Return to column 0 and erase the bar, so that the text takes its place; the bar is then
        // drawn again under the same lock.
        if (bar_) std::fputs("\r\033[K", stderr);
        std::fputs(text.c_str(), stderr);
        if (bar_) draw_locked();
        std::fflush(stderr);
    }

    void draw() {
        std::lock_guard<std::mutex> g(print_);
        draw_locked();
        std::fflush(stderr);
    }

    void clear() {
        if (!bar_) return;
        std::lock_guard<std::mutex> g(print_);
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    bool bar() const { return bar_; }

private:
    // The caller must hold print_. The mutex is not recursive, which is why line() calls this and
    // not draw().
    void draw_locked() {
        if (!bar_) return;
        // One snapshot, so the count, the bar length and the final "0:00" agree while workers go
        // on counting.
        const size_t done = done_;
        const uint64_t db = doneBytes_;
        const double t = seconds();
        const double rate = t > 0 ? double(db) / t : 0;
        // The clamp keeps the unsigned difference from wrapping; -1 makes format_time print
        // "--:--".
        const double left = rate > 0 ? double(bytes_ - (db < bytes_ ? db : bytes_)) / rate : -1;
        const int width = 30;
        // Rounds down: 5 of 8 files fill 18 of the 30 places. With no files the bar is full, which
        // avoids dividing by zero.
        const int fill = files_ ? int(double(width) * double(done) / double(files_)) : width;
        std::string b(size_t(fill), '=');
        b.resize(size_t(width), ' ');
        std::fprintf(stderr, "\r\033[K[%s] %zu/%zu files  %.1f MB/s  %s left", b.c_str(), done, files_, rate / 1e6,
                     done == files_ ? "0:00" : format_time(left).c_str());
    }

    const size_t files_;
    const uint64_t bytes_;
    const bool bar_;
    const Clock::time_point start_;
    std::atomic<size_t> done_{0};
    std::atomic<uint64_t> doneBytes_{0};
    std::mutex print_;
};

}  // namespace

// Checks the whole command line before touching the file system, then builds the task list and
// lets the workers drain it. Failures of single files do not stop the run; they are counted and
// decide the exit code at the end.
int cmd_batch(int argc, char** argv) {
    if (argc < 1) return usage_error("batch takes a command: encode, decode or transcode", "batch");
    const std::string cmd = argv[0];
    if (cmd != "encode" && cmd != "decode" && cmd != "transcode")
        return usage_error("batch runs encode, decode or transcode, not " + cmd, "batch");
    Options o;
    std::string outDir;
    int jobs = 0;
    bool overwrite = false, png = false, endOfOptions = false;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!endOfOptions && a == "--") {
            endOfOptions = true;
            continue;
        }
        // A lone "-" and an empty argument count as inputs, as does everything after "--".
        if (endOfOptions || a.size() < 2 || a[0] != '-') {
            inputs.push_back(a);
            continue;
        }
        if (a == "--out") {
            if (i + 1 >= argc || !*argv[i + 1]) return usage_error("--out takes a directory", "batch");
            outDir = argv[++i];
        } else if (a == "--jobs" || a == "-j") {
            if (i + 1 >= argc || !parse_int_arg(argv[++i], 0, 4096, jobs))
                return usage_error("--jobs takes a number from 0 (one per core) to 4096", "batch");
        } else if (a == "--overwrite") {
            overwrite = true;
        } else if (a == "--format" && cmd == "decode") {
            // A missing value becomes an empty string and ends in the usage error below.
            const std::string f = i + 1 < argc ? argv[++i] : "";
            if (f == "png") png = true;
            else if (f == "pnm") png = false;
            else return usage_error("--format takes pnm or png", "batch");
        } else {
            std::string err;
            const int t = parse_codec_option(cmd, argc, argv, i, o, err);
            if (t < 0) return usage_error(err, "batch");
            if (t == 0) return usage_error("unknown option " + a + " for batch " + cmd, "batch");
        }
    }
    if (outDir.empty()) return usage_error("batch needs --out DIR", "batch");
    if (inputs.empty()) return usage_error("batch needs at least one input file", "batch");
    struct stat st;
    if (stat(outDir.c_str(), &st) != 0) {
        // Creates the last path component only, so the parent directory must exist.
        if (mkdir(outDir.c_str(), 0777) != 0) {
            std::fprintf(stderr, "vkt: %s: cannot create the output directory\n", outDir.c_str());
            return kExitError;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "vkt: %s: not a directory\n", outDir.c_str());
        return kExitError;
    }
    while (outDir.size() > 1 && outDir.back() == '/') outDir.pop_back();

    // Output names, and inputs that would write the same one.
    std::vector<Task> tasks(inputs.size());
    // Output path without extension, mapped to the index of the first input that claimed it.
    std::map<std::string, size_t> byName;
    uint64_t total = 0;
    for (size_t k = 0; k < inputs.size(); ++k) {
        Task& t = tasks[k];
        t.input = inputs[k];
        const std::string base = outDir + "/" + stem_of(inputs[k]);
        t.output = cmd == "decode" ? base : base + ".jpg";
        struct stat s;
        // An input that cannot be examined still stays in the list as a task.
        if (stat(t.input.c_str(), &s) == 0) t.bytes = uint64_t(s.st_size);
        total += t.bytes;
        // The first input keeps the name; later ones record it as their conflict and are failed by
        // the worker.
        const auto it = byName.find(base);
        if (it != byName.end()) t.conflict = inputs[it->second];
        else byName.emplace(base, k);
    }

    // hardware_concurrency may return 0 when the count is unknown; the next line raises that to 1.
    if (jobs == 0) jobs = int(std::thread::hardware_concurrency());
    if (jobs < 1) jobs = 1;
    if (size_t(jobs) > tasks.size()) jobs = int(tasks.size());

    Progress progress(tasks.size(), total, isatty(STDERR_FILENO) != 0);
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0}, warned{0}, skipped{0};
    auto worker = [&] {
        for (;;) {
            // The atomic increment hands each index to exactly one worker, so no queue or lock is
            // needed.
            const size_t k = next++;
            if (k >= tasks.size()) return;
            const Task& t = tasks[k];
            Outcome r;
            // Tested before anything is written, so even with --overwrite two inputs cannot write
            // the same output.
            if (!t.conflict.empty()) {
                r.status = kExitError;
                r.file = t.input;
                r.message = "its output name is taken by " + t.conflict + " (same stem)";
            } else if (cmd == "decode") {
                // The output has no extension yet, so the existence test below cannot serve here;
                // decode_file is given !overwrite instead.
                r = decode_file(t.input, t.output, ImageType::PPM, o, true, png, !overwrite);
            } else if (!overwrite && file_exists(t.output)) {
                r.skipped = true;
            } else if (cmd == "encode") {
                r = encode_file(t.input, t.output, o);
            } else {
                r = transcode_file(t.input, t.output, o);
            }
            if (r.skipped) skipped++;
            if (r.status == kExitError) {
                failed++;
                progress.line("vkt: " + r.file + ": " + r.message + "\n");
            } else if (r.status == kExitWarning) {
                warned++;
                progress.line("vkt: " + r.file + ": warning: " + r.message + "\n");
            }
            // Counted for failed and skipped files too, so that the bar reaches its end.
            progress.file_done(t.bytes);
        }
    };

    // Guards finished, and is the mutex the ticker waits with.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread ticker;
    if (progress.bar()) progress.draw();  // at once, however short the run
    if (progress.bar())
        ticker = std::thread([&] {
            std::unique_lock<std::mutex> lk(m);
            while (!finished) {
                // Releases m while waiting. An early wake-up merely redraws the bar sooner.
                cv.wait_for(lk, std::chrono::milliseconds(200));
                if (!finished) progress.draw();
            }
        });
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker as well: 4 jobs make 3 extra threads.
    for (int j = 1; j < jobs; ++j) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    if (ticker.joinable()) {
        {
            std::lock_guard<std::mutex> g(m);
            // Set under the lock, so the change cannot fall between the ticker's test and its
            // wait, where the notification would be lost.
            finished = true;
        }
        cv.notify_all();
        ticker.join();
        // Only after the join, since a ticker still running could draw the bar again.
        progress.clear();
    }

    const double secs = progress.seconds();
    const size_t n = tasks.size(), bad = failed, warn = warned, skip = skipped;
    // Files with warnings count as written: of 10 files with 1 failed, 2 skipped and 3 with
    // warnings, 7 are written.
    std::fprintf(stderr,
                 "vkt batch %s: %zu file%s: %zu written, %zu skipped (already there), %zu with warnings, %zu failed; "
                 "%.1f MB in %.2f s (%.1f MB/s)\n",
                 cmd.c_str(), n, n == 1 ? "" : "s", n - bad - skip, skip, warn, bad, double(total) / 1e6, secs,
                 secs > 0 ? double(total) / 1e6 / secs : 0.0);
    // A failure outranks a warning; skipped files leave the exit code alone.
    return bad ? kExitError : warn ? kExitWarning : kExitOk;
}

}  // namespace vkttool
