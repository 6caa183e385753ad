#include "FakeWmiWorld.h"

#include <stdio.h>

const OwnedVariant *FakeInstance::Find(const std::wstring &name) const
{
    for (const auto &property : properties) {
        if (property.first == name)
            return &property.second;
    }
    return NULL;
}

void FakeInstance::Set(const std::wstring &name, const VARIANT &value)
{
    for (auto &property : properties) {
        if (property.first == name) {
            property.second = OwnedVariant(value);
            return;
        }
    }
    properties.emplace_back(name, OwnedVariant(value));
}

HRESULT FakeWmiWorld::FailureAt(const std::string &step) const
{
    auto it = failures.find(step);
    if (it == failures.end())
        it = failures.find(step + "#" + std::to_string(sessions));
    return it == failures.end() ? S_OK : it->second;
}

DWORD FakeWmiWorld::StallAt(const std::string &step) const
{
    auto it = stalls.find(step);
    return it == stalls.end() ? 0 : it->second;
}

void FakeWmiWorld::Stall(const std::string &step) const
{
    DWORD milliseconds = StallAt(step);
    if (milliseconds > 0)
        Sleep(milliseconds);
}

void FakeWmiWorld::Record(const std::string &text)
{
    calls.push_back(FakeCall{text, DescribeApartment()});
    if (onCall)
        onCall(calls.back());
}

std::vector<std::string> FakeWmiWorld::CallsStartingWith(const std::string &prefix) const
{
    std::vector<std::string> found;
    for (const auto &call : calls) {
        if (call.text.compare(0, prefix.size(), prefix) == 0)
            found.push_back(call.text);
    }
    return found;
}

FakeInstance *FakeWmiWorld::FindInstance(const std::wstring &className, const std::string &label)
{
    auto it = classes.find(className);
    if (it == classes.end())
        return NULL;
    for (auto &instance : it->second) {
        if (instance.label == label)
            return &instance;
    }
    return NULL;
}

std::string Narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    return out;
}

namespace {

// Long names would swamp a record; their length is what matters there.
std::string QuoteShort(const std::wstring &text)
{
    const size_t kShown = 80;
    if (text.size() <= kShown)
        return "\"" + Narrow(text) + "\"";
    return "\"" + Narrow(text.substr(0, kShown)) + "...\"(" + std::to_string(text.size())
           + " chars)";
}

} // namespace

std::string DescribeVariant(const VARIANT &value)
{
    switch (V_VT(&value)) {
    case VT_EMPTY:
        return "empty";
    case VT_NULL:
        return "null";
    case VT_BOOL:
        return "bool:" + std::to_string(V_BOOL(&value));
    case VT_I4:
        return "i4:" + std::to_string(V_I4(&value));
    case VT_UNKNOWN:
        return "object";
    case VT_BSTR:
        if (V_BSTR(&value) == NULL)
            return "bstr:null";
        return "bstr:" + QuoteShort(std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))));
    default:
        return "vt" + std::to_string(V_VT(&value));
    }
}

std::string DescribeBstrArgument(const BSTR text)
{
    if (text == NULL)
        return "null";
    // A real BSTR carries its byte length just before the characters; a
    // plain wide literal has whatever happens to lie there.
    bool genuine = SysStringLen(text) == wcslen(text);
    return QuoteShort(text) + (genuine ? "[bstr]" : "[not-bstr]");
}

std::string DescribeApartment()
{
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (CoGetApartmentType(&type, &qualifier) < 0)
        return "none";
    if (type == APTTYPE_MTA)
        return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? "implicit-mta" : "mta";
    if (type == APTTYPE_STA || type == APTTYPE_MAINSTA)
        return "sta";
    return "other";
}

std::string DescribePresence(const void *pointer)
{
    return pointer ? "given" : "null";
}
