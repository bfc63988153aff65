// The playlist: the ordered list, the order GetNext plays in, the rotating
// message, limits, expiry, removal and PLAYLIST.XML.
#include <cstring>
#include <set>

#include "content/content_fixture.h"

namespace {

using Playlist = ContentTest;

// Gives the bare-list test an entry whose other fields keep their defaults. snprintf cuts an
// overlong name to the field and still ends it with a null, so the array can't be overrun.
CPlaylistEntry Named(const char* name) {
    CPlaylistEntry e;
    std::snprintf(e.name, sizeof e.name, "%s", name);
    return e;
}

// Walks the list through GetSize and GetEntry and dereferences each pointer unchecked, so it
// relies on every index below the size giving an entry.
std::vector<std::string> Order(const CPlaylist& l) {
    std::vector<std::string> v;
    for (int i = 0; i < l.GetSize(); i++) v.push_back(l.GetEntry(i)->name);
    return v;
}

}  // namespace

// Works on CPlaylist itself, without the manager, files or display. The calls return 1 when the
// list was changed and 0 when the request was refused.
TEST(PlaylistList, InsertRemoveAndMoveShiftTheOrder) {
    // A move takes the entry out first and then puts it in at the target index of the shortened
    // list. From 0 to 2: A leaves B, C, D, and index 2 of those gives B, C, A, D.
    struct Case {
        const char* what;
        int from, to, result;
        std::vector<std::string> order;
    } cases[] = {
        {"down the list", 0, 2, 1, {"B", "C", "A", "D"}},
        {"up the list", 3, 1, 1, {"A", "D", "B", "C"}},
        {"beyond the end: to the last place", 1, 40, 1, {"A", "C", "D", "B"}},
        {"onto itself", 2, 2, 0, {"A", "B", "C", "D"}},
        {"from beyond the size", 4, 0, 0, {"A", "B", "C", "D"}},
    };
    // A fresh list for each case, so that one move can't disturb the starting order A, B, C, D of
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPlaylist l(4);
        // Index 99 lies beyond the end and appends, which gives A, B, D; C then goes in at index 2
        // and pushes D to 3.
        for (const char* n : {"A", "B", "D"}) ASSERT_EQ(l.InsertEntry(99, Named(n)), 1);
        ASSERT_EQ(l.InsertEntry(2, Named("C")), 1);
        // All four slots are taken, so even a valid index is refused. The orders expected below
        // contain no E, which shows that the refusal moved nothing.
        EXPECT_EQ(l.InsertEntry(0, Named("E")), 0);  // full
        EXPECT_EQ(l.MoveEntry(c.from, c.to), c.result);
        EXPECT_EQ(Order(l), c.order);
    }
    CPlaylist l(3);
    EXPECT_EQ(l.RemoveEntry(0), 0);
    l.InsertEntry(0, Named("A"));
    // With a single entry there is no other place to move to, so target 1 is refused here, while a
    // target past the end of a longer list means its last place.
    EXPECT_EQ(l.MoveEntry(0, 1), 0);  // one entry
    l.InsertEntry(0, Named("B"));
    // The list is B, A, so index 2 equals the size and is already outside; removing index 0 then
    // takes B and moves A down.
    EXPECT_EQ(l.RemoveEntry(2), 0);
    EXPECT_EQ(l.RemoveEntry(0), 1);
    EXPECT_EQ(Order(l), std::vector<std::string>{"A"});
    // An index equal to the size yields null, not a stale entry left in the freed slot.
    EXPECT_EQ(l.GetEntry(1), nullptr);
    // A freed slot is used again.
    EXPECT_EQ(l.InsertEntry(0, Named("C")), 1);
    // The third entry in a list of three: it fits only if the slot of the removed B was given
    // back. Inserting at 0 each time reverses the order of arrival.
    EXPECT_EQ(l.InsertEntry(0, Named("D")), 1);
    EXPECT_EQ(Order(l), (std::vector<std::string>{"D", "C", "A"}));
}

