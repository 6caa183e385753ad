#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string.h>
#include <vector>

// A VARIANT that copies and clears itself, for keeping scenario values in
// standard containers.
class OwnedVariant
{
public:
    OwnedVariant() { VariantInit(&m_value); }
    explicit OwnedVariant(const VARIANT &value)
    {
        VariantInit(&m_value);
        VariantCopy(&m_value, const_cast<VARIANT *>(&value));
    }
    OwnedVariant(const OwnedVariant &other)
        : OwnedVariant(other.m_value)
    {
    }
    OwnedVariant &operator=(const OwnedVariant &other)
    {
        if (this != &other)
            VariantCopy(&m_value, const_cast<VARIANT *>(&other.m_value));
        return *this;
    }
    ~OwnedVariant() { VariantClear(&m_value); }

    static OwnedVariant String(const wchar_t *text)
    {
        OwnedVariant v;
        V_VT(&v.m_value) = VT_BSTR;
        V_BSTR(&v.m_value) = SysAllocString(text);
        return v;
    }
    static OwnedVariant Int(LONG number)
    {
        OwnedVariant v;
        V_VT(&v.m_value) = VT_I4;
        V_I4(&v.m_value) = number;
        return v;
    }
    static OwnedVariant Bool(bool flag)
    {
        OwnedVariant v;
        V_VT(&v.m_value) = VT_BOOL;
        V_BOOL(&v.m_value) = flag ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    }
    // An object-valued property: the fakes hand out a new counted object on
    // every read, so the scenario itself holds none.
    static OwnedVariant Object()
    {
        OwnedVariant v;
        V_VT(&v.m_value) = VT_UNKNOWN;
        V_UNKNOWN(&v.m_value) = NULL;
        return v;
    }
    // A one-dimensional array of bytes, as WMI gives a uint8 array.
    static OwnedVariant Bytes(const std::vector<unsigned char> &bytes)
    {
        OwnedVariant v;
        SAFEARRAY *array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        void *data = NULL;
        if (array != NULL && SafeArrayAccessData(array, &data) >= 0) {
            if (!bytes.empty())
                memcpy(data, bytes.data(), bytes.size());
            SafeArrayUnaccessData(array);
        }
        V_VT(&v.m_value) = VT_ARRAY | VT_UI1;
        V_ARRAY(&v.m_value) = array;
        return v;
    }
    static OwnedVariant Null()
    {
        OwnedVariant v;
        V_VT(&v.m_value) = VT_NULL;
        return v;
    }

    const VARIANT &Get() const { return m_value; }
    VARIANT &Get() { return m_value; }

private:
    VARIANT m_value;
};
