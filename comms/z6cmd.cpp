/*
 * Turns a typed debug command into a call on a CZ6Targets object. Z6Run picks the group from the
 * word after "-d", looks the sub-command up in that group's table and compares the number of
 * arguments typed with the number the row asks for. Only then do Sd, Av4 or TwoBy14 convert the
 * strings and call the target; a failed lookup or count prints help instead. The tables, help
 * lists and if-chains are tied together by name, and the av4 request rows also by position, so a
 * new sub-command needs a change in more than one place.
 */
#include "comms/z6cmd.h"

#include <cstdlib>
#include <cstring>

#include "comms/monitor_console.h"
#include "platform/monitor.h"

namespace {

// One sub-command of a group. Z6Run reads args before dispatch, so the dispatchers can use a[0] up
// to a[args - 1] without checking again.
struct Sub {
    const char* name;
    // A minimum, not an exact count: surplus words are ignored.
    int args;          // X, Y, Z it reads
    const char* help;  // null: none of its own
};

// In the order the help lists them.
const char* const kSdHelpOrder[] = {"init",   "read", "write", "registers", "protect", "unprotect", "fill",  "cmd",
                                    "format", "ls",   "rm",    "cd",        "mkdir",   "rmdir",     "rename"};
// The accepted "sd" words. A row with null help still works, but it is left out of the listing,
// and typing it with too few arguments prints the whole sd help. A new row also needs a branch in
// Sd, or it falls through to the final SdOp2 call there.
const Sub kSd[] = {
    {"init", 0, "\rz6 -d sd init         \t(initialize the sd card)\r\n"},
    {"fxinit", 0, nullptr},
    {"fill", 2, "z6 -d sd fill X Y     \t(X=physical sector,Y=fill value)\r\n"},
    {"write", 1, "z6 -d sd write X      \t(X=physical sector)\r\n"},
    {"read", 1, "z6 -d sd read X       \t(X=physical sector)\r\n"},
    {"format", 0, "z6 -d sd format       \t(format the card to default state)\r\n"},
    {"registers", 0, "z6 -d sd registers    \t(prints register info read during init)\r\n"},
    {"protect", 0, "z6 -d sd protect      \t(places the card in read only access)\r\n"},
    {"unprotect", 0, "z6 -d sd unprotect    \t(places the card in read/write access)\r\n"},
    {"cmd", 2, "z6 -d sd cmd X Y      \t(X=dword cmd1, Y=dword cmd2)\r\n"},
    {"ls", 0, "z6 -d sd ls           \t(list the files on the sd disk)\r\n"},
    {"rm", 1, "z6 -d sd rm X         \t(remove a file named X on the sd disk)\r\n"},
    {"start", 0, nullptr},
    {"stop", 0, nullptr},
    {"rename", 2, "z6 -d sd rename X Y     (X=old filename, Y=new filename)\r\n"},
    {"cd", 1, "z6 -d sd cd X         \t(X=directory)\r\n"},
    {"mkdir", 1, "z6 -d sd mkdir X       \t(X=directory)\r\n"},
    {"rmdir", 1, "z6 -d sd rmdir X        (X=directory)\r\n"},
    {"delete", 1, nullptr},
    {"pwd", 0, nullptr},
    {"cat", 1, nullptr},
    {"cp", 2, nullptr},
    {"mv", 2, nullptr},
    {"cmp", 2, nullptr},
    {"reset", 0, nullptr},
    {"card", 0, nullptr},
    {"free", 0, nullptr},
    {"fsck", 0, nullptr},
    {"open", 0, nullptr},
    {"close", 0, nullptr},
};

// The accepted "av4" words. The position of the twelve request rows matters: Av4 turns the row
// index into a CZ6Targets::Request by subtraction, so inserting or reordering rows up to
// MLCmodcreated must be matched in kFirstRequest, kRequests and the enum.
const Sub kAv4[] = {
    {"ttable", 2, nullptr},
    {"gammaf", 2, nullptr},
    {"gammav", 2, nullptr},
    {"logicstatic", 3, nullptr},
    {"logicdynamic", 3, nullptr},
    {"logicvarious", 3, nullptr},
    {"lumpixstatic", 3, nullptr},
    {"lumpixdynamic", 3, nullptr},
    {"lumpixvarious", 3, nullptr},
    {"MLCstatic", 3, nullptr},
    {"MLCdynamic", 3, nullptr},
    {"MLCvarious", 3, nullptr},
    {"MLCmodstatic", 3, nullptr},
    {"MLCmoddynamic", 3, nullptr},
    {"MLCmodcreated", 3, nullptr},
    {"confignodes", 0, nullptr},
    {"Poll_Nodes", 0, nullptr},
    {"Stop_Polling", 0, nullptr},
    {"Set_Debug", 1, nullptr},
    {"BLsend", 2, nullptr},
    {"BLset_Diag_Node_Type", 1, nullptr},
    {"GC", 0, nullptr},
    {"GS", 0, nullptr},
};
// Rows 0 to 2 are ttable, gammaf and gammav, so the requests start at row 3 and, being twelve, end
// at row 14. For example MLCstatic is row 9, and 9 - 3 = 6 is Request::MLCStatic.
constexpr int kFirstRequest = 3;  // logicstatic .. MLCmodcreated, in Request order
constexpr int kRequests = 12;

// Printed whole and in this order by Av4Help. It is not derived from kAv4, whose help fields are
// all null, so a change to a row there has to be repeated here by hand.
const char* const kAv4Help[] = {
    "z6 -d av4 gammaf X Y   \t\t\t(X=File Name Y=debug level)\r\n",
    "z6 -d av4 gammav X Y   \t\t\t(X=Gamma Value (float) Y=debug level)\r\n",
    "z6 -d av4 ttable X Y  \t\t\t(X=File Name Y=debug level)\r\n",
    "z6 -d av4 pseudo X  \t\t\t(1 = disable 0 = enable)\r\n",
    "z6 -d av4 il_init X Y \t\t\t(X= 1-disable 0-enable Y=debug level)\r\n",
    "z6 -d av4 logicstatic X Y Z\t\t(X=port Y=address Z=debug level)\r\n",
    "z6 -d av4 logicdynamic X Y Z\t(X=port Y=address Z=debug level)\r\n",
    "z6 -d av4 logicvarious X Y Z\t(X=port Y=address Z=debug level)\r\n",
    "z6 -d av4 lumpixstatic X Y Z\t\t(X=port Y=address Z=debug level)\r\n",
    "z6 -d av4 lumpixdynamic X Y Z\t(X=port Y=address Z=debug level)\r\n",
    "z6 -d av4 lumpixvarious X Y Z\t(X=port Y=address Z=debug level)\r\n",
    "z6 -d av4 MLCstatic X Y Z \t\t(X=port Y=address Z=debug level)\r\n",
    "z6 -d av4 MLCdynamic X Y Z\t\t(X=port Y=address Z=debug level)\r\n",
    "z6 -d av4 MLCvarious X Y Z\t\t(X=port Y=address Z=debug level)\r\n",
    "z6 -d av4 MLCmodstatic X Y Z \t(X=address Y=debug level)\r\n",
    "z6 -d av4 MLCmoddynamic X Y Z\t(X=address Y=debug level)\r\n",
    "z6 -d av4 MLCmodcreated X Y Z\t(X=address Y=debug level)\r\n",
    "z6 -d av4 BLsend X Y\t\t\t(X=file name Y=debug level)\n\r",
    "z6 -d av4 BLset_Diag_Node_Type X(X=AV4 Node Type\n\r",
    "z6 -d av4 confignodes  \r\n",
    "z6 -d av4 Poll_Nodes   \r\n",
    "z6 -d av4 Stop_Polling \r\n",
    "z6 -d av4 Set_Debug X               (X = gDebug Level)\n\r",
    "z6 -d av4 GC          \n\r",
    "z6 -d av4 GS          \n\r",
};

// The listing order differs from the table order. Each name here must have a row with help text in
// k2x14, because the result of HelpOf goes straight to Print.
const char* const k2x14HelpOrder[] = {"intensity", "disp_test", "val_test", "mod_lod",
                                      "mod_id",    "pix_test",  "mod_data", "mod_test"};
// Every row has help text, which lets Z6Run print it for a short command without the null check
// the sd group needs.
const Sub k2x14[] = {
    {"mod_test", 2, "z6 -d 2x14 mod_test X Y \t\t(X=byModule[1] Y=Test[0])\r\n"},
    {"mod_lod", 2, "z6 -d 2x14 mod_lod X Y \t\t\t(X=byModule[1] Y=LINE[0])\r\n"},
    {"mod_data", 2, "z6 -d 2x14 mod_data X Y \t\t(X=Start Addr  Y=Stop Addr)\r\n"},
    {"pix_test", 2, "z6 -d 2x14 pix_test X Y \t\t(X=byModule[1] Y=Test[0])\r\n"},
    {"disp_test", 0, "z6 -d 2x14 disp_test\t \t\t(display pixel test\r\n"},
    {"val_test", 2, "z6 -d 2x14 val_test\t\t \t\t(X=byModule[1] Y=Output[0]\r\n"},
    {"mod_id", 2, "z6 -d 2x14 mod_id X Y \t\t\t(X=byModule[1] Y=Output[0])\r\n"},
    {"intensity", 2, "z6 -d 2x14 intensity X Y \t\t(X=intensity(0-100) Y=debug level)\r\n"},
};
// Reference text shown below the 2x14 commands. The typed number is passed on to the target as it
// is, without being looked up here.
const char* const k2x14Tests[] = {
    "\t  0 - Red0 CC/Checksum \r\n",
    "\t  1 - Red1 CC/Checksum \r\n",
    "\t  2 - Grn0 CC/Checksum \r\n",
    "\t  3 - Grn1 CC/Checksum \r\n",
    "\t  4 - Blu0 CC/Checksum \r\n",
    "\t  5 - Blu1 CC/Checksum \r\n",
    "\t  6 - Blank Check \r\n",
    "\t  7 - Return ID\r\n",
    "\t  8 - Mux0 \r\n",
    "\t  9 - Mux1 \r\n",
    "\t  10 - Mux2 \r\n",
    "\t  11 - VGB1 \r\n",
    "\t  12 - VGB2 \r\n",
    "\t  13 - VRed \r\n",
    "\t  14 - Mod_Temp \r\n",
};

// Exact, case-sensitive search that returns the row index, or -1 when the name is absent. The
// array length is deduced from the table, so adding a row needs no separate count. Callers must
// test for a negative result before indexing.
template <std::size_t N>
int Find(const Sub (&table)[N], const char* name) {
    for (std::size_t i = 0; i < N; i++)
        if (std::strcmp(table[i].name, name) == 0) return int(i);
    return -1;
}
// Gives null both for an unknown name and for a row without text. The help loops do not test for
// it, so the order lists must name documented rows only.
template <std::size_t N>
const char* HelpOf(const Sub (&table)[N], const char* name) {
    int i = Find(table, name);
    return i < 0 ? nullptr : table[i].help;
}

// The text goes through "%s" so that a percent sign in it is printed and not taken as a
// conversion.
void Print(const char* text) { mon_printf("%s", text); }

// Decimal, as the runtime reads it; out-of-range values wrap instead of
// being undefined.
uint32_t Num(const char* s) { return uint32_t(std::strtoll(s, nullptr, 10)); }
// Keeps the low eight bits: "300" becomes 44 and "-1" becomes 255. Text that does not start with a
// number gives 0, and so does "0x10", since reading stops at the x.
uint8_t Byte(const char* s) { return uint8_t(Num(s)); }

void SdHelp() {
    Print("\rSD card commands..\r\n");
    for (const char* n : kSdHelpOrder) Print(HelpOf(kSd, n));
}
void Av4Help() {
    Print("\rArvane4 Commands\r\n");
    for (const char* h : kAv4Help) Print(h);
}
void TwoBy14Help() {
    Print("\r2x14 Module Diagnostics Commands\n\r");
    for (const char* n : k2x14HelpOrder) Print(HelpOf(k2x14, n));
    for (const char* t : k2x14Tests) Print(t);
}

// Runs one sd sub-command. It expects a name found in kSd with enough arguments, as Z6Run has
// checked. Names the file system handles are passed on as text to SdOp, SdOp1 or SdOp2 according
// to how many arguments they take.
void Sd(const char* sub, char** a, CZ6Targets& t) {
    auto is = [sub](const char* n) { return std::strcmp(sub, n) == 0; };
    if (is("init"))
        t.SdInit();
    else if (is("fxinit"))
        t.SdFxInit();
    else if (is("fill"))
        t.SdWriteSector(Num(a[0]), Num(a[1]), 1);
    else if (is("write"))
        t.SdWriteSector(Num(a[0]), 0, 0);
    else if (is("read"))
        t.SdReadSector(Num(a[0]));
    else if (is("format"))
        t.SdFormat();
    else if (is("registers"))
        t.SdRegisters();
    else if (is("protect"))
        t.SdProtect(true);
    else if (is("unprotect"))
        t.SdProtect(false);
    else if (is("cmd"))
        t.SdCmd(Num(a[0]), Num(a[1]));
    else if (is("start")) {
        t.SdWorker(true);
        Print("\rworker thread starting...(may take several seconds)\r\n");
    } else if (is("stop")) {
        t.SdWorker(false);
        Print("\rworker thread stopping...(may take several seconds)\r\n");
    } else if (is("delete")) {
        // Any nonzero number enables deletion. "delete 0" disables it, and so does a word that is
        // not a number, because that reads as 0.
        bool on = Num(a[0]) != 0;
        t.SdSetDelete(on);
        Print(on ? "Delete File Enabled\r\n" : "Delete File Disabled\r\n");
    } else if (is("reset"))
        t.SdReset();
    else if (is("card"))
        mon_printf("card status:0x%08X\r\n", unsigned(t.SdCardStatus()));
    else if (is("ls") || is("pwd") || is("free") || is("fsck") || is("open") || is("close"))
        t.SdOp(sub);
    else if (is("rm") || is("cd") || is("mkdir") || is("rmdir") || is("cat"))
        t.SdOp1(sub, a[0]);
    else if (is("cmp"))
        Print(t.SdOp2(sub, a[0], a[1]) ? "\rfiles differ\r\n" : "\rfiles match\r\n");
    else if (t.SdOp2(sub, a[0], a[1]))
        Print("failure\r\n");  // rename cp mv
}

// Takes the table row instead of the name, because the twelve requests are dispatched by position
// and share one call. The remaining rows are told apart by name.
void Av4(int index, char** a, CZ6Targets& t) {
    const char* sub = kAv4[index].name;
    auto is = [sub](const char* n) { return std::strcmp(sub, n) == 0; };
    // The half-open range covers rows 3 to 14; row 15, confignodes, already goes to the name
    // tests.
    if (index >= kFirstRequest && index < kFirstRequest + kRequests) {
        uint8_t z = Byte(a[2]);
        // Done before the request is queued, so the flag is already up when the request can first
        // be acted on. The test uses the value after narrowing: "256" has become 0 and leaves the
        // flag alone.
        if (z >= 2) monitor_console::SetProcessing(true);
        t.Queue(CZ6Targets::Request(index - kFirstRequest), Byte(a[0]), Byte(a[1]), z);
    } else if (is("ttable"))
        t.SendTranslationTable(a[0], Byte(a[1]));
    else if (is("gammaf"))
        t.SendGammaTableFile(a[0], Byte(a[1]));
    else if (is("gammav"))
        t.SendGammaTableArray(float(std::strtod(a[0], nullptr)), Byte(a[1]));
    else if (is("confignodes"))
        t.SetPollingState(1);
    else if (is("Poll_Nodes"))
        t.SetPollingState(3);
    else if (is("Stop_Polling"))
        t.SetPollingState(4);
    else if (is("Set_Debug"))
        t.SetDebugLevel(Byte(a[0]));
    else if (is("BLsend"))
        t.SendBootloaderFrames(a[0], Byte(a[1]));
    else if (is("BLset_Diag_Node_Type"))
        t.SetDiagNodeType(Byte(a[0]));
    else if (is("GC"))
        t.DisplayConfig();
    else if (is("GS"))
        t.DisplayStatus();
}

// Runs one 2x14 sub-command after Z6Run's checks. The face is fixed at 0 for mod_test and mod_lod,
// and the count at 8 for mod_lod and val_test; neither can be typed. The mod_data addresses keep
// sixteen bits, so "65536" becomes 0.
void TwoBy14(const char* sub, char** a, CZ6Targets& t) {
    auto is = [sub](const char* n) { return std::strcmp(sub, n) == 0; };
    if (is("mod_test"))
        t.GetModuleTest(Byte(a[0]), 0, Byte(a[1]));
    else if (is("mod_lod"))
        t.GetModuleLOD(Byte(a[0]), 0, Byte(a[1]), 8);
    else if (is("mod_data"))
        t.GetModuleData(uint16_t(Num(a[0])), uint16_t(Num(a[1])));
    else if (is("pix_test"))
        t.SelectivePixelTest(Byte(a[0]), Byte(a[1]));
    else if (is("disp_test"))
        t.PixelTest();
    else if (is("val_test"))
        t.ValidateOutput(Byte(a[0]), Byte(a[1]), 8);
    else if (is("mod_id"))
        t.GetModuleID(Byte(a[0]), Byte(a[1]));
    else if (is("intensity"))
        t.IntensityOffsetModify(Byte(a[0]), Byte(a[1]));
}

}  // namespace

