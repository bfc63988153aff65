// Value lookup over the diagnostics records.
#pragma once

#include "diagnostics/diag_database.h"

class CHandlesDiagnosticData : public CDiagDatabase {};
