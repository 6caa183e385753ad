/*
 * Parses the tab-separated log of powercfg runs into records and sets the environment variables
 * that control later runs.
 */
#include "PowercfgLog.h"

#include <windows.h>

#include <fstream>
#include <sstream>

std::string PowercfgRun::Parameters() const
{
    // The program comes first, quoted when the launcher quoted it.
    size_t end;
    // For "C:\a.exe" /x with its quotes, the closing quote is at 9, so end is 10 and the result
    // starts at 11: /x.
    if (!commandLine.empty() && commandLine[0] == '"')
        end = commandLine.find('"', 1) + 1;
    else
        end = commandLine.find(' ');
    if (end == std::string::npos || end >= commandLine.size())
        return "";
    return commandLine.substr(end + 1);
}

std::vector<PowercfgRun> ReadPowercfgLog(const std::string &path)
{
    std::vector<PowercfgRun> runs;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // A leftover carriage return would become part of commandLine, the last field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        PowercfgRun run;
        std::string start, end, flags, show;
        std::getline(fields, start, '\t');
        std::getline(fields, end, '\t');
        std::getline(fields, flags, '\t');
        std::getline(fields, show, '\t');
        std::getline(fields, run.program, '\t');
        // Reads to the end of the line, so tabs inside the command line survive.
        std::getline(fields, run.commandLine);
        run.start = std::stoull(start);
        run.end = std::stoull(end);
        // Base 0 accepts a hex prefix: 0x101 gives 257.
        run.startupFlags = std::stoul(flags, NULL, 0);
        run.showWindow = std::stoul(show);
        runs.push_back(run);
    }
    return runs;
}

static void SetOrClear(const char *name, const std::string &value)
{
    // Passing NULL deletes the variable.
    SetEnvironmentVariableA(name, value.empty() ? NULL : value.c_str());
}

void SetPowercfgBehaviour(const std::string &log, const std::string &delayMs,
                          const std::string &exitCode)
{
    SetOrClear("NIGHTJAR_POWERCFG_LOG", log);
    SetOrClear("NIGHTJAR_POWERCFG_DELAY_MS", delayMs);
    SetOrClear("NIGHTJAR_POWERCFG_EXIT", exitCode);
}
