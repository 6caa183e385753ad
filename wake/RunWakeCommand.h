#pragma once

// Runs the power configuration tool, hidden, with one WakeDeviceTable entry
// and returns once that process has ended or could not be started.
void RunWakeCommand(const char *parameters);
