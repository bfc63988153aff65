// The firmware's debug command, "z6 -d GROUP SUB X Y Z" at the console: the
// SD card ("sd"), the display-link diagnostics ("av4") and the 2x14 module
// tests ("2x14"). It only chooses the function and converts the arguments;
// everything prints through the monitor's console.
#pragma once

#include <cstdint>

// What the interpreter calls; the defaults reach the SD card and the
// display output driver's diagnostics objects.
class CZ6Targets {
public:
    enum class Request : uint8_t {
        LogicStatic,
        LogicDynamic,
        LogicVarious,
        LumpixStatic,
        LumpixDynamic,
        LumpixVarious,
        MLCStatic,
        MLCDynamic,
        MLCVarious,
        MLCModStatic,
        MLCModDynamic,
        MLCModCreated,
    };
    virtual ~CZ6Targets() = default;

    // sd: the card and its file system.
    virtual void SdInit();
    virtual void SdFxInit();
    // mode 1 fills with value, else the byte ramp.
    virtual void SdWriteSector(uint32_t sector, uint32_t value, uint32_t mode);
    virtual void SdReadSector(uint32_t sector);
    virtual void SdFormat();
    virtual void SdRegisters();
    virtual void SdProtect(bool on);
    virtual void SdCmd(uint32_t cmd1, uint32_t cmd2);
    virtual void SdWorker(bool start);
    virtual void SdSetDelete(bool on);
    virtual void SdReset();
    virtual uint32_t SdCardStatus();
    // ls pwd free fsck open close; the file system's status.
    virtual unsigned SdOp(const char* name);
    // cd mkdir rmdir rm cat.
    virtual unsigned SdOp1(const char* name, const char* x);
    // rename cp mv cmp.
    virtual unsigned SdOp2(const char* name, const char* x, const char* y);

    // av4: the display link.
    virtual bool DisplayLinkPresent();
    virtual void SendTranslationTable(const char* file, uint8_t verbosity);
    virtual void SendGammaTableFile(const char* file, uint8_t verbosity);
    virtual void SendGammaTableArray(float gamma, uint8_t verbosity);
    virtual void Queue(Request r, uint8_t port, uint8_t address, uint8_t verbosity);
    virtual void SetPollingState(uint8_t state);
    virtual void SetDebugLevel(uint8_t level);
    virtual void SendBootloaderFrames(const char* file, uint8_t verbosity);
    virtual void SetDiagNodeType(uint8_t type);
    virtual void DisplayConfig();
    virtual void DisplayStatus();

    // 2x14: the module tests.
    virtual void GetModuleTest(uint8_t module, uint8_t face, uint8_t test);
    virtual void GetModuleLOD(uint8_t module, uint8_t face, uint8_t line, uint8_t count);
    virtual void GetModuleData(uint16_t start, uint16_t stop);
    virtual void SelectivePixelTest(uint8_t module, uint8_t test);
    virtual void PixelTest();
    virtual void ValidateOutput(uint8_t module, uint8_t output, uint8_t count);
    virtual void GetModuleID(uint8_t module, uint8_t output);
    virtual void IntensityOffsetModify(uint8_t percent, uint8_t verbosity);
};

// The monitor command: always 0.
int Z6Cmd(int argc, char* argv[]);
// The same over chosen targets.
int Z6Run(int argc, char* argv[], CZ6Targets& targets);
