// Shared pieces of the playlist and schedule tests: a clean store, clean
// managers watched through recording outlets, and the board clock to set.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/plr_application_layer.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "support/clock_monitor_double.h"
#include "support/content_outlets_double.h"
#include "support/doc_fixture.h"

// Gives each test empty global managers, daylight saving off, a zero time zone offset and a clock
// at noon on 10 January 2024. SetUp attaches the recording outlets before it clears the managers
// and empties the recorded calls last, so a test sees only calls made after its set-up. The
// managers outlive the fixture that owns the outlets, so TearDown detaches them.
class ContentTest : public ::testing::Test {
protected:
    RecordingOutlets out;

    void SetUp() override {
        docstore::mem::reset();
        clock_double::reset();
        g_Peripheral.Clock().EnableDaylightSavings(false);
        g_Peripheral.Clock().SetTimeZoneOffset(0);
        g_Log.SetLogLevel(0xFF);
        g_Log.SetMaxLogSize(100000);
        CPlrApplicationLayer::m_bUseFlashFileSystem = 0;
        g_PlaylistManager.SetOutlets(&out);
        g_ScheduleManager.SetOutlets(&out);
        g_PlaylistManager.Clear();
        g_ScheduleManager.StopSchedule();
        g_ScheduleManager.Schedule().RemoveAllEntries();
        SetClock(2024, 1, 10, 12, 0, 0);
        out.calls.clear();
    }
    void TearDown() override {
        g_PlaylistManager.SetOutlets(nullptr);
        g_ScheduleManager.SetOutlets(nullptr);
        // Every parse or write buffer taken during the test must have been given back by now; a
        // count left above zero fails the test that left it.
        EXPECT_EQ(docstore::mem::parseBufferHeld(), 0);
        EXPECT_EQ(docstore::mem::writeBufferHeld(), 0);
    }

    // Month 1-12.
    static void SetClock(int year, int month, int day, int hour, int minute, int second) {
        clock_double::set_time(utc_seconds(year, month, day, hour, minute, second));
    }
    // A message file in flash.
    static void Message(const char* name) { PutFlash(name, "message"); }
    // The order differs from InsertEntry's, with the arguments tests vary most put first:
    // Insert("A.Z5M", 1) sets fill, while the second argument of InsertEntry is flags.
    static uint32_t Insert(const char* name, uint8_t fill = 0, uint8_t maxPlays = 0, uint8_t rotate = 0,
                           uint32_t duration = 0, uint8_t flags = 0, uint8_t owner = 0, uint8_t mode = 1,
                           uint8_t index = 0, uint8_t* error = nullptr) {
        return g_PlaylistManager.InsertEntry(name, flags, owner, fill, mode, index, maxPlays, rotate, duration, error);
    }
    // The names GetNext gives in n calls ("-" for none).
    static std::vector<std::string> Next(int n) {
        std::vector<std::string> got;
        for (int i = 0; i < n; i++) {
            char name[CPlaylistEntry::kNameMax + 1];
            // Starts nonzero so that the check for 0 below proves GetNext cleared the id when it
            // had no entry to give.
            uint32_t id = 1;
            int r = g_PlaylistManager.GetNext(name, &id);
            got.push_back(r ? name : "-");
            if (!r) {
                EXPECT_EQ(id, 0u);
            }
        }
        return got;
    }
    static std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int i = 0; CPlaylistEntry* e = g_PlaylistManager.Entry(i); i++) names.push_back(e->name);
        return names;
    }
    static std::vector<std::string> V(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }
};
