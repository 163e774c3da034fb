#pragma once
// The platform's portable types keep a Windows handle as a number; this turns it back.
#include <windows.h>

#include <cstdint>

namespace qz::platform {

inline HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace qz::platform
