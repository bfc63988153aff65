/*
 * Fills one shared entry record with an event's type, text and time and has it appended to LOG.XML
 * when the level mask selects its type. The log writers take no entry argument but fetch the
 * record through GetEntry, so what is to be written must be in mEntry first. Between HoldForCard
 * and CardSettled, entries made without a card are also queued in memory, to go to the card ahead
 * of newer ones. Adding, holding and settling take the same mutex.
 */
#include "xml/log_manager.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "xml/doc_names.h"
#include "xml/doc_store.h"
#include "xml/xml_text.h"

unsigned char* CLogManager::GetEntry(int) { return reinterpret_cast<unsigned char*>(&mEntry); }

// Types 9 and 11 fall under both 0x01 and 0x04, so either bit lets them through. A mask of 0xFF
// also passes types no bit covers, such as 0 or 19.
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

namespace {

// Every thread logs and there is one entry record. The kernel's mutex may be
// taken again by its owner, so a log call made while logging does not
// deadlock. Made on first use: the log is built before the kernel.
class LogLock {
public:
    explicit LogLock(TX_MUTEX& m) : m_mutex(m) {
        m_got = tx_mutex_get(&m_mutex, TX_WAIT_FOREVER);
        if (m_got == TX_MUTEX_ERROR && tx_mutex_create(&m_mutex, "Log Mutex", TX_NO_INHERIT) == TX_SUCCESS)
            m_got = tx_mutex_get(&m_mutex, TX_WAIT_FOREVER);
    }
    ~LogLock() {
        if (m_got == TX_SUCCESS) tx_mutex_put(&m_mutex);
    }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

private:
    TX_MUTEX& m_mutex;
    UINT m_got;
};

constexpr unsigned char kLogStartUp = 11;

}  // namespace

int CLogManager::AddEntry(unsigned char type, char* text) {
    LogLock lock(mMutex);
    // Kept entries go out before the new one overwrites mEntry, which keeps the card's log in
    // order. Holding ends with it, so the new entry is not queued below.
    if (mHolding && docstore::IsCardReady()) WriteHeldToCard();
    mEntry.type = type;
    int result = 0;
    if (CheckLevel()) {
        std::memset(mEntry.text, 0, sizeof mEntry.text);
        if (text) std::memcpy(mEntry.text, text, xmltext::Utf8Cut(text, strnlen(text, kLogTextMax)));
        mEntry.seconds = docstore::LocalSeconds();
        result = ToFile(const_cast<char*>(docname::kLog), mMax);
        if (mHolding && !docstore::IsCardReady()) {
            if (mHeldCount < kHeldMax)
                mHeld[mHeldCount++] = mEntry;
            else
                mHeldDropped++;
        }
    }
    return result;
}

void CLogManager::HoldForCard() {
    LogLock lock(mMutex);
    mHeldCount = mHeldDropped = 0;
    mHolding = true;
}

void CLogManager::CardSettled() {
    LogLock lock(mMutex);
    if (mHolding && docstore::IsCardReady()) WriteHeldToCard();
    mHeldCount = mHeldDropped = 0;
    mHolding = false;
}

// Under the lock, with a card ready: the kept entries, then how many did not
// fit, go to the card's log; keeping ends.
void CLogManager::WriteHeldToCard() {
    // Each kept entry has to pass through mEntry to be written, so the current one is saved here
    // and put back at the end.
    CLogEntry now = mEntry;
    for (int i = 0; i < mHeldCount; i++) {
        mEntry = mHeld[i];
        ToFile(const_cast<char*>(docname::kLog), mMax);
    }
    if (mHeldDropped > 0) {
        mEntry.type = kLogStartUp;
        // Kept entries passed the mask when they were made; this note is new and is checked now.
        // Its time is that of the last kept entry.
        if (CheckLevel()) {
            std::memset(mEntry.text, 0, sizeof mEntry.text);
            std::snprintf(mEntry.text, sizeof mEntry.text, "%d START-UP ENTRIES ONLY IN THE FLASH LOG", mHeldDropped);
            ToFile(const_cast<char*>(docname::kLog), mMax);
        }
    }
    mEntry = now;
    mHeldCount = mHeldDropped = 0;
    mHolding = false;
}

unsigned char CLogManager::GetPerLog() {
    if (mMax == 0) return 0;
    docstore::FlashInfo info;
    if (!docstore::FlashStat(docname::kLog, &info) || info.content == 0) return 0;
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[info.content]);
    if (!data) return 0;
    long n = docstore::FlashRead(docname::kLog, data.get(), info.content);
    if (n <= 0) return 0;
    // The in-place file has its full size from the start, so its unwritten tail reads as erased
    // bytes. With those trimmed, 250 bytes used of a 1000-byte maximum give 25.
    std::uint64_t used = std::uint64_t(n);
    while (used > 0 && data[used - 1] == docstore::kFlashErased) used--;
    std::uint64_t pct = used * 100 / mMax;
    return (unsigned char)(pct > 100 ? 100 : pct);
}

int CLogManager::ClearLog() {
    docstore::FlashDelete(docname::kLog);
    return 1;
}
