// The singletons the configuration, document, content and network tests
// touch: the image's list in its order (platform/globals.inc), without the
// boot string and the external time stamp, which only platform/globals.cpp
// defines.
#include "platform/globals.inc"