// A fill entry is passed over while the list holds a non-fill one, and takes its turns again as
// soon as that one is gone.
TEST_F(Playlist, FillEntriesPlayOnlyWhenNothingElseIsThere) {
    Message("A.Z5M");
    Message("B.Z5M");
    ASSERT_NE(Insert("A.Z5M", /*fill*/ 1), 0u);
    ASSERT_NE(Insert("B.Z5M"), 0u);
    // A stands first in the list, yet it gets none of the three turns, because B isn't a fill
    // entry.
    EXPECT_EQ(Next(3), V({"B.Z5M", "B.Z5M", "B.Z5M"}));
    // An id of 0 means that the name alone decides which entries go.
    ASSERT_EQ(g_PlaylistManager.RemoveEntry("B.Z5M", 0, true), 1);
    EXPECT_EQ(Next(2), V({"A.Z5M", "A.Z5M"}));
    ASSERT_EQ(g_PlaylistManager.RemoveEntry("A.Z5M", 0, true), 1);
    // With the list empty and no rotating message, GetNext has nothing to give, which Next records
    // as "-".
    EXPECT_EQ(Next(1), V({"-"}));
}

// The rotating message is held apart from the ordered list. Its interval counts the regular plays
// between two showings, not the turns including its own.
TEST_F(Playlist, RotatingMessagePlaysAfterEveryIntervalOfRegularPlays) {
    for (const char* n : {"X.Z5M", "Y.Z5M", "R.Z5M"}) Message(n);
    Insert("X.Z5M");
    Insert("Y.Z5M");
    uint32_t r = Insert("R.Z5M", 0, 0, /*rotate*/ 3);
    ASSERT_NE(r, 0u);
    // X and Y only: the rotating message doesn't count towards the size and is reached through
    // kRotating instead of an index.
    EXPECT_EQ(g_PlaylistManager.GetSize(), 2);
    ASSERT_NE(g_PlaylistManager.Entry(CPlaylistManager::kRotating), nullptr);
    EXPECT_EQ(g_PlaylistManager.Entry(CPlaylistManager::kRotating)->id, r);
    // R opens, then three regular plays follow before each further R. The regular order goes on
    // where it was broken off: X, Y, X, then Y, X, Y, so a rotation doesn't restart the list.
    EXPECT_EQ(Next(9), V({"R.Z5M", "X.Z5M", "Y.Z5M", "X.Z5M", "R.Z5M", "Y.Z5M", "X.Z5M", "Y.Z5M", "R.Z5M"}));

    // Alone, it plays every time.
    g_PlaylistManager.RemoveEntry("X.Z5M", 0, false);
    g_PlaylistManager.RemoveEntry("Y.Z5M", 0, false);
    EXPECT_EQ(Next(4), V({"R.Z5M", "R.Z5M", "R.Z5M", "R.Z5M"}));
    // Among fill entries only, it is the only message and still plays every time.
    Message("F.Z5M");
    Insert("F.Z5M", 1);
    // F is a fill entry, so it doesn't count as a regular play that could fill the interval of 3,
    // and R takes each turn.
    EXPECT_EQ(Next(3), V({"R.Z5M", "R.Z5M", "R.Z5M"}));

    // A fill rotating message waits while non-fill entries exist.
    Message("X.Z5M");
    // The new R takes over the rotating place: the earlier one, which wasn't a fill message, would
    // otherwise still appear in the turns checked next.
    Insert("R.Z5M", /*fill*/ 1, 0, 1);
    Insert("X.Z5M");
    EXPECT_EQ(Next(3), V({"X.Z5M", "X.Z5M", "X.Z5M"}));
    g_PlaylistManager.RemoveEntry("X.Z5M", 0, false);
    // Now that both are fill messages they share the turns, and the interval of 1 puts one F
    // between two showings of R.
    EXPECT_EQ(Next(3), V({"R.Z5M", "F.Z5M", "R.Z5M"}));
}

