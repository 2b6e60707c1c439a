// Writing a file from quantized coefficients given as vktcCoefficients:
// shared by vktcEncoderWriteCoefficients and the transcoder.
#ifndef VKTC_ENCODE_COEFFICIENTS_H
#define VKTC_ENCODE_COEFFICIENTS_H

#include "encode_internal.h"
#include "vktcodec.h"

namespace vktc {

struct CoefWriteOptions {
    bool progressive = false;
    bool optimize = false;
    bool grayscale = false;     // keep the first component of a YCbCr frame only
    int restartRows = 0, restartMcus = 0;
};

// Checks the geometry, tables and pointers of `c`; returns a vktcStatus
// (VKTC_OK or VKTC_ERR_ARGUMENT with a message).
int check_coefficients(const vktcCoefficients* c, std::string& err);

// Writes the whole file (SOI to EOI). `hp` gives the JFIF fields and extra
// segments; its jfif/adobe choice and tables are set here from the colour
// space. Returns a vktcStatus.
// `strides` (may be null) gives each component's blocks per buffer row when
// its buffer is wider than blocksWide.
int write_coefficients(Output& out, const vktcCoefficients* c, const CoefWriteOptions& o, HeaderParams hp,
                       std::string& err, const size_t* strides = nullptr);

}  // namespace vktc

#endif
