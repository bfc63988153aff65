// The schedule entry list: ordered inserts over a fixed pool.
#include <gtest/gtest.h>

#include "xml/schedule.h"

namespace {
// Puts the tag in value, a field the list does not use for ordering, so that a test can follow
// each entry by number.
CScheduleEntry Entry(uint8_t owner, uint32_t tag) {
    CScheduleEntry e;
    e.owner = owner;
    e.value = tag;
    return e;
}
// Reads the tags by position. An unsigned char index is wide enough because the pool holds 215
// entries.
std::vector<uint32_t> Tags(CSchedule& s) {
    std::vector<uint32_t> v;
    for (unsigned char i = 0; i < s.GetSize(); i++) v.push_back(s.GetEntry(i)->value);
    return v;
}
}  // namespace

TEST(Schedule, InsertBeyondEndLandsAtEndAndPositionsShift) {
    CSchedule s(215);
    EXPECT_EQ(s.GetFileType(), 1);
    for (uint32_t t = 1; t <= 3; t++) {
        CScheduleEntry e = Entry(0, t);
        ASSERT_EQ(s.InsertEntry(255, &e), 1);
    }
    CScheduleEntry e = Entry(0, 4);
    // Three entries are present, so position 10 is past the end and the entry lands at position 3.
    EXPECT_EQ(s.InsertEntry(10, &e), 1);
    EXPECT_EQ(Tags(s), (std::vector<uint32_t>{1, 2, 3, 4}));
    // The variable is used again while tag 4 stays in the list, which shows that inserting copies
    // the entry.
    e = Entry(0, 9);
    EXPECT_EQ(s.InsertEntry(1, &e), 1);
    EXPECT_EQ(Tags(s), (std::vector<uint32_t>{1, 9, 2, 3, 4}));
    EXPECT_EQ(s.GetEntry((unsigned char)1)->inUse, 1);
    // Five entries occupy positions 0 to 4, so 5 is the first invalid one.
    EXPECT_EQ(s.GetEntry((unsigned char)5), nullptr);
    EXPECT_EQ(s.RemoveEntry(5), 0);
    EXPECT_EQ(s.RemoveEntry(0), 1);
    EXPECT_EQ(Tags(s), (std::vector<uint32_t>{9, 2, 3, 4}));
}

TEST(Schedule, CapacityIs215AndFreedRecordsAreReused) {
    CSchedule s(215);
    for (uint32_t t = 0; t < 215; t++) {
        CScheduleEntry e = Entry(0, t);
        ASSERT_EQ(s.InsertEntry(255, &e), 1) << t;
    }
    CScheduleEntry extra = Entry(0, 999);
    // A full pool refuses an insert at any position and leaves the list as it was.
    EXPECT_EQ(s.InsertEntry(0, &extra), 0);
    EXPECT_EQ(s.GetSize(), 215);
    EXPECT_EQ(s.RemoveEntry(100), 1);
    EXPECT_EQ(s.InsertEntry(0, &extra), 1);
    EXPECT_EQ(s.GetEntry((unsigned char)0)->value, 999u);
    EXPECT_EQ(s.GetSize(), 215);
    EXPECT_EQ(s.RemoveAllEntries(), 1);
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.RemoveEntry(0), 0);
    // A second complete fill succeeds only if RemoveAllEntries gave back all 215 records.
    for (uint32_t t = 0; t < 215; t++) {
        CScheduleEntry e = Entry(0, t);
        ASSERT_EQ(s.InsertEntry(255, &e), 1) << t;
    }
}

TEST(Schedule, RemoveAllOwnerEntriesExaminesThePositionAgain) {
    CSchedule s(215);
    uint8_t owners[] = {1, 1, 0, 1, 1};
    for (uint32_t i = 0; i < 5; i++) {
        CScheduleEntry e = Entry(owners[i], i);
        s.InsertEntry(255, &e);
    }
    // Removing position 0 moves the second owner-1 entry there. Stepping on at once would skip it,
    // and likewise tag 4 after tag 3.
    EXPECT_EQ(s.RemoveAllOwnerEntries(1), 1);
    EXPECT_EQ(Tags(s), (std::vector<uint32_t>{2}));
}