// The play limit counts showings of that entry. The showing that reaches the limit still takes
// place, and the entry is gone from the list and from PLAYLIST.XML afterwards.
TEST_F(Playlist, MaximumPlaysAreShownExactlyThenTheEntryGoes) {
    for (const char* n : {"A.Z5M", "B.Z5M", "R.Z5M"}) Message(n);
    uint32_t a = Insert("A.Z5M", 0, /*maxPlays*/ 2);
    Insert("B.Z5M");
    // A has turns 1 and 3, which uses up its two plays; from turn 4 on B is alone and follows
    // itself.
    EXPECT_EQ(Next(6), V({"A.Z5M", "B.Z5M", "A.Z5M", "B.Z5M", "B.Z5M", "B.Z5M"}));
    EXPECT_EQ(Names(), V({"B.Z5M"}));
    EXPECT_EQ(flashText("PLAYLIST.XML").find("A.Z5M"), std::string::npos);
    // Even the right id finds nothing, since GetNext has already taken the entry out.
    EXPECT_EQ(g_PlaylistManager.RemoveEntry("A.Z5M", a, false), 0);

    // Alone, and as the rotating message.
    g_PlaylistManager.RemoveAllEntries();
    Insert("A.Z5M", 0, 3);
    // With no other entry to fall back on, the turns after the third play stay empty instead of
    // showing A once more.
    EXPECT_EQ(Next(5), V({"A.Z5M", "A.Z5M", "A.Z5M", "-", "-"}));
    Insert("R.Z5M", 0, 2, /*rotate*/ 1);
    // The limit holds for the rotating message too: two plays, then its place is empty and
    // kRotating gives null.
    EXPECT_EQ(Next(4), V({"R.Z5M", "R.Z5M", "-", "-"}));
    EXPECT_EQ(g_PlaylistManager.Entry(CPlaylistManager::kRotating), nullptr);
}

TEST_F(Playlist, AnExpiredEntryIsNeverReturnedAndLeavesThePlaylistFile) {
    for (const char* n : {"A.Z5M", "B.Z5M", "R.Z5M"}) Message(n);
    uint32_t a = Insert("A.Z5M", 0, 0, 0, /*duration*/ 10);
    Insert("B.Z5M");
    Insert("R.Z5M", 0, 0, 1, /*duration*/ 10);
    // The duration is turned into an absolute time at insertion, so an entry grows old whether or
    // not it is played.
    EXPECT_EQ(g_PlaylistManager.Entry(0)->expiry, uint32_t(clock_double::seconds_now() + 10));
    EXPECT_EQ(Next(2), V({"R.Z5M", "A.Z5M"}));
    // Makes the fake display report A as the message on show, by name and id, which decides below
    // whether it is told of the removal.
    out.shownId = a;
    out.shownName = "A.Z5M";
    // One second beyond the 10 second duration, so both A and R are past their expiry while B,
    // inserted without a duration, stays.
    clock_double::set_time(clock_double::seconds_now() + 11);
    out.calls.clear();
    EXPECT_EQ(Next(3), V({"B.Z5M", "B.Z5M", "B.Z5M"}));
    EXPECT_EQ(Names(), V({"B.Z5M"}));
    EXPECT_EQ(g_PlaylistManager.Entry(CPlaylistManager::kRotating), nullptr);
    // The removals inside GetNext must also reach the file, or a restart would bring the expired
    // entries back.
    std::string file = flashText("PLAYLIST.XML");
    EXPECT_EQ(file.find("A.Z5M"), std::string::npos) << file;
    EXPECT_EQ(file.find("R.Z5M"), std::string::npos) << file;
    // A was on display, so the display heard of its removal; R was not.
    EXPECT_EQ(out.calls, V({"PlaylistChange(0)"}));
}

