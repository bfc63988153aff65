// The board services behind the firmware's key store: the board's entropy
// source and the device secret, which lives in a file of its own in the data
// folder, never in the flash image.
#pragma once

namespace sim::monitor {

int s_getrandom(unsigned char* buffer, int length);
int s_devicesecret(unsigned char* buffer, int length);

}  // namespace sim::monitor
