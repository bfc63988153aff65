// Shared pieces of the document tests: a clean store and clean documents.
#pragma once

#include "comms/plr_application_layer.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "support/xml_fixture.h"

inline void PutFlash(const char* name, const std::string& text) {
    docstore::FlashAdd(name, "", text.data(), text.size());
}

class DocStore : public XmlStore {
protected:
    void SetUp() override {
        XmlStore::SetUp();
        g_PlaylistManager.Clear();
        g_ScheduleManager.Schedule().RemoveAllEntries();
        CPlrApplicationLayer::m_bUseFlashFileSystem = 0;
    }
};
