/* Loads a build of libvkt by path with dlopen and resolves its 75 exported
 * names with dlsym into a table of typed function pointers, so that the peer
 * benchmark can time any build (the one of this tree by default) without
 * being relinked. Several builds can be loaded side by side (RTLD_LOCAL). */
#ifndef VKT_LOADER_H
#define VKT_LOADER_H

#include <dlfcn.h>
#include <cstdio>
#include <string>
#include <vector>
#include "vkt.h"
#include "vkt_names.h"

struct VktLib {
    void* handle = nullptr;
    std::string path;
    std::vector<std::string> missing;
#define VKT_FN_MEMBER(name) decltype(&::name) name = nullptr;
    VKT_ALL_FUNCS(VKT_FN_MEMBER)
#undef VKT_FN_MEMBER

    bool load(const std::string& p) {
        path = p;
        handle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) { std::fprintf(stderr, "dlopen %s: %s\n", p.c_str(), dlerror()); return false; }
#define VKT_FN_RESOLVE(name) \
        name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
        if (!name) missing.push_back(#name);
        VKT_ALL_FUNCS(VKT_FN_RESOLVE)
#undef VKT_FN_RESOLVE
        return true;
    }
};

#endif
