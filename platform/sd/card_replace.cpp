/*
 * Swaps in new file content through two marker names, so that the name on the card alone tells how
 * far a cut replace got. Replace and Recover share Commit, whose delete and rename can be run
 * again after a cut and pick up where the first run stopped. Recover must start with the root as
 * the default directory, as it lists that first and then steps into the directories it found.
 */
#include "platform/sd/card_replace.h"

#include <cstring>
#include <string>
#include <vector>

namespace card_replace {

namespace {

const char kScratch[] = "~";
const char kFinished[] = "~~";

// A name made up of the tail alone does not match, so cutting the tail off never leaves an empty
// name.
bool EndsWith(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// The finished file takes the name: the old one goes first, since a rename
// never replaces.
UINT Commit(FX_MEDIA* m, const std::string& finished, const std::string& name) {
    // Not found is fine: the file may be new, or a cut came between this delete and the rename.
    UINT st = fx_file_delete(m, name.c_str());
    if (st != FX_SUCCESS && st != FX_NOT_FOUND) return st;
    return fx_file_rename(m, finished.c_str(), name.c_str());
}

struct Entry {
    std::string name;
    UINT attributes;
};

std::vector<Entry> List(FX_MEDIA* m) {
    std::vector<Entry> out;
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attr, y, mo, d, h, mi, s;
    ULONG size;
    for (UINT st = fx_directory_first_full_entry_find(m, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
         st == FX_SUCCESS; st = fx_directory_next_full_entry_find(m, name, &attr, &size, &y, &mo, &d, &h, &mi, &s))
        out.push_back({name, attr});
    return out;
}

// One directory: names are gathered first, since deleting and renaming
// moves the directory walk.
int RecoverHere(FX_MEDIA* m, const std::vector<Entry>& entries) {
    int mended = 0;
    for (const Entry& e : entries) {
        if (e.attributes & (FX_DIRECTORY | FX_VOLUME)) continue;
        // Tested before the single mark, since "LOG.TXT~~" ends with both; its 9 characters less 2
        // give "LOG.TXT".
        if (EndsWith(e.name, kFinished)) {
            const std::string name = e.name.substr(0, e.name.size() - 2);
            if (Commit(m, e.name, name) == FX_SUCCESS) ++mended;
        } else if (EndsWith(e.name, kScratch)) {
            if (fx_file_delete(m, e.name.c_str()) == FX_SUCCESS) ++mended;
        }
    }
    return mended;
}

}  // namespace

UINT Replace(FX_MEDIA* m, const char* name, const uint8_t* data, std::size_t size, const Stamp* when) {
    const std::string n = name;
    const std::string scratch = n + kScratch, finished = n + kFinished;
    // Leftovers of an earlier cut would get in the way of the create and the rename below.
    fx_file_delete(m, scratch.c_str());
    fx_file_delete(m, finished.c_str());
    UINT st = fx_file_create(m, scratch.c_str());
    if (st != FX_SUCCESS) return st;
    FX_FILE f{};
    st = fx_file_open(m, &f, scratch.c_str(), FX_OPEN_FOR_WRITE);
    if (st == FX_SUCCESS) {
        if (size > 0) st = fx_file_write(&f, data, ULONG(size));
        // Short content must not reach the finished name, where Recover would take it as whole.
        if (st == FX_SUCCESS && f.fx_file_size != size) st = FX_NO_MORE_SPACE;
        const UINT closed = fx_file_close(&f);
        if (st == FX_SUCCESS) st = closed;
    }
    if (st == FX_SUCCESS && when)
        st = fx_file_date_time_set(m, scratch.c_str(), when->year, when->month, when->day, when->hour, when->minute,
                                   when->second);
    // Closing a written file puts it on the card; the new name marks it whole.
    if (st == FX_SUCCESS) st = fx_file_rename(m, scratch.c_str(), finished.c_str());
    if (st != FX_SUCCESS) {
        fx_file_delete(m, scratch.c_str());
        fx_media_flush(m);
        return st;
    }
    st = Commit(m, finished, n);
    if (st != FX_SUCCESS) fx_file_delete(m, finished.c_str());
    const UINT flushed = fx_media_flush(m);
    return st != FX_SUCCESS ? st : flushed;
}

int Recover(FX_MEDIA* m) {
    const std::vector<Entry> root = List(m);
    int mended = RecoverHere(m, root);
    for (const Entry& e : root) {
        if (!(e.attributes & FX_DIRECTORY) || e.name == "." || e.name == "..") continue;
        // Bare names resolve in the default directory, so it is moved for this walk and put back
        // to the root before the next name is used.
        if (fx_directory_default_set(m, e.name.c_str()) != FX_SUCCESS) continue;
        mended += RecoverHere(m, List(m));
        fx_directory_default_set(m, "\\");
    }
    if (mended) fx_media_flush(m);
    return mended;
}

}  // namespace card_replace
