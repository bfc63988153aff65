/*
 * The mode is ignored, and a call changes nothing.
 */
#include "display/video_input.h"

void Set_ICS_VGA(int) {}
