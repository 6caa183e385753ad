// Gives a build of the check the static import of VERSION.dll it had when it
// read its version block through that DLL: the planted-DLL scenario must
// see a version.dll beside this exe loaded, or it could not fail. The
// function is only named, never called: the planted copy does not have it.
#include <windows.h>

#include <winver.h>

extern "C" {
// NOLINTNEXTLINE: one address kept, so the linker keeps the import.
void *volatile g_versionImport = reinterpret_cast<void *>(&GetFileVersionInfoSizeW);
}
