// SDL is loaded when the live back end first calls it, not when a program starts: SDL and the
// forty-odd libraries it pulls in take several milliseconds to map and relocate, a sizeable part
// of rendering a short module to a file, and a headless run never uses them.
//
// A file that calls SDL includes this after <SDL.h>; each call below then goes through the
// table of the library loaded on first use. Without the library, SDL_Init and
// SDL_InitSubSystem fail with SDL_GetError saying why, SDL_WasInit reports nothing running and
// SDL_SetHint, SDL_Quit and SDL_QuitSubSystem do nothing; the other functions are reached only
// after a successful initialisation.
#pragma once
#include <SDL.h>

#define KYV_SDL_FUNCTIONS(X)                                                                                     \
    X(SDL_ClearQueuedAudio) X(SDL_CloseAudioDevice) X(SDL_CreateRenderer) X(SDL_CreateTexture)                  \
    X(SDL_CreateWindow) X(SDL_Delay) X(SDL_DestroyRenderer) X(SDL_DestroyTexture) X(SDL_DestroyWindow)          \
    X(SDL_GL_CreateContext) X(SDL_GL_GetProcAddress) X(SDL_GetAudioDeviceStatus) X(SDL_GetCurrentVideoDriver)   \
    X(SDL_GetError) X(SDL_GetQueuedAudioSize) X(SDL_GetTicks64) X(SDL_Init) X(SDL_InitSubSystem)                \
    X(SDL_OpenAudioDevice) X(SDL_PauseAudioDevice) X(SDL_PollEvent) X(SDL_QueueAudio) X(SDL_Quit)               \
    X(SDL_QuitSubSystem) X(SDL_RenderClear) X(SDL_RenderCopy) X(SDL_RenderPresent) X(SDL_RenderSetLogicalSize)  \
    X(SDL_SetHint) X(SDL_SetWindowFullscreen) X(SDL_StartTextInput) X(SDL_UpdateTexture) X(SDL_WasInit)

namespace host::sdl {

struct Library {
#define KYV_SDL_POINTER(f) decltype(&::f) f = nullptr;
    KYV_SDL_FUNCTIONS(KYV_SDL_POINTER)
#undef KYV_SDL_POINTER
};

// Loads the library on the first call (thread-safe); the same table after.
const Library& Get();

}  // namespace host::sdl

#ifndef KYV_SDL_LIBRARY_SELF
#define KYV_SDL_CALL(f) ::host::sdl::Get().f
#define SDL_ClearQueuedAudio(...) KYV_SDL_CALL(SDL_ClearQueuedAudio)(__VA_ARGS__)
#define SDL_CloseAudioDevice(...) KYV_SDL_CALL(SDL_CloseAudioDevice)(__VA_ARGS__)
#define SDL_CreateRenderer(...) KYV_SDL_CALL(SDL_CreateRenderer)(__VA_ARGS__)
#define SDL_CreateTexture(...) KYV_SDL_CALL(SDL_CreateTexture)(__VA_ARGS__)
#define SDL_CreateWindow(...) KYV_SDL_CALL(SDL_CreateWindow)(__VA_ARGS__)
#define SDL_Delay(...) KYV_SDL_CALL(SDL_Delay)(__VA_ARGS__)
#define SDL_DestroyRenderer(...) KYV_SDL_CALL(SDL_DestroyRenderer)(__VA_ARGS__)
#define SDL_DestroyTexture(...) KYV_SDL_CALL(SDL_DestroyTexture)(__VA_ARGS__)
#define SDL_DestroyWindow(...) KYV_SDL_CALL(SDL_DestroyWindow)(__VA_ARGS__)
#define SDL_GL_CreateContext(...) KYV_SDL_CALL(SDL_GL_CreateContext)(__VA_ARGS__)
#define SDL_GL_GetProcAddress(...) KYV_SDL_CALL(SDL_GL_GetProcAddress)(__VA_ARGS__)
#define SDL_GetAudioDeviceStatus(...) KYV_SDL_CALL(SDL_GetAudioDeviceStatus)(__VA_ARGS__)
#define SDL_GetCurrentVideoDriver(...) KYV_SDL_CALL(SDL_GetCurrentVideoDriver)(__VA_ARGS__)
#define SDL_GetError(...) KYV_SDL_CALL(SDL_GetError)(__VA_ARGS__)
#define SDL_GetQueuedAudioSize(...) KYV_SDL_CALL(SDL_GetQueuedAudioSize)(__VA_ARGS__)
#define SDL_GetTicks64(...) KYV_SDL_CALL(SDL_GetTicks64)(__VA_ARGS__)
#define SDL_Init(...) KYV_SDL_CALL(SDL_Init)(__VA_ARGS__)
#define SDL_InitSubSystem(...) KYV_SDL_CALL(SDL_InitSubSystem)(__VA_ARGS__)
#define SDL_OpenAudioDevice(...) KYV_SDL_CALL(SDL_OpenAudioDevice)(__VA_ARGS__)
#define SDL_PauseAudioDevice(...) KYV_SDL_CALL(SDL_PauseAudioDevice)(__VA_ARGS__)
#define SDL_PollEvent(...) KYV_SDL_CALL(SDL_PollEvent)(__VA_ARGS__)
#define SDL_QueueAudio(...) KYV_SDL_CALL(SDL_QueueAudio)(__VA_ARGS__)
#define SDL_Quit(...) KYV_SDL_CALL(SDL_Quit)(__VA_ARGS__)
#define SDL_QuitSubSystem(...) KYV_SDL_CALL(SDL_QuitSubSystem)(__VA_ARGS__)
#define SDL_RenderClear(...) KYV_SDL_CALL(SDL_RenderClear)(__VA_ARGS__)
#define SDL_RenderCopy(...) KYV_SDL_CALL(SDL_RenderCopy)(__VA_ARGS__)
#define SDL_RenderPresent(...) KYV_SDL_CALL(SDL_RenderPresent)(__VA_ARGS__)
#define SDL_RenderSetLogicalSize(...) KYV_SDL_CALL(SDL_RenderSetLogicalSize)(__VA_ARGS__)
#define SDL_SetHint(...) KYV_SDL_CALL(SDL_SetHint)(__VA_ARGS__)
#define SDL_SetWindowFullscreen(...) KYV_SDL_CALL(SDL_SetWindowFullscreen)(__VA_ARGS__)
#define SDL_StartTextInput(...) KYV_SDL_CALL(SDL_StartTextInput)(__VA_ARGS__)
#define SDL_UpdateTexture(...) KYV_SDL_CALL(SDL_UpdateTexture)(__VA_ARGS__)
#define SDL_WasInit(...) KYV_SDL_CALL(SDL_WasInit)(__VA_ARGS__)
#endif
