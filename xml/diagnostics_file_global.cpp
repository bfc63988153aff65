/*
 * Defines the global diagnostics document object, constructed during static initialisation.
 */
#include "xml/diagnostics_file.h"

CDiagnosticsFile g_DiagnosticsFile;
