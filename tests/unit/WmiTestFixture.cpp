/*
 * Builds the fake instances and the surroundings the WMI tests share. SetUp registers the fake
 * locator, resets the call counters and starts watching strings; TearDown unregisters it and
 * resets the seams. The apartment helpers let a test check where calls ran and whether COM was
 * left.
 */
#include "WmiTestFixture.h"

#include "MallocSpy.h"

const wchar_t kProbeClass[] = L"T_RoutineEntry";
const wchar_t kAdapterClass[] = L"MSNdis_DeviceWakeOnMagicPacketOnly";
const wchar_t kMarvellName[] = L"PCI\\VEN_11AB&DEV_4364&SUBSYS_81F81043&REV_12\\4&2A8B0A0B&0&00E1";
const char kSecurityArguments[] =
    "descriptor=null authnServices=-1 serviceList=null reserved1=null level=0 impersonation=3 "
    "authList=null capabilities=0x0 reserved3=null";

FakeInstance ProbeInstance(const std::string &label, const OwnedVariant &value)
{
    FakeInstance instance;
    instance.label = label;
    instance.properties.emplace_back(L"Value", value);
    return instance;
}

// The wake flag starts false so that a store is visible, and follows the name because the logged
// PutInstance text keeps this order.
FakeInstance Adapter(const std::string &label, const OwnedVariant &name)
{
    FakeInstance instance;
    instance.label = label;
    instance.properties.emplace_back(L"InstanceName", name);
    instance.properties.emplace_back(L"EnableWakeOnMagicPacketOnly", OwnedVariant::Bool(false));
    return instance;
}

FakeInstance NamedAdapter(const std::string &label, const wchar_t *name)
{
    return Adapter(label, OwnedVariant::String(name));
}

void WmiTest::SetUp()
{
    // Indexing creates the class with no instances.
    world.classes[kProbeClass];
    world.classes[kAdapterClass];
    registration.reset(new LocatorRegistration(&world));
    ASSERT_TRUE(registration->Registered());
    ImportSeams::Reset();
    ASSERT_TRUE(MallocSpy::Start())
        << "no COM malloc spy: is OANOCACHE=1 set, as ctest sets it for the tests?";
    MallocSpy::Reset();
    world.onStringHandedOut = [](BSTR text) { MallocSpy::Watch(text); };
}

void WmiTest::TearDown()
{
    registration.reset();
    ImportSeams::Reset();
}

bool WmiTest::ThreadOutsideApartment()
{
    // S_OK means the thread had no apartment. S_FALSE also needs balancing, but means COM was
    // still initialised; a thread still in the multithreaded apartment gets an error.
    HRESULT hr = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    if (hr >= 0)
        CoUninitialize();
    return hr == S_OK;
}

void WmiTest::ExpectAllCallsInMta() const
{
    for (const FakeCall &call : world.calls)
        EXPECT_EQ("mta", call.apartment) << call.text;
}
