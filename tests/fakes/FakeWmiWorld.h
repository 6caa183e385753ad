#pragma once

#include <windows.h>
#include <wbemcli.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OwnedVariant.h"

// One WMI instance as a scenario describes it; the label names it in the
// call record.
struct FakeInstance
{
    std::string label;
    std::vector<std::pair<std::wstring, OwnedVariant>> properties;
    // Object-valued properties with contents: each read hands out a new
    // object of this instance.
    std::vector<std::pair<std::wstring, FakeInstance>> embedded;

    const OwnedVariant *Find(const std::wstring &name) const;
    void Set(const std::wstring &name, const VARIANT &value);
};

struct FakeCall
{
    std::string text;      // what was called, with its arguments
    std::string apartment; // the caller's COM apartment at the time
};

// What the fake WMI serves, which steps it fails, and what it was asked.
// Steps that can fail: "locator", "connect", "blanket", "query:<class>",
// "next", "put", "putinstance"; with "#N" appended, only in the Nth session
// (the Nth locator created). Steps that can stall, as a stuck provider does:
// "connect", "query:<class>" and "next", which gives up at its own timeout.
class FakeWmiWorld
{
public:
    std::map<std::wstring, std::vector<FakeInstance>> classes;
    std::map<std::string, HRESULT> failures;
    std::map<std::string, DWORD> stalls; // milliseconds

    std::vector<FakeCall> calls; // every method call, and each object's last Release
    std::function<void(const FakeCall &)> onCall; // e.g. to write a file as calls happen
    // Each string a Get hands out, now the caller's to free.
    std::function<void(BSTR)> onStringHandedOut;
    LONG liveObjects = 0;
    int sessions = 0;

    HRESULT FailureAt(const std::string &step) const;
    DWORD StallAt(const std::string &step) const;
    // Sleeps for the step's stall; no call at all without one, as the unit
    // tests count the program's own pauses.
    void Stall(const std::string &step) const;
    void Record(const std::string &text);

    // Calls whose text starts with prefix, in order.
    std::vector<std::string> CallsStartingWith(const std::string &prefix) const;
    // The stored instance of a class with this label, or NULL.
    FakeInstance *FindInstance(const std::wstring &className, const std::string &label);
};

// Text helpers shared by the fakes and their records.
std::string Narrow(const std::wstring &text);
std::string DescribeVariant(const VARIANT &value);
std::string DescribeBstrArgument(const BSTR text); // quoted, with [bstr] or [not-bstr]
std::string DescribeApartment();
std::string DescribePresence(const void *pointer); // "given" or "null"

// The class object to register for CLSID_WbemLocator; its locators serve world.
IClassFactory *CreateFakeLocatorFactory(FakeWmiWorld *world);
