// The copy soak test of "SD Worker Thread": flash files copied to the card,
// then one numbered copy of each per timer expiry, each compared.
#include "platform/monitor.h"
#include "platform/sd/file_system_sd.h"

void CFileSystem_SD::SoakStart() {
    // The soak test takes the shared file control blocks: the rest of the
    // system must leave the card alone from now on.
    SetCardReady(false);
    mon_printf(m_DeleteFlag ? "filex sd worker thread startup with delete\r\n"
                            : "filex sd worker thread startup without delete\r\n");
    mkdir("TEST1");
    mkdir("TEST2");
    if (cp("/tfs/TEST1.BIN", "TEST1.BIN") != FX_SUCCESS) mon_printf("failed to load TEST1.BIN to the SD Card\r\n");
    if (cp("/tfs/TEST2.BIN", "TEST2.BIN") != FX_SUCCESS) mon_printf("failed to load TEST2.BIN to the SD Card\r\n");
    if (cmp("/tfs/TEST1.BIN", "TEST1.BIN") != FX_SUCCESS) mon_printf("/tfs/TEST1.BIN differs from TEST1.BIN\r\n");
    if (cmp("/tfs/TEST2.BIN", "TEST2.BIN") != FX_SUCCESS) mon_printf("/tfs/TEST2.BIN differs from TEST2.BIN\r\n");
}

void CFileSystem_SD::SoakPass(unsigned pass) {
    const int n = int(pass);
    media_flush();
    EventHandler();
    mon_printf("Count:%d\r\n", n - 1);
    if (m_Boundary1 || m_Boundary2) {
        mon_printf("m_Boundary1.:0x%08X\r\n", unsigned(m_Boundary1));
        mon_printf("m_Boundary2.:0x%08X\r\n", unsigned(m_Boundary2));
    }
    if (cp("TEST1.BIN", "/TEST1/%d.BIN", n) != FX_SUCCESS) mon_printf("failed to copy TEST1.BIN to Test Directory\r\n");
    media_flush();
    if (cp("TEST2.BIN", "/TEST2/%d.BIN", n) != FX_SUCCESS) mon_printf("failed to copy TEST2.BIN to Test Directory\r\n");
    media_flush();
    const char* const sources[2] = {"TEST1.BIN", "TEST2.BIN"};
    const char* const copies[2] = {"/TEST1/%d.BIN", "/TEST2/%d.BIN"};
    for (int i = 0; i < 2; ++i) {
        if (cmp(sources[i], copies[i], n) != FX_SUCCESS) {
            mon_printf("%s differs from /TEST%d/%d.BIN\r\n", sources[i], i + 1, n);
            mon_printf("m_Boundary1:0x%08X\r\n", unsigned(m_Boundary1));
            mon_printf("m_Boundary2:0x%08X\r\n", unsigned(m_Boundary2));
        }
        media_flush();
    }
    if (m_Boundary1 || m_Boundary2) {
        mon_printf("m_Boundary1..:0x%08X\r\n", unsigned(m_Boundary1));
        mon_printf("m_Boundary2..:0x%08X\r\n", unsigned(m_Boundary2));
    }
    if (m_DeleteFlag) {
        if (rm("/TEST1/%d.BIN", n) != FX_SUCCESS) mon_printf("failed to delete /TEST1/%d.BIN\r\n", n);
        media_flush();
        if (rm("/TEST2/%d.BIN", n) != FX_SUCCESS) mon_printf("failed to delete /TEST2/%d.BIN\r\n", n);
        media_flush();
    }
}
