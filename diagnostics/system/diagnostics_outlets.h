// What the layers below the diagnostics ask of them: the display output
// driver and the maintenance console reach the display link's gamma table and
// module tests here. The diagnostics sit above the display, the serial stacks
// and the network they use, so those hold an instance of this: the base does
// nothing (a sign without its diagnostics), start-up installs the image's
// (SystemDiagnostics(), diagnostics/system/system_diagnostics.h), and tests give
// their own to watch.
#pragma once

#include <cstdint>

class CDiagnostics_2x14;

class CDiagnosticsOutlets {
public:
    virtual ~CDiagnosticsOutlets() = default;

    // ---- display link ----
    // Sends the gamma table computed for gamma to the display drivers.
    virtual void SendGammaTable(float /*gamma*/, uint8_t /*verbosity*/) {}
    // Loads the gamma table from a hexadecimal text file in flash (console).
    virtual void SendGammaTableFile(const char* /*file*/, uint8_t /*verbosity*/) {}
    // Writes the modules' intensity offset (percent of full scale).
    virtual void ModifyIntensityOffset(uint8_t /*percent*/, uint8_t /*verbosity*/) {}
    // Loads the translation table file into the display link; its status
    // (0 success, 1 no file, 2 checksum or record error, 3 no end record,
    // 5 no display link).
    virtual uint8_t SendTranslationTable(const char* /*file*/, uint8_t /*verbosity*/) { return 5; }
    // Prints the table's header on the console.
    virtual void DisplayTranslationConfig() {}
    // Sends a node boot image to every node; the node type asked for its
    // boot-load status afterwards.
    virtual void SendBootloaderFrames(const char* /*file*/, uint8_t /*verbosity*/) {}
    virtual void SetBootloadNodeType(uint16_t /*type*/) {}

    // The module tests the console runs (null: none).
    virtual CDiagnostics_2x14* ModuleTests() { return nullptr; }

    // ---- video input ----
    // Sets up the IIC controller, the DVI receiver and clock generator, and
    // the EDID EEPROM (display configuration).
    virtual void SetUpVideoInput() {}
};
