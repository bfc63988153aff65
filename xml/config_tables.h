// CONFIG.XML's elements, one table each: the element's name and its
// attributes in the order written, with how each is read and printed. The
// reader and the writer both use them; what an element does before and
// after its attributes (records handed on, conditions for writing) stays
// with them.
#pragma once

#include <cstdint>
#include <span>

#include "comms/comm_entry.h"
#include "diagnostics/records/notifications.h"
#include "display/stype_manager.h"
#include "peripherals/io_manager.h"
#include "xml/attr_table.h"
#include "xml/config.h"

namespace cfgxml {

using xmltext::Element;

// Elements whose values all belong to the live objects.
struct Live {};
// One of the layout blocks of the record.
struct Block {
    unsigned char* bytes;
};
struct Dvi {
    int32_t x, y;
};
struct Face {
    uint32_t id;
    unsigned char gamma;
};
// A DD position; refused when an id lies past the block.
struct Dd {
    uint32_t id;
    uint16_t x, y, h, w;
    bool refused;
};
// A ROW or COL: its index and its height or width.
struct Cell {
    uint32_t id, value;
};
// ADDR and DSC share the flag that ADDR gave the collector identity.
using IdentityGiven = bool;

extern const Element<CConfig> kCfg;
extern const Element<IdentityGiven> kAddr, kDsc;
extern const Element<Live> kDyndns, kDns, kTime, kNtp, kEnet, kScrty;
extern const Element<CNotifications::Limits> kNtf;
extern const Element<CCommEntry> kPort;
extern const Element<Dvi> kDvi;
extern const Element<CStype> kStype;
extern const Element<CIOPort> kOut;
extern const Element<Block> kSign, kLreg, kQjro, kAv4;
extern const Element<Face> kFace;
extern const Element<Dd> kDd;
extern const Element<Cell> kRow, kCol;

// Every element by name, for walks over all of them.
struct ElementNames {
    const char* parent;  // null for the root
    const char* name;
    std::size_t count;
    const char* (*attr)(std::size_t);
};
extern const std::span<const ElementNames> kAllElements;

}  // namespace cfgxml
