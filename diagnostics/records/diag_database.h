// The display drivers' (DDs') diagnostic records: per DD its address, its
// geometry in module controllers (MLCs) and modules, its communication status
// word and the data blocks of the DD, its MLCs and its modules, as the DD link
// last read them. Also the display's status and temperature. Serialised as
// DIAGDB.BIN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diagnostics/records/diag_mutex.h"
#include "diagnostics/records/display_status.h"
#include "platform/buffers.h"
#include "tx_api.h"

class CDiagScheduleEntry;

class CDiagDatabase {
public:
    // Block kinds, in record order.
    enum Kind { kDDBlock0, kDDBlock1, kMLCBlock0, kMLCBlock1, kMLCBlock2, kModBlock0, kModBlock1, kModBlock2, kKinds };
    static constexpr uint16_t kBlockBytes[kKinds] = {130, 108, 60, 66, 14, 64, 62, 24};
    // Levels of a position.
    static constexpr unsigned char kLevelDD = 0, kLevelMLC = 1, kLevelModule = 2;
    // Bits of the communication status word.
    static constexpr uint32_t kAnswered = 0x80000000u, kAllRead = 0x40000000u, kFailMask = 0x3FFFFFFFu;
    static constexpr std::size_t kDirectoryEntry = 55;
    static constexpr ULONG kMutexWait = 500;

    struct DD {
        uint32_t status = 0;
        uint8_t address[3] = {};  // position in its face, face, 0
        uint16_t mlcCount = 0, modCount = 0;
        uint16_t mlcsWide = 0, mlcsHigh = 0, modsWide = 0, modsHigh = 0;
        // Byte offsets in the store of the first block of each kind.
        uint32_t block[kKinds] = {};
    };

    virtual ~CDiagDatabase() = default;

    // The largest DIAGDB.BIN, and so the largest database: the file is
    // served whole from shared work buffer 2, and the board's 64 MB, most of
    // it taken by the frame images and the three work buffers, have no room
    // for a heap of much more. It holds some 20,000 modules: over five
    // million pixels in modules of 16 x 16.
    static constexpr uint64_t kMaxFileBytes = kBuffer2Size;

    // Builds the records from the layout block (_KVOR4_SIGN_CONFIG) and the
    // module size in pixels, loads the defaults, creates the mutex; 0. A
    // layout whose DIAGDB.BIN would pass kMaxFileBytes is refused with a log
    // entry: the records and the layout they came from stay as they were.
    int CreateDatabase(const unsigned char* config, unsigned short moduleWidth, unsigned short moduleHeight);
    // The store CreateDatabase would take, in bytes (= DIAGDB.BIN's data).
    static uint64_t StorageNeeded(const unsigned char* config, unsigned short moduleWidth, unsigned short moduleHeight);
    // DIAGDB.BIN's size for a layout, and whether CreateDatabase takes it.
    static uint64_t FileBytesNeeded(const unsigned char* config, unsigned short moduleWidth,
                                    unsigned short moduleHeight);
    static bool LayoutFits(const unsigned char* config, unsigned short moduleWidth, unsigned short moduleHeight);
    void LoadDefaults();

    int GetDDCount() const { return m_ddCount; }
    const DD* GetDD(int i) const { return i >= 0 && i < m_ddCount ? &m_dds[std::size_t(i)] : nullptr; }
    int GetDDAddress(unsigned short dd, unsigned char* a, unsigned char* b, unsigned char* c) const;
    unsigned short GetNumMLCs(unsigned short dd) const;
    unsigned short GetNumMods(unsigned short dd) const;
    unsigned short GetMLCsWide(unsigned short dd) const;
    unsigned short GetMLCsHigh(unsigned short dd) const;
    unsigned short GetModsWide(unsigned short dd) const;
    unsigned short GetModsHigh(unsigned short dd) const;
    unsigned short GetMLCRow(unsigned short dd, unsigned short mlc) const;
    unsigned short GetMLCCol(unsigned short dd, unsigned short mlc) const;
    unsigned short GetNumSCOutputs(unsigned short dd, unsigned short mlcRow) const;
    unsigned short GetNumSCMods(unsigned short dd, unsigned short mlcColumn) const;
    unsigned short GetModDevAddrFromArvnk(unsigned short dd, unsigned short mlcRow, unsigned short mlcColumn,
                                          unsigned short moduleRow, unsigned short moduleColumn) const;