TEST_F(Playlist, RemovalsInsideGetNextTellTheDisplayOnlyAboutItsOwnMessage) {
    Message("A.Z5M");
    Message("B.Z5M");
    // The two entries leave for different reasons in the same call: A through its limit of one
    // play, B through its duration of 5 seconds.
    Insert("A.Z5M", 0, 1);
    Insert("B.Z5M", 0, 0, 0, 5);
    EXPECT_EQ(Next(1), V({"A.Z5M"}));
    clock_double::set_time(clock_double::seconds_now() + 6);
    // Neither name nor id matches an entry in the list, so the display has no interest in what is
    // removed next.
    out.shownName = "C.Z5M";
    out.shownId = 77;
    out.calls.clear();
    EXPECT_EQ(Next(1), V({"-"}));  // A used up, B expired: neither on display
    EXPECT_TRUE(out.calls.empty());
}

// Insert returns 0 for a refusal and puts the reason in the error argument; otherwise it returns
// the id of the new entry.
TEST_F(Playlist, InsertRefusesMissingFilesLongNamesAndA251stEntry) {
    // Starts at a value that differs from the expected code, so the check below proves that Insert
    // wrote it.
    uint8_t error = 9;
    // The arguments after the name are fill, plays, rotation interval, duration, flags, owner,
    // mode, index and the error result.
    EXPECT_EQ(Insert("NONE.Z5M", 0, 0, 0, 0, 0, 0, 1, 0, &error), 0u);
    EXPECT_EQ(error, CPlaylistManager::kErrorNoFile);
    // A flash file whose name begins with the entry's name will do, as will
    // a card file when the card is ready, and a volatile message is taken as named.
    Message("PRE.Z5M.1");
    EXPECT_NE(Insert("PRE.Z5M"), 0u);
    docstore::mem::card()["CARD.Z5M"] = "m";
    // The file is there, but a card that isn't ready isn't searched.
    EXPECT_EQ(Insert("CARD.Z5M"), 0u);
    docstore::mem::setCardReady(true);
    EXPECT_NE(Insert("CARD.Z5M"), 0u);
    EXPECT_NE(Insert("VOLATILE\\V1"), 0u);
    // The volatile prefix is recognised in either case, and no such file was created for these two
    // names.
    EXPECT_NE(Insert("volatile\\v2"), 0u);

    // A name longer than the field is refused, not cut to another file's name.
    std::string longName(CPlaylistEntry::kNameMax + 1, 'L');
    // Both the full name and its first kNameMax characters exist as files, so a missing file can't
    // be the cause of the refusal. A cut name would have been accepted and would have played the
    // wrong message.
    Message(longName.substr(0, CPlaylistEntry::kNameMax).c_str());
    Message(longName.c_str());
    error = 9;
    EXPECT_EQ(Insert(longName.c_str(), 0, 0, 0, 0, 0, 0, 1, 0, &error), 0u);
    EXPECT_EQ(error, CPlaylistManager::kErrorNoFile);

    Message("M.Z5M");
    while (g_PlaylistManager.GetSize() < CPlaylistManager::kCapacity) ASSERT_NE(Insert("M.Z5M"), 0u);
    std::string before = docstore::mem::card()["PLAYLIST.XML"];
    // The file M exists, so only the full list can refuse it, and the error code tells the two
    // causes apart.
    EXPECT_EQ(Insert("M.Z5M", 0, 0, 0, 0, 0, 0, 1, 0, &error), 0u);
    EXPECT_EQ(error, CPlaylistManager::kErrorFull);
    EXPECT_EQ(docstore::mem::card()["PLAYLIST.XML"], before);
    // The rotating message has its own place.
    EXPECT_NE(Insert("M.Z5M", 0, 0, 4), 0u);
}

