// The display's outlets to the real objects of the image.
#pragma once

#include "display/display_outlets.h"

CDisplayOutlets& SystemDisplayOutlets();
