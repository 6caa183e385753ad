#include "MagicPacketCheck.h"

#include "WakeDeviceTable.h"

namespace {

const WCHAR kCheck[] = L"magic-packet-only";
const WCHAR kNoClass[] = L"no MSNdis_DeviceWakeOnMagicPacketOnly class: no adapter that could "
                         L"wake on magic packets";

} // namespace

CMagicPacketCheck::CMagicPacketCheck(CAdapterReading *reading)
    : m_reading(reading)
{
}

void CMagicPacketCheck::Check(CReport *report)
{
    m_reading->Finish();
    CAdapterReading::Outcome probe = m_reading->Probe();
    if (probe == CAdapterReading::READ_FAILED) {
        report->Add(kCheck, CHECK_FAIL, L"%ls", m_reading->ProbeFailure());
        return;
    }
    if (probe == CAdapterReading::READ_NO_CLASS) {
        report->Add(kCheck, CHECK_SKIP,
                    L"the platform has no T_RoutineEntry: Nightjar changes no adapter here");
        return;
    }
    // The first Marvell or Atheros adapter is the one Nightjar changes,
    // whatever came after; when that is another of the vendors' devices (a
    // Wi-Fi card listed first), Nightjar's own controller is left as it was.
    const WCHAR *shown = m_reading->FirstVendorAdapter();
    const VARIANT &value = m_reading->SettingValue();
    if (m_reading->VendorCount() > 0 && m_reading->Vendor(0).chip < 0) {
        int chip = m_reading->FirstChipAdapter();
        if (chip >= 0) {
            const CAdapterReading::VendorAdapter &controller = m_reading->Vendor(chip);
            report->Add(kCheck, CHECK_FAIL,
                        L"Nightjar changes %ls, which is not one of its controllers, and "
                        L"never the %ls %ls: it does not wake on magic packets only",
                        shown, WakeChipTable[controller.chip].model, controller.name);
        } else {
            report->Add(kCheck, CHECK_SKIP,
                        L"none of Nightjar's controllers is present: Nightjar would change %ls, "
                        L"which is not one of them",
                        shown);
        }
        return;
    }
    switch (m_reading->Setting()) {
    case CAdapterReading::READ_DONE:
        if (V_VT(&value) != VT_BOOL)
            report->Add(kCheck, CHECK_FAIL,
                        L"EnableWakeOnMagicPacketOnly of %ls is not a true or false value "
                        L"(type %u)",
                        shown, static_cast<unsigned>(V_VT(&value)));
        else if (V_BOOL(&value) == VARIANT_FALSE)
            report->Add(kCheck, CHECK_FAIL, L"EnableWakeOnMagicPacketOnly of %ls is false", shown);
        else
            report->Add(kCheck, CHECK_PASS, L"EnableWakeOnMagicPacketOnly of %ls is true", shown);
        return;
    case CAdapterReading::READ_FAILED:
        report->Add(kCheck, CHECK_FAIL, L"%ls", m_reading->SettingFailure());
        return;
    case CAdapterReading::READ_NO_CLASS:
        break;
    }
    switch (m_reading->Adapters()) {
    case CAdapterReading::READ_DONE:
        report->Add(kCheck, CHECK_SKIP, L"no Marvell or Atheros adapter among the %ld in WMI",
                    m_reading->AdapterCount());
        break;
    case CAdapterReading::READ_NO_CLASS:
        report->Add(kCheck, CHECK_SKIP, L"%ls", kNoClass);
        break;
    case CAdapterReading::READ_FAILED:
        report->Add(kCheck, CHECK_FAIL, L"%ls", m_reading->AdapterFailure());
        break;
    }
}