TEST_F(Playlist, IdsAreNonZeroAndUnique) {
    Message("M.Z5M");
    std::set<uint32_t> ids;
    for (int i = 0; i < CPlaylistManager::kCapacity; i++) {
        uint32_t id = Insert("M.Z5M");
        ASSERT_NE(id, 0u);
        ids.insert(id);
    }
    // The rotating message draws its id from the same supply, so it must differ from those in the
    // list as well.
    ids.insert(Insert("M.Z5M", 0, 0, 2));
    // A set drops duplicates, so it reaches kCapacity + 1 members only if no two ids were equal.
    EXPECT_EQ(ids.size(), std::size_t(CPlaylistManager::kCapacity + 1));
    // Zero has to stay free: Insert returns it for a refusal, and RemoveEntry reads it as no
    // particular id.
    EXPECT_EQ(ids.count(0), 0u);
}

TEST_F(Playlist, InsertModesPlaceTheEntry) {
    for (const char* n : {"A.Z5M", "B.Z5M", "C.Z5M", "D.Z5M", "E.Z5M", "F.Z5M"}) Message(n);
    Insert("A.Z5M");
    Insert("B.Z5M");
    Insert("C.Z5M");
    // After two plays the next entry is index 2, C. Modes 2 and 3 below insert at this position.
    EXPECT_EQ(Next(2), V({"A.Z5M", "B.Z5M"}));  // current position 2
    out.calls.clear();
    // Mode 2 puts D in as the next to play, giving A, B, D, C, and leaves the display to finish
    // what it shows.
    Insert("D.Z5M", 0, 0, 0, 0, 0, 0, /*mode*/ 2);
    EXPECT_TRUE(out.calls.empty());
    // Mode 3 uses the same place, giving A, B, E, D, C, but tells the display at once.
    Insert("E.Z5M", 0, 0, 0, 0, 0, 0, /*mode*/ 3);
    EXPECT_EQ(out.calls, V({"PlaylistChange(0)"}));
    // Mode 0 goes by the index given: F at 1 moves B and all behind it one place on.
    Insert("F.Z5M", 0, 0, 0, 0, 0, 0, /*mode*/ 0, /*index*/ 1);
    EXPECT_EQ(Names(), V({"A.Z5M", "F.Z5M", "B.Z5M", "E.Z5M", "D.Z5M", "C.Z5M"}));
    Insert("A.Z5M", 0, 0, 0, 0, 0, 0, /*mode*/ 4, /*index*/ 0);
    EXPECT_EQ(Names()[0], "A.Z5M");
    int index = -1;
    EXPECT_EQ(g_PlaylistManager.InPlaylist("E.Z5M", &index), 1);
    // E stood at index 3; the second A went in ahead of it and moved it to 4.
    EXPECT_EQ(index, 4);
    // The whole name has to match here. The first four characters aren't enough, unlike in
    // Insert's search for a flash file.
    EXPECT_EQ(g_PlaylistManager.InPlaylist("E.Z5", &index), 0);
    EXPECT_EQ(g_PlaylistManager.Entry(CPlaylistManager::kRotating), nullptr);
}

// A move must do without a spare slot: were the entry put in before it was taken out, the full
// list would refuse it.
TEST_F(Playlist, MoveInAFullPlaylistKeepsTheEntry) {
    Message("M.Z5M");
    Message("FIRST.Z5M");
    uint32_t first = Insert("FIRST.Z5M");
    while (g_PlaylistManager.GetSize() < CPlaylistManager::kCapacity) Insert("M.Z5M");
    std::string before = flashText("PLAYLIST.XML");
    EXPECT_EQ(g_PlaylistManager.MoveEntry("FIRST.Z5M", first + 1, 10), 0);  // the ID must match too
    EXPECT_EQ(g_PlaylistManager.MoveEntry("FIRST.Z5M", first, CPlaylistManager::kCapacity - 1), 1);
    EXPECT_EQ(g_PlaylistManager.GetSize(), CPlaylistManager::kCapacity);
    EXPECT_STREQ(g_PlaylistManager.Entry(CPlaylistManager::kCapacity - 1)->name, "FIRST.Z5M");
    // The id survives the move, so a host or schedule that noted it can still address the entry.
    EXPECT_EQ(g_PlaylistManager.Entry(CPlaylistManager::kCapacity - 1)->id, first);
    EXPECT_NE(flashText("PLAYLIST.XML"), before);
    EXPECT_EQ(g_PlaylistManager.MoveEntry("FIRST.Z5M", first, 0), 1);
    EXPECT_STREQ(g_PlaylistManager.Entry(0)->name, "FIRST.Z5M");
}

