// The video input's clock generator (entry point used by the logic loader).
#pragma once

// Switches the clock generator to one of its two modes.
void Set_ICS_VGA(int mode);