    // Word offset of a block, with the DD request parameters for it; null when
    // there is no such block or the offset lies outside it. Null outputs are
    // not written.
    unsigned char* GetDataBaseMemory(unsigned short dd, unsigned short index, unsigned char level, unsigned char block,
                                     unsigned short offset, unsigned short* row, unsigned short* column,
                                     unsigned short* count, unsigned short* size);
    // One value by type (9 a byte, 10 a word, 12 two words, 8 two zero bytes
    // and six bytes) into out, which holds 8 bytes; 1 when copied, else 0.
    int GetDataBaseValue(unsigned short dd, unsigned short index, unsigned char level, unsigned char block,
                         unsigned short offset, unsigned char type, unsigned char* status, unsigned char* out);
    // Bytes a value of the type takes in out; 0 for a type that copies nothing.
    static std::size_t ValueBytes(unsigned char type);
    // Copies the value of a type at p, with words 16-bit words left in its
    // block, into out; false (nothing copied) when it does not fit there.
    static bool CopyValue(const unsigned char* p, unsigned words, unsigned char type, unsigned char* out);

    // The failure count and the answered and all-read bits of a DD; 0 beyond
    // the records (outputs untouched).
    int GetCommErr(unsigned short dd, unsigned long* count, unsigned char* answered, unsigned char* allRead) const;
    // The number of DDs whose answered bit is clear.
    int GetCommErr() const;
    // Records the outcome of a data pass.
    void SetCommErr(unsigned short dd, bool answered, bool allRead);

    // The collector's write of value ID 56 or 61; 0 for a free entry or a
    // read command, else 1 with status set.
    int SetDisplayStatus(CDiagScheduleEntry& command, int& status);
    const CDisplayStatus& GetDisplayStatus() const { return m_status; }
    void SetCritical(uint8_t v) { m_status.critical = v; }
    void SetHealthLevel(uint32_t v) { m_status.level = v; }
    int32_t GetDisplayTemperature() const { return m_displayTemperature; }

    // DIAGDB.BIN into out (capacity bytes); 0 (nothing written) when it does
    // not fit, else 1 with length set.
    int GetFileData(unsigned char* out, unsigned long* length, unsigned long capacity) const;
    unsigned long GetFileSize() const;

    void SetEvaluationEnabled(bool on) { m_evaluationEnabled = on ? 1 : 0; }
    bool EvaluationEnabled() const { return m_evaluationEnabled != 0; }

    // "DIAG_MUTEX", for the writers of the blocks; false when not had in time.
    bool Lock(ULONG wait = kMutexWait);
    void Unlock();

protected:
    // An event log entry: through the board's value outlets here, through the
    // ones given in the classes above.
    virtual void LogEntry(uint8_t type, const char* text);

    int32_t m_displayTemperature = 0;
    CDisplayStatus m_status;

private:
    struct Geometry {
        uint16_t mlcsWide = 0, mlcsHigh = 0, modsWide = 0, modsHigh = 0, mlcCount = 0, modCount = 0;
    };
    // Geometry of a DD position from the layout block; zero when the module
    // count does not fit 16 bits.
    static Geometry PositionGeometry(const unsigned char* config, unsigned position, unsigned short moduleWidth,
                                     unsigned short moduleHeight);
    static unsigned DDsPerFace(const unsigned char* config);
    static unsigned Faces(const unsigned char* config);
    const unsigned char* Entry(unsigned short dd) const;
    void CreateMutex();

    uint16_t m_ddCount = 0;
    uint16_t m_moduleWidth = 0, m_moduleHeight = 0;
    std::vector<DD> m_dds;
    std::vector<unsigned char> m_store;   // the blocks, in DIAGDB.BIN's order
    std::vector<unsigned char> m_config;  // a copy of the layout block
    uint8_t m_evaluationEnabled = 1;
    CDiagMutex m_mutex;
};
