#pragma once

#include <windows.h>

// Every name, identifier and limit the check reads or uses.
namespace CheckNames {
// What the package records, in the 64-bit view of HKLM.
const WCHAR kProductKey[] = L"Software\\Nightjar";
const WCHAR kFolderValue[] = L"InstallFolder";
const WCHAR kVersionValue[] = L"Version";
const WCHAR kProgramName[] = L"Nightjar.exe";

const WCHAR kTaskFolder[] = L"\\";
const WCHAR kTaskName[] = L"Nightjar";
// Spelled out rather than taken from a library of every Task Scheduler
// identifier.
const CLSID kTaskSchedulerClass = // CLSID_TaskScheduler
    {0x0F87369F, 0xA4E5, 0x4CFC, {0xBD, 0x3E, 0x73, 0xE6, 0x15, 0x45, 0x72, 0xDD}};
const IID kTaskServiceInterface = // IID_ITaskService
    {0x2FABA4C7, 0x4DA9, 0x4013, {0x96, 0x97, 0x20, 0xCC, 0x3F, 0xD4, 0x0F, 0x85}};
const IID kExecActionInterface = // IID_IExecAction
    {0x4C3D624D, 0xFD6B, 0x49A3, {0xB9, 0xB7, 0x09, 0xCB, 0x3C, 0xD3, 0xF0, 0x47}};
// Task Scheduler's result for a task that has not run yet.
const LONG kTaskHasNotRun = 0x00041303;

const WCHAR kPowercfgFileName[] = L"\\powercfg.exe";
const WCHAR kProgrammableQuery[] = L"-devicequery wake_programmable";
const WCHAR kArmedQuery[] = L"-devicequery wake_armed";
// A query answers within a second on Windows; one that has not ended by
// then is stuck, and the check must still end.
const DWORD kToolTimeLimitMs = 30000;
const DWORD kToolPollMs = 50;
// More than any machine's list of wake devices.
const DWORD kToolOutputLimit = 64 * 1024;

// The command line's one option, and the exit code when it is not understood.
const WCHAR kJsonOption[] = L"json";
const int kUsageExitCode = 87; // ERROR_INVALID_PARAMETER
} // namespace CheckNames
