// Which library functions this build provides (see missing_functions.c).
#include <cstring>
#include <string>

#include "codec.h"

extern "C" const char* vktc_missing_list;

namespace vktc {

const char* missing_functions() { return vktc_missing_list; }

bool have_function(const char* name) {
    const std::string key = std::string(" ") + name + " ";
    return std::strstr(vktc_missing_list, key.c_str()) == nullptr;
}

}  // namespace vktc
