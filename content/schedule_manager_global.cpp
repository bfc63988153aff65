/*
 * Defines the single schedule manager object behind the header's extern declaration.
 */
#include "content/schedule_manager.h"

CScheduleManager g_ScheduleManager;
