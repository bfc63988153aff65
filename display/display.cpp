#include "display/display.h"

