#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "FakeWmiWorld.h"
#include "ImportSeams.h"
#include "LocatorRegistration.h"

extern const wchar_t kProbeClass[];
extern const wchar_t kAdapterClass[];
extern const wchar_t kMarvellName[]; // a Marvell adapter's InstanceName
// What each operation passes to CoInitializeSecurity: no descriptor, the
// default service list (-1), RPC_C_AUTHN_LEVEL_DEFAULT (0),
// RPC_C_IMP_LEVEL_IMPERSONATE (3), EOAC_NONE, nothing reserved.
extern const char kSecurityArguments[];

FakeInstance ProbeInstance(const std::string &label, const OwnedVariant &value);
FakeInstance Adapter(const std::string &label, const OwnedVariant &name);
FakeInstance NamedAdapter(const std::string &label, const wchar_t *name);

// A fake WMI registered for the locator class, with both classes present
// and empty until a test fills them.
class WmiTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // True when the calling thread is in no apartment of its own.
    static bool ThreadOutsideApartment();
    // Every call the fake saw came from inside the multithreaded apartment.
    void ExpectAllCallsInMta() const;

    FakeWmiWorld world;
    std::unique_ptr<LocatorRegistration> registration;
};
