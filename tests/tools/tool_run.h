// Running the vkt tool from a test: exit status, standard output and
// standard error of one command line (through the shell).
#ifndef VKT_TESTS_TOOLS_TOOL_RUN_H
#define VKT_TESTS_TOOLS_TOOL_RUN_H

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jpeg_peer.h"

namespace tooltest {

struct ToolRun {
    int status = -1;
    std::string out, err;
    int err_lines() const { return int(std::count(err.begin(), err.end(), '\n')); }
};

inline std::string text_of(const std::string& path) {
    const std::vector<uint8_t> v = peer::slurp(path);
    return std::string(v.begin(), v.end());
}

// `vkt ARGS` with stdout and stderr captured into files of the test's
// temporary directory.
inline ToolRun vkt(const std::string& args) {
    const std::string d = peer::temp_dir();
    ToolRun r;
    r.status = peer::run(std::string(VKT_TOOL) + " " + args + " >" + d + "/run.out 2>" + d + "/run.err");
    r.out = text_of(d + "/run.out");
    r.err = text_of(d + "/run.err");
    return r;
}

inline bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

inline bool same_file(const std::string& a, const std::string& b) {
    const std::vector<uint8_t> x = peer::slurp(a), y = peer::slurp(b);
    return !x.empty() && x == y;
}

inline void put(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace tooltest

#endif
