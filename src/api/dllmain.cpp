// SPDX-License-Identifier: Apache-2.0
// Windows module entry of the DLL: it only turns off the per-thread attach and detach
// notifications, which the library has no use for. Other platforms need no entry.
#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
