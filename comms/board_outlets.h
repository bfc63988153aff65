// What the protocols' outlets on the board share (included only by the
// *_board.cpp files, which are linked with the global objects).
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/display_modes.h"
#include "display/z5display.h"
#include "fx_api.h"
#include "platform/sd/file_system_sd.h"

namespace board_outlets {

// While the flash store is being cleaned up protocols answer "busy".
inline bool DisplayBusy() { return g_Display.GetMode() == DISPLAY_MODE_DEFRAG; }

// A whole card file into `buffer`: its size, -1 when it does not open, -2
// when it is larger than `max` or cannot be read whole.
inline long ReadCardFile(const char* name, uint8_t* buffer, size_t max) {
    FX_FILE f{};
    if (fx_file_open(g_FileSystem_SD.Media(), &f, name, FX_OPEN_FOR_READ) != FX_SUCCESS) return -1;
    long result = -2;
    if (f.fx_file_size <= max) {
        ULONG got = 0;
        UINT st = f.fx_file_size ? fx_file_read(&f, buffer, f.fx_file_size, &got) : FX_SUCCESS;
        if (st == FX_SUCCESS && got == f.fx_file_size) result = long(got);
    }
    fx_file_close(&f);
    return result;
}

}  // namespace board_outlets
