/*
 * Drives the probe and the setter of CQWMIApp against a fake WMI and compares results, recorded
 * calls and leftovers with what is expected. A test first fills world.classes or injects a failure
 * through world.failures or ImportSeams, then calls RunProbe or RunSetter. Both helpers enter the
 * multithreaded apartment, run one operation and hand over to ExpectCleanExit, which checks
 * apartment, object, string and heap balances. The fake logs its calls as text in world.calls, so
 * most expectations are strings, and their order matters. The parameterised suites put one row
 * after another through the same body, so a new case usually needs just a new row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "MallocSpy.h"
#include "QWMIApp.h"
#include "WmiTestFixture.h"

namespace {

// These texts must equal the fake's log character for character. They are shared by the full
// sequences below, so a changed argument in an opening call fails many tests at once.
const char kCreate[] = "CreateLocator outer=null iid=IWbemLocator";
// Four backslashes in this literal leave two in the expected text, so the log is expected to show
// the namespace separator doubled.
const char kConnect[] =
    "ConnectServer namespace=\"root\\\\wmi\"[bstr] user=null password=null locale=null flags=0 "
    "authority=null context=null";
const char kBlanket[] = "SetBlanket authn=10 authz=0 principal=null level=3 impersonation=3 "
                        "identity=null capabilities=0";
const char kProbeQuery[] = "ExecQuery language=\"WQL\"[bstr] query=\"SELECT * from "
                           "T_RoutineEntry\"[bstr] flags=0x30 context=null";
const char kAdapterQuery[] = "ExecQuery language=\"WQL\"[bstr] query=\"SELECT * from "
                             "MSNdis_DeviceWakeOnMagicPacketOnly\"[bstr] "
                             "flags=0x30 context=null";
// Each operation's own objects, released last and in this order, after the
// object in hand (if any).
const char kReleaseServices[] = "Release services";
const char kReleaseLocator[] = "Release locator";
const char kReleaseEnumerator[] = "Release enumerator";

// ReleaseOf("entry") gives "Release object entry". The setter rows hold the same text without its
// first word, as "object entry".
std::string ReleaseOf(const std::string &label)
{
    return "Release object " + label;
}

// Keeps the text of the calls and drops the apartment recorded with them, which
// ExpectAllCallsInMta checks separately.
std::vector<std::string> Texts(const FakeWmiWorld &world)
{
    std::vector<std::string> texts;
    for (const FakeCall &call : world.calls)
        texts.push_back(call.text);
    return texts;
}

// What every operation must leave behind, whichever path it took.
class WmiOperationTest : public WmiTest
{
protected:
    // The caller must have initialised value, since its type is read afterwards even when the
    // probe fails. The caller also clears it, because a string or object left in it outlives this
    // helper.
    BOOL RunProbe(VARIANT *value)
    {
        // The operation is expected to make the CoUninitialize that balances this call, so the
        // helper makes none. A second one here would unbalance the thread's count.
        EXPECT_GE(CoInitializeEx(NULL, COINIT_MULTITHREADED), 0);
        LONG before = ImportSeams::coUninitializeCalls;
        CQWMIApp app;
        BOOL result = app.GetRoutineEntryValue(value);
        // An object or a string the value holds is the caller's now.
        bool holdsObject = V_VT(value) == VT_UNKNOWN && V_UNKNOWN(value) != NULL;
        bool holdsString = V_VT(value) == VT_BSTR && V_BSTR(value) != NULL;
        // Runs while app is still in scope, so an object or string that just its destructor would
        // release counts as left behind.
        ExpectCleanExit(before, holdsObject ? 1 : 0, holdsString ? 1 : 0);
        return result;
    }

    // Fill world.classes and set up failures before calling this. The wake value is a VT_BOOL,
    // which owns no memory, so it needs no VariantClear.
    BOOL RunSetter()
    {
        VARIANT wake;
        VariantInit(&wake);
        V_VT(&wake) = VT_BOOL;
        V_BOOL(&wake) = VARIANT_TRUE;
        EXPECT_GE(CoInitializeEx(NULL, COINIT_MULTITHREADED), 0);
        LONG before = ImportSeams::coUninitializeCalls;
        CQWMIApp app;
        BOOL result = app.SetWakeOnMagicPacketOnly(&wake);
        ExpectCleanExit(before, 0, 0);
        EXPECT_EQ(VT_BOOL, V_VT(&wake)) << "the setter only reads the wake value";
        return result;
    }

    // Holds for failed runs as well as successful ones. The last two arguments are what the caller
    // legitimately still owns; the setter passes 0 for both.
    void ExpectCleanExit(LONG uninitializeCallsBefore, LONG objectsKeptByCaller,
                         LONG stringsKeptByCaller)
    {
        // Comparing with a one-element list checks the count as well as the arguments: no call, or
        // a second one, fails too.
        EXPECT_EQ(std::vector<std::string>{kSecurityArguments},
                  ImportSeams::coInitializeSecurityCalls);
        // Taken as a difference, and before ThreadOutsideApartment, which may make a
        // CoUninitialize call of its own.
        EXPECT_EQ(1, ImportSeams::coUninitializeCalls - uninitializeCallsBefore);
        EXPECT_TRUE(ThreadOutsideApartment());
        EXPECT_EQ(objectsKeptByCaller, world.liveObjects)
            << "an object handed out was not released";
        // Releases included: none may come after CoUninitialize.
        ExpectAllCallsInMta();
        // Counted where they are handed out and given back, whatever the path.
        EXPECT_EQ(stringsKeptByCaller, MallocSpy::Watched() - MallocSpy::WatchedFreed())
            << "a string WMI handed over was not freed";
        // Compares totals, so a run that allocated nothing passes with 0 and 0. SetterTest checks
        // separately that copies were made at all.
        EXPECT_EQ(ImportSeams::heapBlocks.ObtainedCount(), ImportSeams::heapBlocks.GivenBackCount())
            << "a heap block was not freed";
    }

    // Gives just the start of the logged call, up to the colon. The property list follows it in
    // the log, so callers either match a prefix or append the properties themselves.
    std::string PutInstanceOf(const std::string &label) const
    {
        return "PutInstance " + label + " flags=0x1 context=null result=null :";
    }
};

// --- the probe -------------------------------------------------------------

TEST_F(WmiOperationTest, ProbeWithOneInstanceReportsItsValue)
{
    world.classes[kProbeClass] = {ProbeInstance("entry", OwnedVariant::Int(7))};
    VARIANT value;
    VariantInit(&value);

    EXPECT_TRUE(RunProbe(&value));

    EXPECT_EQ("i4:7", DescribeVariant(value));
    // The whole log is compared, so an extra call fails as surely as a missing one. The probe must
    // release the instance before asking for the next, and must go on until Next reports the end.
    std::vector<std::string> expected = {
        kCreate,
        kConnect,
        kBlanket,
        kProbeQuery,
        "Next T_RoutineEntry timeout=-1 count=1 -> entry",
        "Get entry \"Value\" flags=0 type=null flavor=null",
        ReleaseOf("entry"),
        "Next T_RoutineEntry timeout=-1 count=1 -> end",
        kReleaseServices,
        kReleaseLocator,
        kReleaseEnumerator,
    };
    EXPECT_EQ(expected, Texts(world));
    VariantClear(&value);
}

// Values that own memory: each one read over must have been cleared, or
// its object stays alive.
TEST_F(WmiOperationTest, ProbeWithSeveralInstancesKeepsTheLastValue)
{
    // Objects and strings alternate so that both balances are exercised. Two strings are handed
    // out, "two" and "four"; the first must be freed and the second stays with the caller, leaving
    // one outstanding, while neither object may stay alive.
    world.classes[kProbeClass] = {ProbeInstance("first", OwnedVariant::Object()),
                                  ProbeInstance("second", OwnedVariant::String(L"two")),
                                  ProbeInstance("third", OwnedVariant::Object()),
                                  ProbeInstance("fourth", OwnedVariant::String(L"four"))};
    VARIANT value;
    VariantInit(&value);

    EXPECT_TRUE(RunProbe(&value));

    EXPECT_EQ("bstr:\"four\"", DescribeVariant(value));
    VariantClear(&value);
}

// The counterpart for objects: the last value must arrive with a reference the caller owns. One
// object is alive until VariantClear and none after it, so a missing or surplus reference shows.
TEST_F(WmiOperationTest, ProbeHandsTheLastObjectValueToTheCaller)
{
    world.classes[kProbeClass] = {ProbeInstance("first", OwnedVariant::Object()),
                                  ProbeInstance("second", OwnedVariant::Object())};
    VARIANT value;
    VariantInit(&value);

    EXPECT_TRUE(RunProbe(&value));

    EXPECT_EQ("object", DescribeVariant(value));
    EXPECT_EQ(1, world.liveObjects);
    VariantClear(&value);
    EXPECT_EQ(0, world.liveObjects);
}

// The result depends on an instance having been found, not on its value having been read. A caller
// can therefore get TRUE together with a VT_EMPTY value and must check the type.
TEST_F(WmiOperationTest, ProbeCountsAnInstanceWhoseValueCannotBeRead)
{
    FakeInstance bare;
    bare.label = "bare";
    world.classes[kProbeClass] = {bare};
    VARIANT value;
    VariantInit(&value);

    EXPECT_TRUE(RunProbe(&value));
    EXPECT_EQ(VT_EMPTY, V_VT(&value));
}

// One row of the failure table. Rows with a step inject an access-denied result there; the others
// change the class list or the security result, or rely on the class being empty.
struct ProbeFailure
{
    const char *name;
    const char *step; // failure injected, or NULL
    bool removeClass;
    HRESULT securityResult;         // S_OK: the real call
    std::vector<std::string> calls; // what the fake sees, in order
};

// googletest finds this overload by the parameter's namespace and prints the row's name in failure
// messages instead of a dump of the struct.
void PrintTo(const ProbeFailure &c, std::ostream *os)
{
    *os << c.name;
}

class ProbeFailureTest : public WmiOperationTest, public ::testing::WithParamInterface<ProbeFailure>
{
};

TEST_P(ProbeFailureTest, ReportsFalseAndLeavesTheValueAlone)
{
    const ProbeFailure &c = GetParam();
    if (c.step != NULL)
        world.failures[c.step] = WBEM_E_ACCESS_DENIED;
    // SetUp creates the class empty, so erasing it is a different case. An empty class still
    // yields an enumerator to release; a missing one yields none.
    if (c.removeClass)
        world.classes.erase(kProbeClass);
    ImportSeams::coInitializeSecurityResult = c.securityResult;
    // A recognisable starting value: a probe that cleared or overwrote the output before failing
    // would no longer describe as "i4:42".
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_I4;
    V_I4(&value) = 42;

    EXPECT_FALSE(RunProbe(&value));

    EXPECT_EQ("i4:42", DescribeVariant(value));
    EXPECT_EQ(c.calls, Texts(world));
}

// Each row stops the sequence at a different point or for a different reason. A failing call is
// still logged but leaves nothing to release: ConnectFails lists kConnect and then releases the
// locator alone. SecurityFails reaches no WMI call, yet RunProbe still expects the one
// CoUninitialize.
INSTANTIATE_TEST_SUITE_P(
    Probe, ProbeFailureTest,
    ::testing::Values(
        ProbeFailure{"NoInstances",
                     NULL,
                     false,
                     S_OK,
                     {kCreate, kConnect, kBlanket, kProbeQuery,
                      "Next T_RoutineEntry timeout=-1 count=1 -> end", kReleaseServices,
                      kReleaseLocator, kReleaseEnumerator}},
        ProbeFailure{"MissingClass",
                     NULL,
                     true,
                     S_OK,
                     {kCreate, kConnect, kBlanket, kProbeQuery, kReleaseServices, kReleaseLocator}},
        ProbeFailure{"QueryFails",
                     "query:T_RoutineEntry",
                     false,
                     S_OK,
                     {kCreate, kConnect, kBlanket, kProbeQuery, kReleaseServices, kReleaseLocator}},
        ProbeFailure{"NextFails",
                     "next",
                     false,
                     S_OK,
                     {kCreate, kConnect, kBlanket, kProbeQuery,
                      "Next T_RoutineEntry timeout=-1 count=1 -> failed", kReleaseServices,
                      kReleaseLocator, kReleaseEnumerator}},
        ProbeFailure{"BlanketFails",
                     "blanket",
                     false,
                     S_OK,
                     {kCreate, kConnect, kBlanket, kReleaseServices, kReleaseLocator}},
        ProbeFailure{"ConnectFails", "connect", false, S_OK, {kCreate, kConnect, kReleaseLocator}},
        ProbeFailure{"LocatorFails", "locator", false, S_OK, {kCreate}},
        ProbeFailure{"SecurityFails", NULL, false, E_ACCESSDENIED, {}}),
    [](const ::testing::TestParamInfo<ProbeFailure> &info) {
        // The name becomes the last part of the test's full name, so it must be unique in the
        // suite and made of letters, digits and underscores.
        return std::string(info.param.name);
    });

// COM answers RPC_E_TOO_LATE when the process already has its security settings. The operation
// must carry on then, unlike with the E_ACCESSDENIED of the SecurityFails row.
TEST_F(WmiOperationTest, SecurityAlreadySetIsNoFailure)
{
    world.classes[kProbeClass] = {ProbeInstance("entry", OwnedVariant::Int(1))};
    ImportSeams::coInitializeSecurityResult = RPC_E_TOO_LATE;
    VARIANT value;
    VariantInit(&value);

    EXPECT_TRUE(RunProbe(&value));
    EXPECT_EQ("i4:1", DescribeVariant(value));
}

// --- the setter ------------------------------------------------------------

// The locale a row gives its thread, and the ANSI code pages the run must
// then see: the thread's (CP_THREAD_ACP) and the process's (GetACP). 0: any.
struct CodePages
{
    LCID threadLocale; // 0: left as it is
    UINT thread;
    UINT system;
};

// Its ANSI code page, 932, is double-byte: \u65B0 is 0x90 0x56, and 0x56 is
// 'V'.
const LCID kJapanese = MAKELCID(MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), SORT_DEFAULT);
const LCID kEnglish = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
// Only the thread takes the Japanese locale; the system's code page stays
// whatever the suite runs under.
const CodePages kJapaneseThread = {kJapanese, 932, 0};
// A Japanese Windows: the process itself runs under 932. Only the rows
// instantiated as JapaneseSystem get such a process (tests/CMakeLists.txt).
const CodePages kJapaneseThreadOnJapaneseSystem = {kJapanese, 932, 932};
const CodePages kEnglishThreadOnJapaneseSystem = {kEnglish, 1252, 932};

// One row for the setter. A row that leaves out codePages gets zeros, which keep the thread's
// locale and skip both code page checks.
struct AdapterCase
{
    const char *name;
    std::vector<FakeInstance> adapters;
    const char *failingStep; // or NULL
    BOOL result;
    // Set as well in the rows where Put or PutInstance fails: it then names the adapter that was
    // tried, while result is FALSE and the system's copy stays as it was.
    const char *changed;               // label of the adapter stored back, or NULL
    std::vector<std::string> fetched;  // labels Next handed out, in order
    std::vector<std::string> released; // last releases, in order, "Release " left off
    CodePages codePages = {};
};

void PrintTo(const AdapterCase &c, std::ostream *os)
{
    *os << c.name;
}

class SetterTest : public WmiOperationTest, public ::testing::WithParamInterface<AdapterCase>
{
};

// Sets the calling thread's locale, and the previous one back after.
class ThreadLocale
{
public:
    explicit ThreadLocale(LCID locale)
        : m_previous(GetThreadLocale()),
          m_set(locale != 0 && SetThreadLocale(locale) != FALSE)
    {
    }
    // Does nothing when the locale was 0 or could not be set, so a row without a locale leaves the
    // thread untouched.
    ~ThreadLocale()
    {
        if (m_set)
            SetThreadLocale(m_previous);
    }
    // The ANSI code page the thread converts with now, or 0 if unknown.
    static UINT CodePage()
    {
        // Asking for CP_THREAD_ACP makes Windows resolve the alias, so info.CodePage holds the
        // actual number, such as 932.
        CPINFOEXA info;
        return GetCPInfoExA(CP_THREAD_ACP, 0, &info) ? info.CodePage : 0;
    }

private:
    // Must stay declared before m_set. Members are initialised in declaration order, so the old
    // locale is read before the new one is set.
    LCID m_previous;
    bool m_set;
};

TEST_P(SetterTest, ChangesOnlyTheFirstMatchingAdapter)
{
    const AdapterCase &c = GetParam();
    world.classes[kAdapterClass] = c.adapters;
    if (c.failingStep != NULL)
        world.failures[c.failingStep] = WBEM_E_ACCESS_DENIED;
    // Lives to the end of the test body, so the old locale also comes back when one of the ASSERT
    // lines below returns early.
    ThreadLocale locale(c.codePages.threadLocale);
    if (c.codePages.system != 0) {
        ASSERT_EQ(c.codePages.system, GetACP())
            << "not a Japanese Windows' code page: the process started without "
               "LC_CTYPE=ja_JP.UTF-8, or that locale is not generated "
               "(scripts/install-deps.sh --test-locales)";
    }
    if (c.codePages.thread != 0) {
        ASSERT_EQ(c.codePages.thread, ThreadLocale::CodePage())
            << "the thread's locale did not take";
    }

    EXPECT_EQ(c.result, RunSetter());

    std::vector<std::string> fetched;
    for (const std::string &next : world.CallsStartingWith("Next ")) {
        // Takes what follows the arrow: "Next ... count=1 -> intel" gives "intel". An adapter must
        // not be labelled "end", since it would be dropped here as the end of the list.
        std::string label = next.substr(next.find("-> ") + 3);
        if (label != "end")
            fetched.push_back(label);
    }
    EXPECT_EQ(c.fetched, fetched);

    std::vector<std::string> released;
    // "Release " is 8 characters long, so "Release services" becomes "services".
    for (const std::string &release : world.CallsStartingWith("Release "))
        released.push_back(release.substr(8));
    EXPECT_EQ(c.released, released);

    // What the clean exit found freed was there to free: a string for each
    // string name read, and a heap copy made of it.
    LONG names = 0;
    for (const FakeInstance &adapter : c.adapters) {
        const OwnedVariant *name = adapter.Find(L"InstanceName");
        bool read = std::find(fetched.begin(), fetched.end(), adapter.label) != fetched.end();
        if (read && name != NULL && V_VT(&name->Get()) == VT_BSTR)
            ++names;
    }
    EXPECT_EQ(names, MallocSpy::Watched());
    // Checks just whether heap blocks were used, not how many, so the number of blocks taken per
    // name is free to change.
    EXPECT_EQ(names > 0, ImportSeams::heapBlocks.ObtainedCount() > 0);

    // The trailing space matters: without it, "Put" would also pick up the PutInstance calls.
    std::vector<std::string> puts = world.CallsStartingWith("Put ");
    std::vector<std::string> stores = world.CallsStartingWith("PutInstance ");
    if (c.changed == NULL) {
        EXPECT_TRUE(puts.empty());
        EXPECT_TRUE(stores.empty());
    } else {
        ASSERT_EQ(1u, puts.size());
        EXPECT_EQ(std::string("Put ") + c.changed
                      + " \"EnableWakeOnMagicPacketOnly\" flags=0 value=bool:-1 type=0",
                  puts[0]);
        // When Put fails the instance must not be stored, so no PutInstance is expected. When
        // PutInstance itself fails, the attempt is still logged and counted.
        bool putFailed = c.failingStep != NULL && std::string(c.failingStep) == "put";
        ASSERT_EQ(putFailed ? 0u : 1u, stores.size());
        if (!putFailed) {
            EXPECT_EQ(0u, stores[0].find(PutInstanceOf(c.changed)));
        }
    }

    // Only a successful store changes what the system holds.
    for (const FakeInstance &adapter : world.classes[kAdapterClass]) {
        // Put changes the instance in hand, and PutInstance carries the change into the class.
        // That is why the StoreFailureIsReported row expects "bool:0" although its Put succeeded.
        bool stored = c.result && c.changed != NULL && adapter.label == c.changed;
        EXPECT_EQ(stored ? "bool:-1" : "bool:0",
                  DescribeVariant(adapter.Find(L"EnableWakeOnMagicPacketOnly")->Get()))
            << adapter.label;
    }
}

// Contains neither VEN_11AB nor VEN_1969, so it serves as the adapter that must be read and passed
// over.
const wchar_t kIntel[] = L"PCI\\VEN_8086&DEV_10D3&SUBSYS_00008086&REV_00\\3&11583659&0&C8";
const wchar_t kAtheros[] = L"PCI\\VEN_1969&DEV_1063&SUBSYS_83681043&REV_C0\\4&1D2DAE8&0&00E4";

std::wstring LongMarvellName()
{
    // The 65528 filler characters and the 8 of the marker make 65536, so the marker fills the very
    // end. A copy cut short would lose it, and a length kept in 16 bits would wrap to 0.
    std::wstring name(65536 - 8, L'x');
    return name + L"VEN_11AB";
}

INSTANTIATE_TEST_SUITE_P(
    Setter, SetterTest,
    ::testing::Values(
        AdapterCase{"AtherosListedBeforeMarvellWins",
                    {NamedAdapter("intel", kIntel), NamedAdapter("atheros", kAtheros),
                     NamedAdapter("marvell", kMarvellName)},
                    NULL,
                    TRUE,
                    "atheros",
                    {"intel", "atheros"},
                    {"object intel", "object atheros", "services", "locator", "enumerator"}},
        AdapterCase{"MarvellAlone",
                    {NamedAdapter("marvell", kMarvellName)},
                    NULL,
                    TRUE,
                    "marvell",
                    {"marvell"},
                    {"object marvell", "services", "locator", "enumerator"}},
        AdapterCase{
            "TwoMatchesOnlyFirstChanged",
            {NamedAdapter("marvell-a", kMarvellName), NamedAdapter("marvell-b", kMarvellName)},
            NULL,
            TRUE,
            "marvell-a",
            {"marvell-a"},
            {"object marvell-a", "services", "locator", "enumerator"}},
        AdapterCase{
            "LowerCaseMarkersDoNotMatch",
            {NamedAdapter("lower-marvell", L"pci\\ven_11ab&dev_4364"),
             NamedAdapter("lower-atheros", L"PCI\\ven_1969&DEV_1063")},
            NULL,
            FALSE,
            NULL,
            {"lower-marvell", "lower-atheros"},
            {"object lower-marvell", "object lower-atheros", "services", "locator", "enumerator"}},
        // An object-valued name left in the cell would stay alive.
        AdapterCase{"NullIntegerObjectEmptyAndMissingNamesDoNotMatch",
                    {Adapter("null", OwnedVariant::Null()),
                     Adapter("integer", OwnedVariant::Int(0x11AB)),
                     Adapter("object", OwnedVariant::Object()), NamedAdapter("empty", L""),
                     Adapter("unnamed", OwnedVariant()), NamedAdapter("atheros", kAtheros)},
                    NULL,
                    TRUE,
                    "atheros",
                    {"null", "integer", "object", "empty", "unnamed", "atheros"},
                    {"object null", "object integer", "object object", "object empty",
                     "object unnamed", "object atheros", "services", "locator", "enumerator"}},
        AdapterCase{"NonAsciiNameStillMatches",
                    {NamedAdapter("accented", L"PCI\\VEN_1969&DEV_1063 R\u00e9seau \u00c9thernet")},
                    NULL,
                    TRUE,
                    "accented",
                    {"accented"},
                    {"object accented", "services", "locator", "enumerator"}},
        // The thread's code page is not the system's: the name is converted
        // in the thread's, and read in it too.
        AdapterCase{"MarkerBytesInsideADoubleByteCharacterDoNotMatch",
                    {NamedAdapter("intel", L"PCI\\VEN_8086&DEV_10D3 \u65B0EN_11AB"),
                     NamedAdapter("marvell", kMarvellName)},
                    NULL,
                    TRUE,
                    "marvell",
                    {"intel", "marvell"},
                    {"object intel", "object marvell", "services", "locator", "enumerator"},
                    kJapaneseThread},
        AdapterCase{"MarkerRightAfterADoubleByteCharacterMatches",
                    {NamedAdapter("atheros", L"\u65B0 \u65B0VEN_1969&DEV_1063")},
                    NULL,
                    TRUE,
                    "atheros",
                    {"atheros"},
                    {"object atheros", "services", "locator", "enumerator"},
                    kJapaneseThread},
        AdapterCase{"VeryLongName",
                    {NamedAdapter("long", LongMarvellName().c_str())},
                    NULL,
                    TRUE,
                    "long",
                    {"long"},
                    {"object long", "services", "locator", "enumerator"}},
        AdapterCase{"NoSupportedAdapterStoresNothing",
                    {NamedAdapter("intel", kIntel)},
                    NULL,
                    FALSE,
                    NULL,
                    {"intel"},
                    {"object intel", "services", "locator", "enumerator"}},
        AdapterCase{
            "NoAdaptersAtAll", {}, NULL, FALSE, NULL, {}, {"services", "locator", "enumerator"}},
        AdapterCase{"PutFailureSkipsTheStore",
                    {NamedAdapter("marvell", kMarvellName)},
                    "put",
                    FALSE,
                    "marvell",
                    {"marvell"},
                    {"object marvell", "services", "locator", "enumerator"}},
        AdapterCase{"StoreFailureIsReported",
                    {NamedAdapter("marvell", kMarvellName)},
                    "putinstance",
                    FALSE,
                    "marvell",
                    {"marvell"},
                    {"object marvell", "services", "locator", "enumerator"}},
        AdapterCase{"QueryFailure",
                    {NamedAdapter("marvell", kMarvellName)},
                    "query:MSNdis_DeviceWakeOnMagicPacketOnly",
                    FALSE,
                    NULL,
                    {},
                    {"services", "locator"}},
        AdapterCase{"BlanketFailure",
                    {NamedAdapter("marvell", kMarvellName)},
                    "blanket",
                    FALSE,
                    NULL,
                    {},
                    {"services", "locator"}},
        AdapterCase{"ConnectFailure",
                    {NamedAdapter("marvell", kMarvellName)},
                    "connect",
                    FALSE,
                    NULL,
                    {},
                    {"locator"}}),
    [](const ::testing::TestParamInfo<AdapterCase> &info) { return std::string(info.param.name); });

// A Japanese Windows, whose code page is 932, with the thread in 932 too or
// in a single-byte code page. In 932 the decoy's \u65B0 ends in the 'V' of
// "VEN_11AB"; in 1252 the Atheros name's \u00e9 is 0xE9, which 932 takes for
// a lead byte, swallowing the 'V' of its marker. Converted and searched in
// one code page, whichever, only the Atheros adapter matches.
const wchar_t kDoubleByteDecoy[] = L"PCI\\VEN_8086&DEV_10D3 \u65B0EN_11AB";
// In 1252 the end of this name starts 0xE9 0x56 0x45. Read as 932, the first two bytes form one
// character and only "EN_1969" is left to search.
const wchar_t kAtherosAfterAccent[] = L"R\u00e9seau \u00e9VEN_1969&DEV_1063";

// Both rows share the adapters and the expected outcome, so any difference between them comes from
// the code pages alone.
AdapterCase DecoyBeforeAtheros(const char *name, const CodePages &codePages)
{
    return AdapterCase{
        name,
        {NamedAdapter("decoy", kDoubleByteDecoy), NamedAdapter("atheros", kAtherosAfterAccent)},
        NULL,
        TRUE,
        "atheros",
        {"decoy", "atheros"},
        {"object decoy", "object atheros", "services", "locator", "enumerator"},
        codePages};
}

// The separate prefix lets these rows be selected for a process of their own. Under another system
// code page they fail at the GetACP assertion before the setter runs.
INSTANTIATE_TEST_SUITE_P(
    JapaneseSystem, SetterTest,
    ::testing::Values(DecoyBeforeAtheros("JapaneseThread", kJapaneseThreadOnJapaneseSystem),
                      DecoyBeforeAtheros("EnglishThread", kEnglishThreadOnJapaneseSystem)),
    [](const ::testing::TestParamInfo<AdapterCase> &info) { return std::string(info.param.name); });

TEST_F(WmiOperationTest, SetterSpeaksToWmiAsDescribed)
{
    world.classes[kAdapterClass] = {NamedAdapter("marvell", kMarvellName)};

    EXPECT_TRUE(RunSetter());

    // There is no second Next, because the match ends the search. The stored text lists both
    // properties, which shows that the name goes back unchanged beside the new wake value.
    std::vector<std::string> expected = {
        kCreate,
        kConnect,
        kBlanket,
        kAdapterQuery,
        "Next MSNdis_DeviceWakeOnMagicPacketOnly timeout=-1 count=1 -> marvell",
        "Get marvell \"InstanceName\" flags=0 type=null flavor=null",
        "Put marvell \"EnableWakeOnMagicPacketOnly\" flags=0 value=bool:-1 type=0",
        PutInstanceOf("marvell") + " InstanceName=bstr:\"" + Narrow(kMarvellName)
            + "\" EnableWakeOnMagicPacketOnly=bool:-1",
        ReleaseOf("marvell"),
        kReleaseServices,
        kReleaseLocator,
        kReleaseEnumerator,
    };
    EXPECT_EQ(expected, Texts(world));
}

// Both adapters carry a supported marker, so the failed allocation alone explains the FALSE.
// RunSetter's exit checks still apply: the names WMI handed over must be freed although no copy
// was made.
TEST_F(WmiOperationTest, NameWithoutMemoryForItsCopyMatchesNothing)
{
    world.classes[kAdapterClass] = {NamedAdapter("marvell", kMarvellName),
                                    NamedAdapter("atheros", kAtheros)};
    // Set in the test body because SetUp resets the seams before it runs.
    ImportSeams::failHeapAlloc = TRUE;

    EXPECT_FALSE(RunSetter());

    // Two reads prove that a failed copy skips one adapter instead of ending the loop.
    EXPECT_EQ(2u, world.CallsStartingWith("Get ").size()) << "every adapter is still read";
    EXPECT_TRUE(world.CallsStartingWith("Put ").empty());
    EXPECT_TRUE(world.CallsStartingWith("PutInstance ").empty());
}

} // namespace
