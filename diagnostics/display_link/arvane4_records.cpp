// The console print of one display-link reply (Display_Diagnostic_Data) and
// the link's status table (Display_Status). Each record is a table of its
// fields: reply word, label and how the value prints.
#include "diagnostics/display_link/arvane4_diagnostics_app.h"
#include "platform/monitor.h"
#include "tx_api.h"

namespace {

// How PrintField reads the words at a field's index and formats them. The wide kinds and SERIAL
// also read the words after it, so a table entry with one of them covers more than the index it
// names.
enum Kind : uint8_t {
    H16,    // a word, 4 hex digits
    H32,    // two words, the first the more significant, 8 digits
    // The 4 is a minimum width, not a cut: words 0000 002a print as 002a, while 0001 2345 print as
    // 12345.
    H32W4,  // the same value with 4 digits
    DEC,    // a word in decimal
    LO8,    // the word's low byte
    HI8,    // the word's high byte
    // Prints 12 hex digits out of four words. The high byte of the first word and the low byte of
    // the last do not belong to the serial, so a table can list them as separate HI8 and LO8
    // fields.
    SERIAL  // low byte of word, word + 1, word + 2, high byte of word + 3
};

// One printed line. The word is an index into the whole reply, header included, not into the data
// after it. An entry that gives no kind prints as H16.
struct Field {
    uint8_t word;
    const char* label;
    Kind kind = H16;
};

// What PrintRecord does after the heading: walk the field table, dump the data words by count,
// print a fixed sentence, or stop at once.
enum class Body : uint8_t { Fields, MlcVarious, NoVarious, HeadingOnly };

// A reply is matched on type and command together. The body comes last and defaults to Fields, so
// entries with a field table leave it out; the others give a null table with a count of 0, which
// PrintRecord never walks.
struct Record {
    uint16_t type, command;
    const char* heading;
    const char* sizeLabel;
    const char* end;  // line end of the fields
    const Field* fields;
    int count;
    Body body = Body::Fields;
};

// The order of the entries is the order on the console, not that of the words in the reply. An H32
// entry takes its index and the next, so Lifetime at 16 also uses word 17. Moving an entry changes
// the print only, but changing an index changes which value is shown under the label.
const Field kLogicStatic[] = {
    {14, "Cal Type"},        {47, "CC BB"},          {46, "CC BG"},          {45, "CC BR"},
    {44, "CC GB"},           {43, "CC GG"},          {42, "CC GR"},          {41, "CC RB"},
    {40, "CC RG"},           {39, "CC RR"},          {50, "DC Blu"},         {49, "DC Grn"},
    {48, "DC Red"},          {36, "Flags"},          {9, "HW ID"},           {16, "Lifetime", H32},
    {24, "Over Blank", H32}, {22, "Over Warn", H32}, {20, "Max Panel Temp"}, {60, "Max Temp"},
    {21, "Min Panel Temp"},  {61, "Min Temp"},       {30, "BL EPLD Rev"},    {31, "BL EPLD Type"},
    {28, "BL Micro Rev"},    {29, "BL Micro Type"},  {11, "Micro Rev"},      {10, "Micro Type"},
    {13, "EPLD Rev"},        {12, "EPLD Type"},      {53, "Mods/Panel"},     {26, "Open0"},
    {27, "Open1"},           {18, "Open2"},          {19, "Open3"},          {38, "Panel Col"},
    {37, "Panel Row"},       {52, "Pix Col"},        {51, "Pix Row"},        {15, "A4 Addr"},
    {55, "Size BTWN col"},   {54, "Size BTWN row"},  {8, "Stop Index"},
};
// Also in print order. Error2 Fl stands at 56 because the wide field at 54 takes words 54 and 55.
const Field kLogicDynamic[] = {
    {17, "Current 0"},
    {18, "Current 1"},
    {12, "Display Pan Temp"},
    {54, "DD Viol Rd", H32},
    {44, "DD Viol 2nd", H32},
    {40, "DD Viol Prim"},
    {11, "Error Fl"},
    {56, "Error2 Fl"},
    {9, "Health Fl"},
    {28, "Last DV 2nd", H32},
    {42, "Last DV Prim"},
    {22, "Reset Cntr"},
    {47, "Prim Health", H32},
    {48, "Link 2nd Heath"},
    {50, "LL 2nd"},
    {49, "LL Prim"},
    {46, "Link Sel"},
    {16, "LC Temp"},
    {19, "Miss DF Cntr"},
    {26, "RP Viol 2nd", H32},
    {24, "RP Viol Prim"},
    {8, "Stop Index"},
    {13, "Temp1"},
    {14, "Temp2"},
    {15, "Temp3"},
    {10, "TAHF"},
    {20, "TS Reset"},
    {30, "V 0"},
    {31, "V 1"},
    {32, "V 2"},
    {33, "V 3"},
    {34, "V 4"},
    {35, "V 5"},
    {36, "V 6"},
    {37, "V 7"},
    {38, "V 8"},
    {39, "V 9"},
    {51, "V 10"},
    {52, "V 11"},
    {53, "Write CMD cntr"},
};
// Single words throughout, 9 to 16, so no entry reaches into its neighbour.
const Field kLogicVarious[] = {
    {14, "Fact CC"},   {12, "Fact DC"}, {15, "Field CC"},  {13, "Field DC"},
    {16, "LED Aging"}, {9, "LOD"},      {10, "Tolerance"}, {11, "UserArray"},
};
const Field kMlcStatic[] = {
    {8, "Stop Index"},         {9, "Hardware ID"},         {16, "SerialID Data 0"},
    {17, "SerialID Data 1"},   {18, "SerialID Data 2"},    {10, "Mirco Type"},
    {11, "Micro rev"},         {12, "EPLD Type"},          {13, "EPLD rev"},
    {14, "GLUE rev"},          {16, "Serial ID 0"},        {17, "Serial ID 1"},
    {18, "Serial ID 2"},       {19, "BL Mirco Type"},      {20, "BL Micro rev"},
    {21, "BL EPLD Type"},      {22, "BL EPLD rev"},        {23, "Mods Output0"},
    {24, "Mods Output1"},      {25, "Mods Output2"},       {26, "Mods Output3"},
    {27, "Mods Output4"},      {28, "Mods Output5"},       {29, "Mods Output6"},
    {30, "Mods Output7"},      {48, "Lifetime Cntr", H32}, {50, "Lifetime Max Temp"},
    {51, "Lifetime Min Temp"}, {52, "Flash Error Flags"},  {53, "Self Test Flags"},
    {54, "Calibration Flags"}, {55, "Unlock Flags"},       {56, "File Transfer Flags"},
};
// Two wide formats are mixed here: H32 pads to 8 digits and H32W4 to 4, so the width of a line
// does not tell whether the value came from one word or two.
const Field kMlcDynamic[] = {
    {8, "Start Index"},
    {9, "Health Flags"},
    {10, "Time Accum Health Flags"},
    {11, "Temp"},
    {12, "EPLD Temp"},
    {13, "Time Since Reset", H32W4},
    {15, "Status"},
    {16, "Frame Type"},
    {17, "Dimming"},
    {18, "Lifetime Reset Cntr", H32},
    {20, "Reconfig Since Reset"},
    {21, "Lifetime Reconfig", H32},
    {23, "Voltage 0"},
    {24, "Voltage 1"},
    {25, "Voltage 2"},
    {26, "Voltage 3"},
    {27, "Primary Secondary Select"},
    {28, "CRC Prim"},
    {30, "CRC Sec", H32W4},
    {40, "Loss Sync Prim Time"},
    {42, "Loss Sync Sec Time"},
    {32, "CRC Time Stamp Prim"},
    {34, "CRC Time Stamp Sec"},
    {36, "Prim Out of sync cntr"},
    {38, "Sec Out of sync cntr", H32W4},
    {44, "Out Of Sync Missed Frames"},
    {45, "Node Check Complete Counter", H32},
};
// The two card identities are packed into four words each, 30 to 33 and 34 to 37. For the logic
// card, SERIAL takes the low byte of 30, all of 31 and 32 and the high byte of 33; the bytes left
// over are printed as FC (low byte of 33) and CRC (high byte of 30). The driver's words are split
// the same way.
const Field kPixelStatic[] = {
    {8, "Stop Index"},
    {9, "Hardware ID"},
    {10, "Micro Type"},
    {11, "Micro Rev"},
    {12, "EPLD Type"},
    {13, "EPLD Rev"},
    {14, "BL Micro Type"},
    {15, "BL Micro Rev"},
    {16, "BL EPLD Type"},
    {17, "BL EPLD Rev"},
    {18, "Cal Type"},
    {19, "Arvn4 Addr"},
    {20, "Lifetime Cntr", H32},
    {22, "Max Lifetime Driver Temp"},
    {23, "Min Lifetime Driver Temp"},
    {24, "Max Lifetime Logic Card Temp"},
    {25, "Min Lifetime Logic Card Temp"},
    {26, "Lifetime Over Warning Temp", H32},
    {28, "Lifetime Over Blank Temp", H32},
    {30, "Logic Card ID", SERIAL},
    {33, "Logic Card FC", LO8},
    {30, "Logic Card CRC", HI8},
    {34, "Driver ID", SERIAL},
    {37, "Driver FC", LO8},
    {34, "Driver CRC", HI8},
    {38, "Size Btwn Rows"},
    {39, "Size Btwn Columns"},
    {40, "Pixel Row"},
    {41, "Pixel Column"},
    {42, "CC RR"},
    {43, "CC RG"},
    {44, "CC RB"},
    {45, "CC GR"},
    {46, "CC GG"},
    {47, "CC GB"},
    {48, "CC BR"},
    {49, "CC BG"},
    {50, "CC BB"},
    {51, "Dot Cal Red"},
    {52, "Dot Cal Green"},
    {53, "Dot Cal Blue"},
    {54, "Space Holder"},
    {55, "Flags"},
};
// Primary and secondary counterparts are not neighbours in the reply: the last violation
// timestamps, for example, are at 34 and 20. Take an index from the entry itself, not from the
// pattern of the lines around it.
const Field kPixelDynamic[] = {
    {8, "Stop Index"},
    {9, "Health Flags"},
    {10, "Time Accum Health Flags"},
    {11, "Error Flags"},
    {12, "Driver Temp"},
    {13, "Logic Card Temp"},
    {14, "Missed Display Frame Cntr"},
    {15, "Link Select"},
    {16, "Time Since Reset", H32},
    {18, "Lifetime Reset Cntr", H32},
    {22, "Voltage 0"},
    {23, "Voltage 1"},
    {24, "Voltage 2"},
    {25, "Voltage 3"},
    {26, "Voltage 4"},
    {27, "Voltage 5"},
    {28, "Voltage 6"},
    {29, "Voltage 7"},
    {30, "Voltage 8"},
    {31, "Voltage 9"},
    {32, "Display Violation Prim Cntr", H32},
    {34, "Last Display Violation Timestamp Prim", H32},
    {38, "Prim Link Health Flags"},
    {40, "Loss Sync Prim Cntr"},
    {36, "Display Violation 2nd Cntr", H32},
    {20, "Last Display Violation Timestamp 2nd", H32},
    {39, "2nd Link Health Flags"},
    {41, "Loss Sync 2nd Cntr"},
};
// Word 13 holds two values and is listed twice, the type from its high byte and the revision from
// its low byte: 0x1203 prints as 12 and 03.
const Field kModuleStatic[] = {
    {8, "Stop Index"},         {9, "Serial Family"},       {13, "Prog0 Type", HI8},
    {13, "Prog0 Rev", LO8},    {14, "Cal Type"},           {15, "Lifetime Cntr", H32},
    {17, "Max Lifetime Temp"}, {18, "Min Lifetime Temp"},  {19, "Over 70C Cntr", H32W4},
    {21, "65-70C Cntr"},       {23, "60-65C Cntr", H32W4},
};
// The voltages print in decimal, unlike the rest of this table, which is hex. The words are
// unsigned, so 0xffff shows as 65535 and not as -1.
const Field kModuleDynamic[] = {
    {8, "Stop Index"},
    {9, "Error Flags"},
    {10, "PCB Temp"},
    {11, "Temp"},
    {12, "Current0"},
    {13, "Current1"},
    {14, "Time Since Reset", H32},
    {16, "Lifetime Reset Cntr", H32},
    {18, "Bus Voltage", DEC},
    {19, "Red Voltage", DEC},
    {20, "Green Voltage", DEC},
    {21, "Blue Voltage", DEC},
    {22, "Voltage 4", DEC},
};
// The one table that reads words below 8: it prints 5 to 7, which the other field tables leave
// out. PrintRecord has by then printed words 1 to 4 as the common header.
const Field kCreated[] = {
    {5, "CMD0"},
    {6, "CMD1"},
    {7, "CMD2"},
    {8, "Stop Index"},
    {9, "Hardware ID"},
    {10, "Health Flags", H32},
    {12, "Time Accum Health Flags", H32},
    {14, "Diag Timeout Cntr", H32},
    {16, "Diag Timeout Timestamp", H32},
    {18, "Diag Good Reads Cntr", H32},
    {20, "Diag Good Reads Timestamp", H32},
    {22, "Display Data Violation Timestamp", H32},
    {26, "Serial Protocol Chksum Cntr"},
    {27, "Data Serial Chksum Cntr"},
    {28, "Serial Protocol Chksum Cntr"},
    {29, "CC Cal Chksum Cntr"},
    {30, "Dot Cal Chksum Cntr"},
    {31, "Cal Tube Chksum Cntr"},
    {32, "CC Driver Width", H32},
    {34, "Micro Good Reads Cntr", H32},
    {36, "Micro Good Reads Timestamp", H32},
};

// Expands to two initialisers, the table and its entry count, so the count follows when entries
// are added. It needs the array itself: on a pointer, sizeof would give the wrong count.
#define FIELDS(t) t, int(sizeof t / sizeof t[0])
const char kCmdSize[] = "CMD Size", kDataSize[] = "Data Size";
// PrintRecord searches this from the top and stops at the first match, so a type and command pair
// should appear once. A pair that is not listed, such as type 5 with command 3, ends in the
// unknown-command line; type 1 has no entry at all and ends in the unknown-type line.
const Record kRecords[] = {
    {0, 1, "\n\rLogic Card Static\n\r", kCmdSize, "\n", FIELDS(kLogicStatic)},
    {0, 2, "\n\rLogic Card Dynamic\n\r", kCmdSize, "\n", FIELDS(kLogicDynamic)},
    {0, 3, "\n\rrLogic Card Various\n\r", kDataSize, "\n", FIELDS(kLogicVarious)},
    {2, 1, "\n\rMLC Static\n\r", kCmdSize, "\n", FIELDS(kMlcStatic)},
    {2, 2, "\n\rMLC Dynamic\n\r", kDataSize, "\n", FIELDS(kMlcDynamic)},
    {2, 3, "\n\rMLC Various \n\r", kDataSize, "\n", nullptr, 0, Body::MlcVarious},
    {3, 1, "\n\rLumarel Static\n\r", kDataSize, "\n\r", FIELDS(kPixelStatic)},
    {3, 2, "\n\rLumarel Dynamic\n\r", kDataSize, "\n\r", FIELDS(kPixelDynamic)},
    {3, 3, "\n\rLumarel Various\n\r", kDataSize, "\n\r", nullptr, 0, Body::NoVarious},
    {4, 1, "\n\rRepeater Card Static\n\r", kDataSize, "\n", nullptr, 0, Body::HeadingOnly},
    {4, 2, "\n\rRepeater Card Dynamic\n\r", kDataSize, "\n", nullptr, 0, Body::HeadingOnly},
    {4, 3, "\n\rRepeater Card Various\n\r", kDataSize, "\n", nullptr, 0, Body::HeadingOnly},
    {5, 1, "\n\rMLC Module Static\n\r", kDataSize, "\n", FIELDS(kModuleStatic)},
    {5, 2, "\n\rMLC Module Dynamic\n\r", kDataSize, "\n", FIELDS(kModuleDynamic)},
    {5, 4, "\n\rController Created\n\r", kDataSize, "\n\r", FIELDS(kCreated)},
};
#undef FIELDS

// The unknown-command line of each device type that has records.
const char* UnknownCommand(uint16_t type) {
    // Each string returned is used as a print format and must hold exactly one conversion for an
    // unsigned value, the command.
    switch (type) {
        case 0: return "unknown Logic Card type %04x \n\r";
        case 2: return "unknown MLC type %04x \n\r";
        case 3: return "unknown Lumarel type %04x \n\r";
        case 4: return "unknown Repeater type %04x \n\r";
        case 5: return "\n\runknown MLC Module Cmnd %04x \n\r";
        // Null tells PrintRecord that the type itself is unknown, so it reports the type instead
        // of the command.
        default: return nullptr;
    }
}

// Indexes past the end of the reply read as 0. That lets PrintField fetch word + 1 without a check
// of its own, and lets the MLC data dump follow a size taken from the reply. The index must not be
// negative; callers pass table indexes or 5 and up.
uint16_t Word(const uint16_t* w, int i) { return i < diag_reply::kWords ? w[i] : 0; }

// The end string comes from the record, because the device types differ in how their field lines
// finish.
void PrintField(const uint16_t* w, const Field& f, const char* end) {
    // Worked out for every kind, though two use it. The cast comes before the shift so that the
    // top bit is not shifted into the sign of an int. Words 0001 and 2345 give 0x00012345.
    uint32_t wide = (uint32_t(Word(w, f.word)) << 16) | Word(w, f.word + 1);
    uint16_t v = Word(w, f.word);
    mon_printf("%s: ", f.label);
    switch (f.kind) {
        case H16: mon_printf("%04x", unsigned(v)); break;
        case H32: mon_printf("%08x", unsigned(wide)); break;
        case H32W4: mon_printf("%04x", unsigned(wide)); break;
        case DEC: mon_printf("%d", int(v)); break;
        case LO8: mon_printf("%02x", unsigned(v & 0xFF)); break;
        case HI8: mon_printf("%02x", unsigned(v >> 8)); break;
        case SERIAL:
            // Words 12ab, 3456, 789a and bcde print as ab3456789abc: the 12 and the de are left
            // out.
            mon_printf("%02x%04x%04x%02x", unsigned(v & 0xFF), unsigned(Word(w, f.word + 1)),
                       unsigned(Word(w, f.word + 2)), unsigned(Word(w, f.word + 3) >> 8));
            break;
    }
    // Passed as an argument rather than as the format, so its text is printed as it stands.
    mon_printf("%s", end);
}

// Expects a reply that did not time out; Display_Diagnostic_Data sorts those out first. Exactly
// one outcome is printed: a matching record, an unknown command for a known type, or an unknown
// type.
void PrintRecord(const Diagnostic_Packet_Rx& r) {
    const uint16_t* w = r.words;
    uint16_t type = w[diag_reply::kPacketId], command = w[diag_reply::kCommand];
    for (const Record& rec : kRecords) {
        if (rec.type != type || rec.command != command) continue;
        mon_printf("%s", rec.heading);
        // Leaves before the header words, so a repeater card reply shows its heading and nothing
        // of its contents.
        if (rec.body == Body::HeadingOnly) return;
        mon_printf("ID: %04x\n", unsigned(w[1]));
        mon_printf("Addr: %04x\n", unsigned(w[2]));
        mon_printf("Flags: %04x\n", unsigned(w[3]));
        // Word 4 prints for these records under the label the record chose, CMD Size or Data Size;
        // the value is the same word either way.
        mon_printf("%s: %04x\n", rec.sizeLabel, unsigned(w[4]));
        if (rec.body == Body::NoVarious) {
            mon_printf("No Various Information\n\r");
        } else if (rec.body == Body::MlcVarious) {
            // The count comes from the reply and the data starts at word 5: a size of 3 prints
            // words 5, 6 and 7 with counters 0000 to 0002. A size of 0 prints no data lines, and
            // places past the end of the reply show as 0000.
            for (int i = 0; i < w[diag_reply::kSize]; i++)
                mon_printf("Data: %04x Cntr: %04x\n\r", unsigned(Word(w, 5 + i)), unsigned(i));
        } else {
            for (int i = 0; i < rec.count; i++) PrintField(w, rec.fields[i], rec.end);
        }
        return;
    }
    // Reached when no record matched. Type 0 with command 9 prints the Logic Card line with 0009;
    // type 1 prints the unknown ID line with 0001.
    if (const char* unknown = UnknownCommand(type))
        mon_printf(unknown, unsigned(command));
    else
        mon_printf("\n\runknown ID type %04x \n\r", unsigned(type));
}

// Status 6 is the pending value that CArvane4Outlets reports before a table is loaded. Status 4
// has a place in the list but no meaning of its own, so it reads the same as a value past the end.
const char* TableStatusName(uint8_t status) {
    static const char* const kNames[] = {"Success",       "File Not Found", "Checksum Error", "No EOF",
                                         "unknown state", "Config Error",   "Pending"};
    // The limit is the number of names above; a new name needs both changed together.
    return status < 7 ? kNames[status] : "unknown state";
}

const char* ConfigStatusName(uint8_t status) {
    switch (status) {
        case 0: return "Success";
        case 1: return "MLC Config Error";
        case 2: return "MLC Config Pending";
        case 3: return "MLC Config Pending, Error Seen";
        default: return "unknown state";
    }
}

// The names are indexed by the state value, so their order must follow the numbering of m_state.
// State 0 and anything from 5 up read as Unknown.
const char* StateName(uint8_t state) {
    static const char* const kNames[] = {"Unknown", "MLC Config State", "Bootload State", "Normal State",
                                         "Override State"};
    return state < 5 ? kNames[state] : "Unknown";
}

}  // namespace

