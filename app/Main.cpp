#include "NightjarApp.h"

// Registers itself with the framework during static initialization.
CNightjarApp theApp;
