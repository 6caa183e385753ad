#pragma once

#include <string>
#include <vector>

// One run of the recording powercfg stand-in.
struct PowercfgRun
{
    unsigned long long start = 0; // FILETIME ticks
    unsigned long long end = 0;
    unsigned long startupFlags = 0;
    unsigned showWindow = 0;
    std::string program; // the stand-in's own path
    std::string commandLine;

    // What follows the program on the command line.
    std::string Parameters() const;
};

std::vector<PowercfgRun> ReadPowercfgLog(const std::string &path);

// Points the stand-in at a log and its behaviour for processes started from
// now on; an empty value removes the setting.
void SetPowercfgBehaviour(const std::string &log, const std::string &delayMs,
                          const std::string &exitCode);