// Prints m_current, so the reply must have been placed there before the call. The verbosity
// argument has no effect here.
void CArvane4DiagnosticsAPP::Display_Diagnostic_Data(unsigned char /*verbosity*/) {
    const Diagnostic_Packet_Rx& r = m_current;
    // A timed-out request has no record worth decoding; the line names the port, address, type and
    // command it was for, taken from the same words a real reply would use.
    if (r.timeout) {
        mon_printf("Port %d Addr %d ID %02x CMD %02x Timeout..\n\r", int(r.port), int(r.words[diag_reply::kAddress]),
                   unsigned(r.words[diag_reply::kPacketId]), unsigned(r.words[diag_reply::kCommand]));
    } else {
        PrintRecord(r);
    }
    // Called after the print and on both paths. The console command that asked waits for this, so
    // a timeout must end it as well as an answer does.
    Outlets().CommandFinished();
}

// A snapshot printed line by line: the table, configuration and polling states, the queues, then
// one row per port.
void CArvane4DiagnosticsAPP::Display_Status() {
    mon_printf("\rTT Status: %s\n\r", TableStatusName(Outlets().TranslationStatus()));
    mon_printf("\rMLC Config Status: %s\n\r", ConfigStatusName(m_configStatus));
    mon_printf("\rDiagnostic State: %s\n\r", StateName(m_state));
    // Both counts are in hex, so ten waiting entries show as a.
    mon_printf("\rQueue Status - Tx %x  Rx %x\n\r", unsigned(RequestCount()), unsigned(ReplyCount()));
    // The ThreadX tick count in hex, not seconds.
    mon_printf("\rTime Since Reset: %08x\n\r", unsigned(tx_time_get()));
    mon_printf("\r     |    Good Reads     |     Timeouts      |     Hard Errors   |    Soft Errors\n\r");
    mon_printf("\rPort | Counter  TIMESTMP | Counter  TIMESTMP | Counter  TIMESTMP | Counter  TIMESTMP    \n\r");
    // Each row gives four pairs of counter and time, in the order of the two heading lines above:
    // good reads, timeouts, hard errors, soft errors. A change to one needs the same change to the
    // other.
    for (int port = 0; port < kPorts; port++) {
        const DIAG_STATUS_CNTRS& c = Counters(port);
        mon_printf("%x    | ", unsigned(port));
        mon_printf("%08x %08x | ", unsigned(c.goodReads), unsigned(c.goodReadTime));
        mon_printf("%08x %08x | ", unsigned(c.timeouts), unsigned(c.timeoutTime));
        mon_printf("%08x %08x | ", unsigned(c.hardErrors), unsigned(c.hardErrorTime));
        mon_printf("%08x %08x\n\r", unsigned(c.softErrors), unsigned(c.softErrorTime));
    }
}
