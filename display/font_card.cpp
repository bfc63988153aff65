// Where the fonts of the board come from: the SD file service's media while
// the card is ready.
#include "display/pellor_font.h"
#include "platform/sd/file_system_sd.h"

FX_MEDIA* BoardFontMedia() { return g_FileSystem_SD.IsCardReady() ? g_FileSystem_SD.Media() : nullptr; }
