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
                OwnedVariant value;
                if (equals == std::string::npos
                    || !ParseValue(fields[i].substr(equals + 1), &value))
                    return false;
                instance.properties.emplace_back(Widen(fields[i].substr(0, equals)), value);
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
