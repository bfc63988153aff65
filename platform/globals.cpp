// Every long-lived object of the firmware, defined in the one order in which
// they must be built (one translation unit keeps that order). The libraries
// only declare them; this file comes with the image and the whole-system
// tests (unit tests define the few they touch in tests/support). The list
// itself is platform/globals.inc, shared with the documents' tests; only the
// image has the two below, plain data built before any constructor runs.
#include "platform/globals.inc"

char g_sBootString[32];
uint32_t g_ExternalTimeStamp = 0;
