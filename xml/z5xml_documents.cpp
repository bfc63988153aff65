// Bodies for the per-kind readers and writers until each document's own file
// supplies them: the element is ignored, nothing is written.
#include "xml/z5xml_parser.h"

void CZ5XMLParser::ReadPlaylistEntry(const char**) {}
void CZ5XMLParser::ReadConfigRoot(const char**) {}
void CZ5XMLParser::ReadConfigElement(const char*, const char**) {}
void CZ5XMLParser::ReadLayoutElement(const char*, const char**) {}
void CZ5XMLParser::ReadScheduleEntryStart(const char**) {}
bool CZ5XMLParser::ReadScheduleChild(const char*, const char**) { return false; }
void CZ5XMLParser::ReadSystemElement(const char*, const char**) {}
void CZ5XMLParser::RunSystemSchedule() {}

int CZ5XMLParser::WritePlaylist(char*) { return 0; }
int CZ5XMLParser::WriteSchedule(char*) { return 0; }
int CZ5XMLParser::WriteDirectory(char*) { return 0; }
int CZ5XMLParser::WriteCurrentConfig(char*) { return 0; }
int CZ5XMLParser::WriteStatus(char*) { return 0; }
int CZ5XMLParser::WriteDiagnostics(char*) { return 0; }
int CZ5XMLParser::WriteSystem(char*) { return 0; }
