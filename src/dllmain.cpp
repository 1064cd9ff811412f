// The DLL's entry point. The module links no C runtime, so this is the whole
// of what runs at load and unload: nothing, and success for every reason.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
