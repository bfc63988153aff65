#include "content/schedule_manager.h"

#include "xml/doc_writer.h"

int CScheduleManager::AddEntry(unsigned char* record) {
    if (!record) return 0;
    return m_schedule.InsertEntry(255, reinterpret_cast<CScheduleEntry*>(record));
}

void CScheduleManager::SetRunning(const char* name) { xmltext::CopyField(m_running, sizeof m_running, name); }

int CScheduleManager::RunSchedule(const char* name) {
    SetRunning(name);
    return FromFile(m_running);
}

int CScheduleManager::RunOLDPlrSchedule(const char* name) {
    SetRunning(name);
    return LoadnConvertOldPlrSchedule(m_running);
}
