#include "xml/config_layout_probe.h"

#include "xml/config_tables.h"

void CConfigLayoutProbe::ReadConfigRoot(const char** atts) {
    // A start reads the root into a fresh record: only the module size
    // belongs to the layout, the root's other attributes set live objects.
    xmltext::ReadAttr(atts, cfgxml::kCfg, "mod", Config());
}
