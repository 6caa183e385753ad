#pragma once

#include <windows.h>
#include <oleauto.h>

// The one match of an adapter's instance name against the Marvell and
// Atheros markers, shared by every program that looks for the adapter.

// Replaces *name with the cell's string in the thread's ANSI code page, a
// block of the process heap the caller frees. NULL stands for the empty
// name: the cell holds no string, or there was no memory for the copy.
void ConvertAdapterName(const VARIANT &cell, char **name);

// TRUE when the converted name carries a vendor marker where a character
// starts, never inside a double-byte one.
BOOL HasVendorMarker(const char *name);
