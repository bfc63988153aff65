/*
 * Defines the shared revision byte, zero until set, which reads as old logic.
 */
#include "platform/logic_revision.h"

uint8_t gbyZ5Revision = 0;
