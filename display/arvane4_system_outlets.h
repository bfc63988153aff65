// The display-link diagnostics' outlets to the image's objects: the event
// log and the console command waiting for an answer. Start-up installs them.
#pragma once

#include "diagnostics/display_link/arvane4_outlets.h"

CArvane4Outlets& SystemArvane4Outlets();