// Every path returns 0, so the caller cannot tell help from a command that ran. Taking the targets
// as a parameter lets the same parsing run over a derived class that overrides the calls.
int Z6Run(int argc, char* argv[], CZ6Targets& t) {
    if (argc <= 1) {
        Print("Quennix Z6\r\n");
        return 0;
    }
    // Anything other than "-d" in the first place ends quietly, without printing the menu.
    if (std::strcmp(argv[1], "-d") != 0) return 0;
    // Each word is taken only after argc shows it is there, so a short line never reads past argv.
    // "z6 -d sd" then fails the lookup and prints the sd help, while "z6 -d" matches no group and
    // prints the menu.
    const char* group = argc > 2 ? argv[2] : "";
    const char* sub = argc > 3 ? argv[3] : "";
    // The command, "-d", the group and the sub-command take four places. "z6 -d sd fill 100 5" has
    // argc 6, so given is 2, a[0] is "100" and a[1] is "5".
    int given = argc > 4 ? argc - 4 : 0;
    // Arguments not typed read as empty: only reached by the sub-commands
    // that do not read them.
    char empty[] = "";
    // All three start at the same valid string, so no slot is ever null. The local array is needed
    // because a string literal cannot be bound to a char* here.
    char* a[3] = {empty, empty, empty};
    for (int i = 0; i < 3 && i < given; i++) a[i] = argv[4 + i];

    if (std::strcmp(group, "sd") == 0) {
        int i = Find(kSd, sub);
        if (i < 0) return SdHelp(), 0;
        // Compared before Sd runs, so "fill 100" prints the fill line and writes nothing.
        if (given < kSd[i].args) {
            // Too few arguments: the line that says what it takes.
            if (kSd[i].help)
                Print(kSd[i].help);
            else
                SdHelp();
            return 0;
        }
        Sd(sub, a, t);
    } else if (std::strcmp(group, "av4") == 0) {
        // Tested before the lookup, so without the display link even a valid av4 word gets this
        // answer. The menu below leaves the group out on the same condition.
        if (!t.DisplayLinkPresent()) return Print("\tunknown command..\n\r"), 0;
        int i = Find(kAv4, sub);
        // With no help text per row, a short command gets the full list, just as an unknown one
        // does.
        if (i < 0 || given < kAv4[i].args) return Av4Help(), 0;
        Av4(i, a, t);
    } else if (std::strcmp(group, "2x14") == 0) {
        int i = Find(k2x14, sub);
        if (i < 0) return TwoBy14Help(), 0;
        if (given < k2x14[i].args) return Print(k2x14[i].help), 0;
        TwoBy14(sub, a, t);
    } else {
        Print("\r------ Z6 DEBUG MENU ------\r\n");
        Print("Debug Menu Commands\r\n");
        Print("z6 -d sd      (issue debug command to the sd card)\r\n");
        if (t.DisplayLinkPresent()) Print("z6 -d av4     (issue debug command for Arvane4)\r\n");
        Print("z6 -d 2x14    (issue debug command for 2x14)\r\n");
    }
    return 0;
}

int Z6Cmd(int argc, char* argv[]) {
    // Created on the first call and kept for later ones. It uses the default methods, which reach
    // the real card and display.
    static CZ6Targets targets;
    return Z6Run(argc, argv, targets);
}
