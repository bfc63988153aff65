// Schedule files' elements, one table each, shared by the reader and the
// writer: ENT, and the trigger and action elements inside it.
#pragma once

#include <cstdint>
#include <span>

#include "content/schedule_entry.h"
#include "xml/attr_table.h"

namespace schedxml {

using xmltext::Element;

// An element inside ENT: it gives the entry its action or its trigger (the
// other is 0), clears the fields it owns first, then reads its attributes.
struct EntryElement {
    const Element<CScheduleEntry>* element;
    uint8_t action, trigger;
    void (*clear)(CScheduleEntry&);
};

extern const Element<CScheduleEntry> kEnt;
// In the order the reader tests them.
extern const std::span<const EntryElement> kEntryElements;

}  // namespace schedxml
