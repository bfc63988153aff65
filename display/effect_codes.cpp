/*
 * Maps three-letter codes to their index in one ordered table, so the order of the entries is the
 * numbering. The entry and exit lookups share a range and a fallback; hold has its own. Null text,
 * or text without a match, gives the fallback.
 */
#include "display/effect_codes.h"

#include <cstring>

namespace effect_codes {
// RDM stands twice, at 62 and 81: the hold range starts at 63, so a hold lookup passes the first
// one by.
const char* const kCodes[kCount] = {
    "INS", "BLA", "CSC", "VLT", "VRT", "VUP", "VDN", "RLT", "RRT", "RUP", "RDN", "SLT", "SRT", "SUP",
    "SDN", "WLT", "WRT", "WUP", "WDN", "WIN", "WOT", "WCL", "WOP", "ULT", "URT", "UUP", "UDN", "UIN",
    "UOT", "UCL", "UOP", "ZOT", "ZOC", "ZOB", "ZIT", "ZIC", "ZIB", "PBL", "PBR", "PTL", "PTR", "SVN",
    "SVW", "SLM", "RAD", "KLD", "KSD", "KSP", "KZZ", "KDI", "WDO", "WDI", "GRA", "FAD", "SHN", "SHW",
    "RC1", "RC2", "RL1", "RL2", "RR1", "RR2", "RDM", "TLR", "TRL", "TTB", "TBT", "GRD", "GRL", "GRR",
    "WV1", "HST", "HTW", "HF1", "HF2", "HF3", "HB1", "HB2", "HB3", "HB4", "RMB", "RDM"};
}  // namespace effect_codes

namespace {
uint32_t Lookup(const char* text, int first, int last, uint32_t none) {
    if (!text) return none;
    for (int id = first; id <= last; ++id)
        if (std::strncmp(text, effect_codes::kCodes[id], 3) == 0) return uint32_t(id);
    return none;
}
}  // namespace

uint32_t GetEntryEffectIdentifier(const char* text) { return Lookup(text, 0, 70, effect_codes::kInstant); }
uint32_t GetExitEffectIdentifier(const char* text) { return Lookup(text, 0, 70, effect_codes::kInstant); }
uint32_t GetHoldEffectIdentifier(const char* text) { return Lookup(text, 63, 81, effect_codes::kStaticHold); }
