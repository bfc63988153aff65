// The reader's scratch records: one per record kind, built on first use,
// shared by every document object and kept for the whole program. An
// attribute an element leaves out keeps the previous element's value.
#pragma once

template <class Record>
Record& ScratchRecord() {
    static Record r;
    return r;
}
