#include "CheckApp.h"

// Registers itself with the framework during static initialization.
CCheckApp theApp;