TEST_F(Playlist, ScheduleEntriesAreNotRestoredAfterARestartAndHostEntriesAre) {
    // The characters &, < and > have a meaning in XML, so this name comes back intact only if it
    // is escaped on writing and decoded on reading.
    for (const char* n : {"HOST&<1>.Z5M", "SCHED.Z5M", "ROT.Z5M"}) Message(n);
    uint32_t host = Insert("HOST&<1>.Z5M", 1, 3, 0, 0, 2, /*owner*/ 0);
    // Owner 1 marks an entry as the schedule's. Such entries are skipped on reading, because the
    // schedule places its own again when it runs.
    Insert("SCHED.Z5M", 0, 0, 0, 0, 0, /*owner*/ 1);
    uint32_t rot = Insert("ROT.Z5M", 0, 0, 5, 0, 0, 0);
    std::string file = flashText("PLAYLIST.XML");
    EXPECT_WELL_FORMED(file);

    // Empties the playlist in memory but leaves PLAYLIST.XML, which is what a restart finds.
    g_PlaylistManager.Clear();
    // Without a name FromFile reads PLAYLIST.XML.
    ASSERT_EQ(g_PlaylistManager.FromFile(nullptr), 1);
    EXPECT_EQ(Names(), V({"HOST&<1>.Z5M"}));
    const CPlaylistEntry* e = g_PlaylistManager.Entry(0);
    EXPECT_EQ(e->id, host);
    EXPECT_EQ(e->fill, 1);
    EXPECT_EQ(e->maxPlays, 3);
    EXPECT_EQ(e->flags, 2);
    ASSERT_NE(g_PlaylistManager.Entry(CPlaylistManager::kRotating), nullptr);
    // The rotating message is saved in the same file and returns to its own place, not to the
    // list.
    EXPECT_EQ(g_PlaylistManager.Entry(CPlaylistManager::kRotating)->id, rot);
}

// A PLAYLIST.XML a host replaced becomes the playlist at once: the file's
// entries in its order (its schedule entries skipped, as at start-up), the
// running schedule's own entries kept and written back, the play position
// from the start, and the display told.
TEST_F(Playlist, AReplacedFileBecomesThePlaylistKeepingTheScheduleEntries) {
    for (const char* n : {"OLD.Z5M", "SCHED.Z5M", "B.Z5M", "C.Z5M"}) Message(n);
    Insert("OLD.Z5M");
    uint32_t sched = Insert("SCHED.Z5M", 0, 0, 0, 0, 0, /*owner*/ 1);
    // Moves the play position past the first entry, so that starting again at C below shows a
    // reset.
    EXPECT_EQ(Next(1), V({"OLD.Z5M"}));
    PutFlash("PLAYLIST.XML",
             "<PL>\r\n<ENT name=\"C.Z5M\" own=\"0\" id=\"9\"/>\r\n<ENT name=\"OTHER.Z5M\" own=\"1\" id=\"3\"/>\r\n"
             "<ENT name=\"B.Z5M\" own=\"0\" id=\"8\"/>\r\n</PL>");
    out.calls.clear();
    EXPECT_EQ(g_PlaylistManager.Reload(), 1);
    // The file's two host entries come first in file order, and the running schedule's entry is
    // put behind them. OLD is gone because the file doesn't name it.
    EXPECT_EQ(Names(), V({"C.Z5M", "B.Z5M", "SCHED.Z5M"}));
    // The schedule removes its message by this id, so a new one would leave the entry behind when
    // its window ends.
    EXPECT_EQ(g_PlaylistManager.Entry(2)->id, sched);
    EXPECT_EQ(out.calls, V({"PlaylistChange(0)"}));
    std::string file = flashText("PLAYLIST.XML");
    EXPECT_NE(file.find("SCHED.Z5M"), std::string::npos) << file;
    EXPECT_EQ(file.find("OTHER.Z5M"), std::string::npos) << file;
    EXPECT_EQ(Next(3), V({"C.Z5M", "B.Z5M", "SCHED.Z5M"}));

    // Without schedule entries the host's file stays as it came.
    g_PlaylistManager.Clear();
    const char* empty = "<PL>\r\n</PL>";
    PutFlash("PLAYLIST.XML", empty);
    EXPECT_EQ(g_PlaylistManager.Reload(), 1);
    EXPECT_EQ(g_PlaylistManager.GetSize(), 0);
    // Compared byte for byte: with nothing to add, Reload doesn't write the file again.
    EXPECT_EQ(flashText("PLAYLIST.XML"), empty);
}

