// A display outlets double: a playlist of (name, ID) played in turn, and
// records of what the display asked for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "display/display_outlets.h"
#include "display/message.h"

namespace displaytest {

class Outlets : public CDisplayOutlets {
public:
    // next counts every call, including those on an empty playlist, which return 0 and leave name
    // and id unwritten.
    int GetNext(char* name, uint32_t* id) override {
        next++;
        if (playlist.empty()) return 0;
        // position grows without wrapping and the modulo picks the entry, so the list may change
        // length between calls. With three entries, position 4 plays entry 1.
        const auto& e = playlist[std::size_t(position++) % playlist.size()];
        std::snprintf(name, 256, "%s", e.first.c_str());
        *id = e.second;
        return 1;
    }
    // Records the ID only: the playlist keeps the entry, so GetNext can still play it.
    int RemoveEntry(const char*, uint32_t id, bool) override {
        removed.push_back(id);
        return 1;
    }
    uint32_t InsertOnce(const char* name) override {
        // Same modulo as GetNext will use once the list is one longer, so the new entry plays
        // next. With two entries and position 3, it goes in at 3 % 3 = 0, and GetNext then reads 3
        // % 3 = 0.
        playlist.insert(playlist.begin() + position % int(playlist.size() + 1), {name, ++lastId});
        return lastId;
    }
    void Log(uint8_t type, const char* text) override { log.push_back(std::to_string(type) + " " + text); }
    uint8_t SignBrightness() override { return brightness; }
    void DebugSerialPort(bool on) override { debugPortOff += on ? 0 : 1; }
    bool Port(int i, int* kind, int* number, int* protocol, bool* failed) override {
        if (i < 0 || std::size_t(i) >= ports.size()) return false;
        *kind = ports[std::size_t(i)][0];
        *number = ports[std::size_t(i)][1];
        *protocol = ports[std::size_t(i)][2];
        *failed = false;
        return true;
    }
    void ConsoleWrite(const char* text) override { console += text; }
    // Keeps the pointer, not a copy, so a request must outlive the test's look at it.
    void InitPort(const CIOPort* request) override { portRequests.push_back(request); }

    std::vector<std::pair<std::string, uint32_t>> playlist;
    int position = 0;
    int next = 0;
    uint32_t lastId = 100;
    std::vector<uint32_t> removed;
    std::vector<std::string> log;
    uint8_t brightness = 100;
    int debugPortOff = 0;
    std::vector<std::vector<int>> ports;
    std::string console;
    std::vector<const CIOPort*> portRequests;
};

}  // namespace displaytest
