#include "xml/log_manager.h"

#include <cstring>
#include <memory>

#include "xml/doc_names.h"
#include "xml/doc_store.h"
#include "xml/xml_text.h"

unsigned char* CLogManager::GetEntry(int) { return reinterpret_cast<unsigned char*>(&mEntry); }

int CLogManager::CheckLevel() {
    unsigned char t = mEntry.type;
    if (mLevel == 0) return 0;
    if (mLevel == 0xFF) return 1;
    if ((mLevel & 0x01) && (t == 1 || t == 2 || t == 9 || t == 11 || t == 12 || t == 22)) return 1;
    if ((mLevel & 0x02) && t >= 13 && t <= 17) return 1;
    if ((mLevel & 0x04) && t >= 3 && t <= 11) return 1;
    if ((mLevel & 0x08) && t == 18) return 1;
    return 0;
}

void CLogManager::SetMaxLogSize(unsigned int bytes) {
    if (bytes != 0 && bytes < kLogMaxLower) bytes = kLogMaxLower;
    if (bytes > kLogMaxUpper) bytes = kLogMaxUpper;
    mMax = bytes;
}

int CLogManager::AddEntry(unsigned char type, char* text) {
    // Every thread logs and there is one entry record. The kernel's mutex
    // may be taken again by its owner, so a log call made while logging
    // does not deadlock. Made on first use: the log is built before the kernel.
    UINT got = tx_mutex_get(&mMutex, TX_WAIT_FOREVER);
    if (got == TX_MUTEX_ERROR && tx_mutex_create(&mMutex, "Log Mutex", TX_NO_INHERIT) == TX_SUCCESS)
        got = tx_mutex_get(&mMutex, TX_WAIT_FOREVER);
    mEntry.type = type;
    int result = 0;
    if (CheckLevel()) {
        std::memset(mEntry.text, 0, sizeof mEntry.text);
        if (text) std::memcpy(mEntry.text, text, xmltext::Utf8Cut(text, strnlen(text, kLogTextMax)));
        mEntry.seconds = docstore::LocalSeconds();
        result = ToFile(const_cast<char*>(docname::kLog), mMax);
    }
    if (got == TX_SUCCESS) tx_mutex_put(&mMutex);
    return result;
}

unsigned char CLogManager::GetPerLog() {
    if (mMax == 0) return 0;
    docstore::FlashInfo info;
    if (!docstore::FlashStat(docname::kLog, &info) || info.content == 0) return 0;
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[info.content]);
    if (!data) return 0;
    long n = docstore::FlashRead(docname::kLog, data.get(), info.content);
    if (n <= 0) return 0;
    std::uint64_t used = std::uint64_t(n);
    while (used > 0 && data[used - 1] == docstore::kFlashErased) used--;
    std::uint64_t pct = used * 100 / mMax;
    return (unsigned char)(pct > 100 ? 100 : pct);
}

int CLogManager::ClearLog() {
    docstore::FlashDelete(docname::kLog);
    return 1;
}
