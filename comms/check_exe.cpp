#include "comms/check_exe.h"

bool CheckEXE(const unsigned char* image, std::size_t size) { return image != nullptr && size > 0; }
