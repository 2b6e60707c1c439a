// A plain driver for a fuzz target, for builds without libFuzzer (the
// aarch64 cross build run under qemu): calls LLVMFuzzerTestOneInput on every
// file of the directories and files given, then on N inputs drawn from a
// fixed-seed generator with --random N (sizes 1..512 bytes). A failed check
// in the target aborts, which fails the test.
//
//   replay [--random N] corpus-dir-or-file...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void run_file(const std::filesystem::path& p, long& count) {
    std::ifstream f(p, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++count;
}

}  // namespace

int main(int argc, char** argv) {
    long files = 0, generated = 0;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--random") == 0 && a + 1 < argc) {
            const long n = std::strtol(argv[++a], nullptr, 10);
            std::mt19937 rng(0x5eed1234u);
            std::vector<uint8_t> buf;
            for (long i = 0; i < n; ++i) {
                buf.resize(1 + rng() % 512);
                for (auto& b : buf) b = static_cast<uint8_t>(rng());
                LLVMFuzzerTestOneInput(buf.data(), buf.size());
                ++generated;
            }
            continue;
        }
        const std::filesystem::path p(argv[a]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file()) run_file(e.path(), files);
        } else {
            run_file(p, files);
        }
    }
    if (files + generated == 0) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    std::printf("replay: %ld corpus files, %ld generated inputs\n", files, generated);
    return 0;
}
