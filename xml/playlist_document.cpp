// PLAYLIST.XML: one ENT element per playlist entry, the rotating message last.
#include <cstring>

#include "content/playlist_manager.h"
#include "xml/doc_store.h"
#include "xml/doc_writer.h"
#include "xml/scratch_records.h"
#include "xml/xml_text.h"

using namespace xmltext;

void CPlaylistManager::ReadPlaylistEntry(const char** atts) {
    static const char* const kAttrs[] = {"name", "pr", "nrt", "own", "ctr", "opt", "id", "rot", "exp"};
    CPlaylistEntry& e = ScratchRecord<CPlaylistEntry>();
    e.rotate = 0;
    ForAttrs(atts, kAttrs, [&](int k, const char* v) {
        switch (k) {
            case 0: CopyField(e.name, sizeof e.name, v); break;
            case 1: e.fill = DecU8(v); break;
            case 2: e.maxPlays = DecU8(v); break;
            case 3: e.owner = DecU8(v); break;
            case 4: e.playCount = DecU16(v); break;
            case 5: e.flags = DecU8(v); break;
            case 6: e.id = DecU32(v); break;
            case 7: e.rotate = DecU8(v); break;
            case 8: e.expiry = DecU32(v); break;
        }
    });
    // Entries the schedule placed are placed again by the schedule.
    if (e.owner != 1) AddEntry(reinterpret_cast<unsigned char*>(&e));
}

namespace {
void EntryLine(Builder& out, const CPlaylistEntry& e) {
    out.Add("<ENT");
    out.Text("name", e.name, CPlaylistEntry::kNameMax);
    out.Add(" pr=\"%i\" nrt=\"%i\" own=\"%i\" ctr=\"%i\" opt=\"%i\" id=\"%i\" rot=\"%i\" exp=\"%i\"/>\r\n", e.fill,
            e.maxPlays, e.owner, e.playCount, e.flags, int(e.id), e.rotate, int(e.expiry));
}
}  // namespace

int CPlaylistManager::WritePlaylist(char* name) {
    docstore::WriteBufferHold hold;
    char* buf = hold.chars();
    if (!buf) return 0;

    Builder out(buf, docstore::kWriteBufferSize);
    out.Add("<PL>\r\n");
    for (int i = 0; CPlaylistEntry* e = Entry(i); i++) {
        // Messages kept in volatile memory do not survive a restart: they are
        // left out, and the rest of the list still is written.
        if (!m_out->MessagesInFlash() && std::strstr(e->name, ".OMS")) continue;
        EntryLine(out, *e);
    }
    if (CPlaylistEntry* r = Entry(kRotating)) EntryLine(out, *r);
    out.Add("</PL>");
    if (!out.ok()) return 0;

    if (docstore::IsCardReady()) return docstore::CardReplace(name, buf, out.size()) ? 1 : 0;
    return docstore::FlashAdd(name, "", buf, out.size()) == 0 ? 1 : 0;
}
