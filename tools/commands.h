// The work of one file for each of the tool's codec commands (encode, decode,
// transcode), shared by the single-file commands and by `vkt batch`. Each
// call uses its own codec context, so calls on different files may run on
// different threads at once.
#ifndef VKT_TOOLS_COMMANDS_H
#define VKT_TOOLS_COMMANDS_H

#include <cstdint>
#include <string>

#include "image_io.h"

namespace vkttool {

struct Options {
    // Every codec command
    int threads = 1;          // codec worker threads per file; 0 = one per core
    int64_t maxMemory = -1;   // bytes a context may hold whole; -1 = the library's default
    // decode
    bool strict = false;
    // encode (and, where they apply, transcode)
    int quality = 75;
    bool progressive = false;
    bool baseline = false;    // transcode: sequential output
    bool optimize = false;
    bool gray = false;
    int sampling = 2;         // vktcSubsampling: 0 444, 1 422, 2 420
    int restartRows = 0;
    int restartMcus = 0;
    int copy = 1;             // vktcCopy for transcode (jpegtran's default: comments)
};

// Exit statuses of the tool, for one file and for the whole run.
enum ExitStatus { kExitOk = 0, kExitError = 1, kExitWarning = 2 };

struct Outcome {
    int status = kExitOk;     // kExitOk, kExitError or kExitWarning
    bool skipped = false;     // batch: the output was already there
    std::string file;         // the file the message is about
    std::string message;      // the error or warning ("" when all went well)
    std::string output;       // the output written (or that would have been)
};

Outcome encode_file(const std::string& in, const std::string& out, const Options& o);

// `type` gives the output file's type. With `autoType`, `out` is the output
// name without extension: the type follows the file's components (.pgm for
// one, .ppm for three, .pam for four), or is PNG with `png`, and the name
// gets the matching extension. With `skipExisting`, an existing output
// (known once the header is read) is left alone and the outcome is skipped.
Outcome decode_file(const std::string& in, const std::string& out, ImageType type, const Options& o,
                    bool autoType = false, bool png = false, bool skipExisting = false);

Outcome transcode_file(const std::string& in, const std::string& out, const Options& o);

// `vkt batch ...` (argv after "batch").
int cmd_batch(int argc, char** argv);

// The option at argv[i] if it is one of `command`'s codec options
// ("encode", "decode" or "transcode"): 1 when taken (i then indexes its last
// word), 0 when it is not one of them, -1 for a bad value (message in err).
int parse_codec_option(const std::string& command, int argc, char** argv, int& i, Options& o,
                       std::string& err);

// Parsing shared by the commands. Each returns false for a bad value.
bool parse_int_arg(const char* s, long lo, long hi, int& v);
bool parse_size_arg(const char* s, int64_t& v);

// Prints "vkt: <what>" and the usage text of `command` (or of every command)
// to stderr; returns the usage exit status (1).
int usage_error(const std::string& what, const std::string& command);

bool file_exists(const std::string& path);

}  // namespace vkttool

#endif
