// The collector's command table: the countdown, the two clears, the
// attribute readers and the table's bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/security/diag_schedule.h"

namespace {

// Builds an entry through the same attribute reader that the schedule file uses, as name and value
// pairs ended by a null. The two strings are named variables because atts points into them until
// Use has returned.
CDiagScheduleEntry Read(uint32_t id, uint32_t period) {
    CDiagScheduleEntry e;
    std::string clid = std::to_string(id), pt = std::to_string(period);
    const char* atts[] = {"CLID", clid.c_str(), "HT", "16", "CMDID", "56", "RT", "1", "PT", pt.c_str(), nullptr};
    CUseDiagRdCmd::Use(e, atts);
    return e;
}

// Each CheckEntries call stands for one second. The result lists the seconds, counted from 1, at
// which the entry with this index was reported.
std::vector<int> DueOver(CDiagScheduleMngr& m, int seconds, unsigned short index) {
    std::vector<int> at;
    // Sized for the whole table, since all entries can come due in the same second. Only the first
    // n values belong to the current pass; the rest are left over from earlier ones.
    static unsigned short due[CDiagScheduleMngr::kEntries];
    for (int s = 1; s <= seconds; s++) {
        unsigned short n = 0;
        m.CheckEntries(due, &n);
        for (unsigned short i = 0; i < n; i++)
            if (due[i] == index) at.push_back(s);
    }
    return at;
}

// The countdown runs from the period through 0, so a period of 2 comes due at 3, 6 and 9, and a
// period of 0 each second.
TEST(DiagSchedule, ReadCommandsComeDueEveryPeriodPlusOne) {
    auto* m = new CDiagScheduleMngr;
    CDiagScheduleEntry every = Read(1, 0), third = Read(2, 2);
    m->AddEntry(&every);
    m->AddEntry(&third);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}), DueOver(*m, 9, 0));
    m->ClearAllEntries();
    m->AddEntry(&third);
    EXPECT_EQ((std::vector<int>{3, 6, 9}), DueOver(*m, 9, 0));
    delete m;
}

TEST(DiagSchedule, ClearingWritesFreesTheirSlotsWithoutShrinking) {
    auto* m = new CDiagScheduleMngr;
    CDiagScheduleEntry r = Read(7, 5), w;
    const char* watts[] = {"WCID", "9", "HT", "16", "GT", "4", "CMDID", "61", "PRMS", "7", nullptr};
    CUseDiagWrCmd::Use(w, watts);
    m->AddEntry(&r);
    m->AddEntry(&r);
    EXPECT_EQ(1, m->AddEntry(w));
    m->AddEntry(&r);
    // With false only the write command in slot 2 is freed. The count stays at 4, so the indexes
    // of the later entries do not move. The next entry goes to index 4, not into the freed slot,
    // with its countdown starting at its period of 5.
    m->ClearAllEntries(false);
    EXPECT_EQ(4, m->Count());
    EXPECT_EQ(1, m->GetEntry(2)->free);
    EXPECT_EQ(0, m->GetEntry(3)->free);
    EXPECT_EQ(1, m->AddEntry(r));
    CDiagScheduleEntry out;
    ASSERT_EQ(1, m->GetEntry(out, 4));
    EXPECT_EQ(7u, out.commandId);
    EXPECT_EQ(5u, out.countdown);
    EXPECT_EQ(0, m->GetEntry(out, 1000));
    EXPECT_EQ(nullptr, m->GetEntry(1000));
    delete m;
}

// Names match by their beginning, so HTX is taken as HT, while CID and XYZ match nothing and are
// passed over. CID must not overwrite the 123 from CLID.
TEST(DiagSchedule, AttributesByTheirLeadingCharacters) {
    CDiagScheduleEntry e;
    const char* atts[] = {"CLID",  "123",   "CID", "999", "XYZ", "5",  "HTX",  "2",       "GT",   "3",
                          "CMDID", "40000", "RT",  "8",   "PT",  "30", "PRMS", "ignored", nullptr};
    ASSERT_EQ(1, CUseDiagRdCmd::Use(e, atts));
    EXPECT_EQ(1, e.read);
    EXPECT_EQ(123u, e.commandId);
    EXPECT_EQ(2, e.table);
    EXPECT_EQ(3, e.type);
    EXPECT_EQ(40000, e.value);
    EXPECT_EQ(8, e.form);
    EXPECT_EQ(30u, e.period);
    EXPECT_STREQ("", e.parameter);

    // A parameter of 159 characters is the longest one taken. At 160 it ends up empty, neither cut
    // short nor left with the text of the previous call.
    std::string p159(159, '7'), p160(160, '7');
    const char* w159[] = {"WCID", "4", "PT", "9", "PRMS", p159.c_str(), nullptr};
    const char* w160[] = {"WCID", "4", "PRMS", p160.c_str(), nullptr};
    ASSERT_EQ(1, CUseDiagWrCmd::Use(e, w159));
    EXPECT_EQ(0, e.read);
    EXPECT_EQ(4u, e.commandId);
    EXPECT_EQ(0u, e.period);  // PT is a read command's
    EXPECT_EQ(p159, e.parameter);
    CUseDiagWrCmd::Use(e, w160);
    EXPECT_STREQ("", e.parameter);
}

TEST(DiagSchedule, TheTableHoldsAThousandAndReportsHighIndexes) {
    auto* m = new CDiagScheduleMngr;
    CDiagScheduleEntry r = Read(1, 0);
    for (unsigned i = 0; i < CDiagScheduleMngr::kEntries; i++) ASSERT_EQ(1, m->AddEntry(r));
    EXPECT_EQ(0, m->AddEntry(r));
    m->AddEntry(&r);  // refused silently
    EXPECT_EQ(1000, m->Count());
    // With period 0 all 1000 entries are due in each pass, which fills the list completely.
    // Indexes 999 and 300 would be reported wrongly if they were narrowed to a byte.
    EXPECT_EQ((std::vector<int>{1, 2}), DueOver(*m, 2, 999));
    EXPECT_EQ((std::vector<int>{1}), DueOver(*m, 1, 300));
    delete m;
}

}  // namespace
