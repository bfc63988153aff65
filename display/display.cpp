#include "display/display.h"

CDisplay g_Display;
