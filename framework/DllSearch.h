#pragma once

// Restricts the search for DLLs loaded by name to the system directory. An
// elevated process calls it first, before anything in the run can load one.
void RestrictDllSearch();
