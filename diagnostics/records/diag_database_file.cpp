// DIAGDB.BIN: the DD count, a directory entry per DD and the blocks as
// stored. Counts and offsets little-endian; the status word and the blocks in
// the board's order (most significant byte first).
#include <cstring>

#include "diagnostics/records/diag_database.h"
#include "hw/byteorder.h"

unsigned long CDiagDatabase::GetFileSize() const { return 2ul + kDirectoryEntry * m_ddCount + m_store.size(); }

int CDiagDatabase::GetFileData(unsigned char* out, unsigned long* length, unsigned long capacity) const {
    unsigned long size = GetFileSize();
    if (!out || size > capacity) return 0;
    bo::put_le16(out, m_ddCount);
    const uint32_t data = uint32_t(2 + kDirectoryEntry * m_ddCount);
    for (std::size_t i = 0; i < m_ddCount; i++) {
        const DD& d = m_dds[i];
        unsigned char* e = out + 2 + kDirectoryEntry * i;
        bo::put_be32(e, 0, d.status);
        std::memcpy(e + 4, d.address, 3);
        bo::put_le16(e, 7, d.mlcCount);
        bo::put_le16(e, 9, d.modCount);
        bo::put_le16(e, 11, d.mlcsWide);
        bo::put_le16(e, 13, d.mlcsHigh);
        bo::put_le16(e, 15, d.modsWide);
        bo::put_le16(e, 17, d.modsHigh);
        bo::put_le32(e, 19, data + d.block[kDDBlock0]);
        bo::put_le32(e, 23, data + d.block[kDDBlock1]);
        bo::put_le32(e, 27, 0);  // reserved
        for (int k = kMLCBlock0; k < kKinds; k++)
            bo::put_le32(e, unsigned(31 + 4 * (k - kMLCBlock0)), data + d.block[k]);
    }
    if (!m_store.empty()) std::memcpy(out + data, m_store.data(), m_store.size());
    if (length) *length = size;
    return 1;
}
