#pragma once

#include <windows.h>

#include "ResultText.h"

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

// Answers shown in words of their own: Task Scheduler's, which the system's
// message table lacks
// (https://learn.microsoft.com/windows/win32/taskschd/task-scheduler-error-and-success-constants),
// and every form of "access denied", which needs the check run elevated.
const WCHAR kRunElevated[] = L"access denied: run NightjarCheck.exe elevated, from an "
                             L"administrator's command prompt";
const ResultWords kResultWords[] = {
    {0x00000005, kRunElevated},                    // ERROR_ACCESS_DENIED
    {static_cast<LONG>(0x80070005), kRunElevated}, // E_ACCESSDENIED
    {static_cast<LONG>(0x80041003), kRunElevated}, // WBEM_E_ACCESS_DENIED
    {0x00041300, L"the task is ready to run at its next scheduled time"},
    {0x00041301, L"the task is running"},
    {0x00041302, L"the task is disabled"},
    {0x00041303, L"the task has not run yet"},
    {0x00041304, L"no more runs are scheduled"},
    {0x00041306, L"the last run was ended by a user"},
    {0x00041307, L"the task has no trigger, or none enabled"},
    {static_cast<LONG>(0x8004130F), L"no account information is stored for the task"},
    {static_cast<LONG>(0x80041315), L"the Task Scheduler service is not running"},
    {static_cast<LONG>(0x8004131E), L"the trigger's end boundary is past"},
    {static_cast<LONG>(0x8004131F), L"an instance of the task was already running"},
    {static_cast<LONG>(0x80041324), L"a condition of the task kept it from running"},
    {static_cast<LONG>(0x80041326), L"the task is disabled"},
};
// The table as the descriptions take it, defined once (ErrorText.cpp).
extern const OwnWords kOwnWords;

const WCHAR kProgrammableQuery[] = L"-devicequery wake_programmable";
const WCHAR kArmedQuery[] = L"-devicequery wake_armed";
// The whole run's one deadline. A query answers within a second on
// Windows; one that has not ended by then is stuck, and the check must
// still end: a fleet's script waits 50 s for it, inside Configuration
// Manager's default of 60 s for a compliance script.
const DWORD kRunTimeLimitMs = 40000;
const DWORD kToolPollMs = 50;
// More than any machine's list of wake devices.
const DWORD kToolOutputLimit = 64 * 1024;
// What a tool writing UTF-16 may put first; it is no part of the text.
const WCHAR kByteOrderMark = 0xFEFF;

// WMI and Task Scheduler are read on threads of their own, waited for on
// the main thread until the deadline, then left behind: a call that cannot
// be given a limit (connecting, a query, any of Task Scheduler's) may never
// come back. WMI's enumerations stop this long before the deadline, so a
// reading that is only slow still gives its objects back.
const DWORD kWmiGraceMs = 2000;
// More adapters than any machine has; the list is not read past it.
const LONG kWmiInstanceLimit = 256;
// Room for the names of the Marvell and Atheros adapters WMI lists.
const int kAdapterNamesLength = 1024;
// The Marvell and Atheros adapters kept one by one for the judgements and
// the inventory; one instance name's room.
const int kVendorAdapterLimit = 16;
const int kInstanceNameLength = 256;
const IID kClassObjectInterface = // IID_IWbemClassObject
    {0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// Where Windows gives an adapter's MAC address: an embedded
// MSNdis_NetworkAddress whose Address holds its six bytes, by the same
// InstanceName as the wake setting.
const WCHAR kAddressQuery[] = L"SELECT * from MSNdis_EthernetCurrentAddress";
const WCHAR kAddressProperty[] = L"NdisCurrentAddress";
const WCHAR kAddressBytesProperty[] = L"Address";
const int kMacLength = 6;

// An adapter's device and driver keys, in the 64-bit view of HKLM. The
// device instance names its driver key under the network adapters' class.
const WCHAR kEnumKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\";
const WCHAR kDriverValue[] = L"Driver";
const WCHAR kClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\";
const WCHAR kNetClass[] = L"{4d36e972-e325-11ce-bfc1-08002be10318}";
// The power management keywords, "0" or "1" as strings, from
// https://learn.microsoft.com/en-us/windows-hardware/drivers/network/standardized-inf-keywords-for-power-management
const WCHAR kWakeOnMagicPacketValue[] = L"*WakeOnMagicPacket";
const WCHAR kSleepOnDisconnectValue[] = L"*DeviceSleepOnDisconnect";
const WCHAR kDriverDescValue[] = L"DriverDesc";
const WCHAR kDriverVersionValue[] = L"DriverVersion";
const WCHAR kDriverDateValue[] = L"DriverDate";
// Longer than any of these values; a longer one is not read.
const int kRegistryTextLength = 256;

// Fast Startup, and hibernation, without which there is none.
const WCHAR kSessionPowerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power";
const WCHAR kHiberbootValue[] = L"HiberbootEnabled";
const WCHAR kPowerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Power";
const WCHAR kHibernateValue[] = L"HibernateEnabled";

const WCHAR kLastWakeQuery[] = L"-lastwake";

// The fixed part of a version resource, read without VERSION.dll: that DLL
// is not one of Windows' KnownDLLs, so a copy beside the exe would be loaded
// first when the exe imports it.
const WORD kVersionResourceType = 16; // RT_VERSION, in its wide form
const WCHAR kVersionInfoKey[] = L"VS_VERSION_INFO";
const DWORD kFixedFileInfoSignature = 0xFEEF04BD;

// The command line's switches, and the exit code when it is not understood.
const WCHAR kJsonSwitch[] = L"json";
const WCHAR kFleetSwitch[] = L"fleet";
const WCHAR kPortableSwitch[] = L"portable";
const WCHAR kHelpSwitch[] = L"help";
const WCHAR kShortHelpSwitch[] = L"?";
const int kUsageExitCode = 87; // ERROR_INVALID_PARAMETER

// /fleet's one line: what Intune and Configuration Manager keep of a
// script's output fits in it. Exit codes: armed, with warnings or not; not.
const int kFleetLineLimit = 2000;
const int kFleetArmedExitCode = 0;
const int kFleetNotArmedExitCode = 1;
// The line that confirms the machine is armed: without its PASS, /fleet
// says NOT ARMED even when nothing failed.
const WCHAR kWakeArmedCheck[] = L"wake-armed";
} // namespace CheckNames
