#define KYV_SDL_LIBRARY_SELF
#include "host/live/sdl_library.h"

#include <dlfcn.h>

#include <string>

namespace host::sdl {

namespace {

std::string gMissing;  // why the library could not be loaded

// The ALSA library, which SDL's sound goes through where no sound server runs, prints errors of
// its own on standard error (eight lines where there is no sound card) before SDL reports the
// failure that the programs then put in their words. Its error handler is one for the library:
// set while this reference holds it loaded, it also serves the SDL that loads it later.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);  // never closed: the handler stays
    if (!alsa) return;
    using SetHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(IgnoreAlsaError);
}

Library Load() {
    Library lib;
    void* handle = dlopen(KYV_SDL_SONAME, RTLD_NOW | RTLD_LOCAL);
    bool complete = handle != nullptr;
    if (handle) {
#define KYV_SDL_RESOLVE(f)                                                     \
    lib.f = reinterpret_cast<decltype(lib.f)>(dlsym(handle, #f));              \
    if (!lib.f && complete) {                                                  \
        complete = false;                                                      \
        gMissing = std::string(KYV_SDL_SONAME) + " has no " #f;                \
    }
        KYV_SDL_FUNCTIONS(KYV_SDL_RESOLVE)
#undef KYV_SDL_RESOLVE
    } else {
        const char* why = dlerror();
        gMissing = why ? why : "cannot load " KYV_SDL_SONAME;
    }
    if (complete) {
        QuietAlsa();
        return lib;
    }
    Library none;
    none.SDL_Init = [](Uint32) { return -1; };
    none.SDL_InitSubSystem = [](Uint32) { return -1; };
    none.SDL_GetError = [] { return gMissing.c_str(); };
    none.SDL_WasInit = [](Uint32) -> Uint32 { return 0; };
    none.SDL_SetHint = [](const char*, const char*) { return SDL_FALSE; };
    none.SDL_Quit = [] {};
    none.SDL_QuitSubSystem = [](Uint32) {};
    return none;
}

}  // namespace

const Library& Get() {
    static const Library lib = Load();
    return lib;
}

}  // namespace host::sdl