// The list prints one console line per entry, here an entry as
// the manager inserted it.
TEST_F(Playlist, GetEntryAndPrint) {
    EXPECT_EQ(g_PlaylistManager.GetEntry(CPlaylistManager::kRotating), nullptr);
    EXPECT_EQ(g_PlaylistManager.GetEntry(0), nullptr);
    Message("A.Z5M");
    uint32_t id = Insert("A.Z5M", 1, 2, 0, 0, 0, 1);
    ASSERT_NE(g_PlaylistManager.Entry(0), nullptr);
    CPlaylist list(2);
    ASSERT_EQ(list.InsertEntry(0, *g_PlaylistManager.Entry(0)), 1);
    clock_double::console().clear();
    list.PrintPlaylist();
    // The 2 is the play limit. The id is printed as a signed number, so one above the int range
    // would show as negative.
    EXPECT_EQ(clock_double::console(), "0) A.Z5M\t\t1\t2\t1\t0\t" + std::to_string(int(id)) + "\n");
}

// Removing with "delete the file" deletes message files only, where they
// live, and leaves a file that another entry or the display still needs.
TEST_F(Playlist, RemovalDeletesOnlyMessageFiles) {
    // onCard says where the file is put and later looked for; deleted is the outcome. Message
    // names, volatile ones included, are removed, while an XML file or a path with ".." survives
    // although the entry asked for deletion.
    struct Case {
        const char* name;
        bool cardReady, onCard, deleted;
    } cases[] = {
        {"A.Z5M", false, false, true},         {"A.Z5M", true, true, true},         {"OLD.OMS", false, false, true},
        {"VOLATILE\\V", true, false, true},    {"CONFIG.XML", false, false, false}, {"..\\UP.Z5M", false, false, false},
        {"SUB\\..\\X.Z5M", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A.Z5M occurs in two cases, and a file left in the other store would blur which one was
        // deleted.
        docstore::mem::reset();
        g_PlaylistManager.Clear();
        docstore::mem::setCardReady(c.cardReady);
        if (c.onCard)
            docstore::mem::card()[c.name] = "m";
        else
            Message(c.name);
        uint32_t id = Insert(c.name, 0, 0, 0, 0, CPlaylistManager::kFlagDeleteFile);
        ASSERT_NE(id, 0u);
        ASSERT_EQ(g_PlaylistManager.RemoveEntry(c.name, id, false), 1);
        bool exists = c.onCard ? docstore::mem::card().count(c.name) : docstore::mem::flash().count(c.name);
        EXPECT_EQ(!exists, c.deleted);
    }

    docstore::mem::reset();
    g_PlaylistManager.Clear();
    Message("TWICE.Z5M");
    uint32_t one = Insert("TWICE.Z5M", 0, 0, 0, 0, CPlaylistManager::kFlagDeleteFile);
    Insert("TWICE.Z5M");
    // Only the first entry asks for deletion, but the second still names the same file, so the
    // file must outlive it.
    g_PlaylistManager.RemoveEntry("TWICE.Z5M", one, false);
    EXPECT_EQ(docstore::mem::flash().count("TWICE.Z5M"), 1u);

    // On display: the display is told and deletes it when it moves on.
    Message("SHOWN.Z5M");
    uint32_t shown = Insert("SHOWN.Z5M", 0, 0, 0, 0, CPlaylistManager::kFlagDeleteFile | CPlaylistManager::kFlagLog);
    out.shownName = "SHOWN.Z5M";
    out.shownId = shown;
    out.calls.clear();
    ASSERT_EQ(g_PlaylistManager.RemoveEntry("SHOWN.Z5M", 0, true), 1);
    // The log line comes from kFlagLog. The 1 hands the deletion to the display, which is still
    // using the file.
    EXPECT_EQ(out.calls, V({"Log(5,SHOWN.Z5M)", "PlaylistChange(1)"}));
    EXPECT_EQ(docstore::mem::flash().count("SHOWN.Z5M"), 1u);

    // Clearing the playlist follows the same rule.
    Message("R.Z5M");
    Message("C.Z5M");
    // As the rotating message R isn't in the list, so clearing has to visit its place separately
    // to delete its file.
    Insert("R.Z5M", 0, 0, 2, 0, CPlaylistManager::kFlagDeleteFile);
    Insert("C.Z5M", 0, 0, 0, 0, CPlaylistManager::kFlagDeleteFile);
    PutFlash("KEEP.XML", "x");
    Insert("KEEP.XML", 0, 0, 0, 0, CPlaylistManager::kFlagDeleteFile);
    out.calls.clear();
    g_PlaylistManager.RemoveAllEntries();
    EXPECT_EQ(g_PlaylistManager.GetSize(), 0);
    EXPECT_EQ(docstore::mem::flash().count("R.Z5M"), 0u);
    EXPECT_EQ(docstore::mem::flash().count("C.Z5M"), 0u);
    EXPECT_EQ(docstore::mem::flash().count("KEEP.XML"), 1u);
    // One call for the whole clearing, not one for each entry removed.
    EXPECT_EQ(out.calls, V({"PlaylistChange(0)"}));
}

TEST_F(Playlist, RemoveByIdTakesOneEntryAndByNameAllOfThem) {
    Message("A.Z5M");
    Message("B.Z5M");
    uint32_t a1 = Insert("A.Z5M");
    Insert("B.Z5M");
    Insert("A.Z5M");
    EXPECT_EQ(Next(2), V({"A.Z5M", "B.Z5M"}));
    std::string before = flashText("PLAYLIST.XML");
    // The name fits two entries but the id fits none, so nothing is removed and the file stays as
    // it was.
    EXPECT_EQ(g_PlaylistManager.RemoveEntry("A.Z5M", 12345, true), 0);
    EXPECT_EQ(g_PlaylistManager.RemoveEntry("NONE.Z5M", 0, true), 0);
    EXPECT_EQ(flashText("PLAYLIST.XML"), before);
    ASSERT_EQ(g_PlaylistManager.RemoveEntry("", a1, true), 1);
    EXPECT_EQ(Names(), V({"B.Z5M", "A.Z5M"}));
    // The current position followed the removal: the next is still the second A.
    EXPECT_EQ(Next(1), V({"A.Z5M"}));
    Insert("A.Z5M");
    // The list is B, A, A at this point; id 0 takes both A entries in one call.
    ASSERT_EQ(g_PlaylistManager.RemoveEntry("A.Z5M", 0, true), 1);
    EXPECT_EQ(Names(), V({"B.Z5M"}));
}
