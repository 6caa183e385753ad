// The restriction of the DLL search as a build without it would have it:
// linked into a build of NightjarCheck.exe, this stands in for the one in
// framework/, and the check's entry restricts nothing. The check's
// planted-DLL row must see its DLL loaded by that build, or it could not fail.
#include "DllSearch.h"

void RestrictDllSearch()
{
}
