#include "ScenarioFile.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <vector>

namespace {

std::wstring Widen(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
    return wide;
}

std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

std::vector<unsigned char> HexBytes(const std::string &hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(strtoul(hex.substr(i, 2).c_str(), NULL, 16)));
    return bytes;
}

bool ParseValue(const std::string &text, OwnedVariant *value)
{
    size_t colon = text.find(':');
    std::string kind = text.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (kind == "str")
        *value = OwnedVariant::String(Widen(rest).c_str());
    else if (kind == "i4")
        *value = OwnedVariant::Int(strtol(rest.c_str(), NULL, 0));
    else if (kind == "bool")
        *value = OwnedVariant::Bool(rest == "1");
    else if (kind == "null")
        *value = OwnedVariant::Null();
    else if (kind == "object")
        *value = OwnedVariant::Object();
    else if (kind == "bytes")
        *value = OwnedVariant::Bytes(HexBytes(rest));
    else
        return false;
    return true;
}

} // namespace

bool LoadScenario(const std::wstring &path, FakeWmiWorld *world)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields = Fields(line);
        if (fields[0] == "class" && fields.size() == 2) {
            world->classes[Widen(fields[1])];
        } else if (fields[0] == "instance" && fields.size() >= 3) {
            FakeInstance instance;
            instance.label = fields[2];
            for (size_t i = 3; i < fields.size(); ++i) {
                size_t equals = fields[i].find('=');
                if (equals == std::string::npos)
                    return false;
                std::string text = fields[i].substr(equals + 1);
                std::wstring name = Widen(fields[i].substr(0, equals));
                // "embedded:<prop>=<value>": an embedded instance of one property.
                if (text.compare(0, 9, "embedded:") == 0) {
                    size_t inner = text.find('=');
                    FakeInstance embedded;
                    embedded.label = instance.label + "." + fields[i].substr(0, equals);
                    OwnedVariant value;
                    if (inner == std::string::npos || !ParseValue(text.substr(inner + 1), &value))
                        return false;
                    embedded.properties.emplace_back(Widen(text.substr(9, inner - 9)), value);
                    instance.embedded.emplace_back(name, embedded);
                    continue;
                }
                OwnedVariant value;
                if (!ParseValue(text, &value))
                    return false;
                instance.properties.emplace_back(name, value);
            }
            world->classes[Widen(fields[1])].push_back(instance);
        } else if (fields[0] == "fail" && fields.size() == 3) {
            world->failures[fields[1]] = static_cast<HRESULT>(strtoul(fields[2].c_str(), NULL, 0));
        } else if (fields[0] == "stall" && fields.size() == 3) {
            world->stalls[fields[1]] = strtoul(fields[2].c_str(), NULL, 0);
        } else {
            return false;
        }
    }
    return true;
}
