#!/usr/bin/env python3
"""Every text the firmware logs is in docs/log-codes.md, under its code.

The firmware sources (not sim/ nor tests/) are read for the calls that make
a LOG.XML entry: g_Log.AddEntry and the subsystems' own Log wrappers, each
with a code and a format text. A text is a string literal in the call, or the
format of the snprintf that fills the buffer the call logs. The code is a
number or a constant whose value the sources give; a wrapper that logs under
one code of its own is in WRAPPER_CODES. A call logging a text the source
does not spell (a file's or message's name, a text a table gives) must be in
NAMED, so that a new one is looked at, not skipped. Each text found must be
in backquotes in the code's row of the table (trailing line ends left out).

usage: log_texts_test.py path/to/source-root
"""
import os
import re
import sys
import unittest

ROOT = None
FIRMWARE = ("platform", "xml", "display", "content", "comms", "net", "peripherals", "diagnostics")

# The calls that log: NAME( ... ). g_Log.AddEntry(code, text) underlies them.
CALL = re.compile(r"(?<![\w.>:])(?:[\w]+(?:\.|->|::))*(?:Outlets\(\)\.)?"
                  r"(AddEntry|Log|LogOnce|log_text|log_named|log_entry|LogEntry|Refused|log|m_missingLog)\s*\(")

# (file, function name) -> the code of a wrapper that takes no code.
WRAPPER_CODES = {
    ("comms/comm_tasks.cpp", "Log"): 11,
    ("diagnostics/dd/dd_app_layer.cpp", "Log"): 11,
    ("peripherals/peripheral.cpp", "Log"): 11,
    ("display/display_driver.cpp", "Log"): 3,
    ("diagnostics/security/rsa_security.cpp", "LogOnce"): 11,
    # CNotifications::Log(grade, format, ...): every health line is code 21.
    ("diagnostics/records/notification_checks.cpp", "Log"): 21,
}

# (file, text argument) of calls whose text the source does not spell.
NAMED = {
    ("xml/z5xml_parser.cpp", "name"): "a document's name (codes 3, 6)",
    ("xml/directory_file.cpp", "name"): "the listing's name (code 18)",
    ("xml/config_reader.cpp", "RefusedProtocolText(atts, e.num).data()"): "PORT ENTRY REFUSED texts",
    ("xml/config_reader.cpp", "text"): "PORT ENTRY REFUSED texts",
    ("xml/config_tables.cpp", "refusal"): "Invalid ADDR/DYNDNS/NTP texts",
    ("display/z5display.cpp", "name"): "a missing font's name (code 6)",
    ("display/z5display.cpp", "m_messageName"): "the message's name (codes 3, 6)",
    ("display/display_driver.cpp", "m_logicName"): "the display logic's name (code 3)",
    ("display/font_manager.cpp", "name"): "a missing font's name (code 6)",
    ("content/schedule_manager.cpp", "what"): "the tx_* ERROR texts of the schedule",
    ("content/schedule_manager.cpp", "m_running"): "the schedule's name (codes 4, 5)",
    ("content/playlist_manager.cpp", "e.name"): "the message's name (code 4)",
    ("content/playlist_manager.cpp", "gone.name"): "the message's name (code 5)",
    ("comms/file_transfer.cpp", '("CONFIG.XML REFUSED: " + refusal).c_str()'): "CONFIG.XML REFUSED: %s",
    ("comms/file_transfer.cpp", '(std::string("CONFIG.XML REFUSED: ") + why).c_str()'): "CONFIG.XML REFUSED",
    ("net/dyn_dns.cpp", "w->logText"): "the dynamic-DNS answers (code 16)",
    ("diagnostics/records/notification_checks.cpp", "fmt"): "the health formats of the table",
    ("diagnostics/records/diag_database.cpp", "line"): "Diagnostics database refused",
    ("diagnostics/records/notifications.cpp", "m_logLine"): "the health line (code 21)",
    ("diagnostics/security/rsa_security.cpp", "line"): "LogOnce's text",
    ("diagnostics/security/rsa_security.cpp", "%s"): "LogOnce's text",
    ("display/display_driver.cpp", "text"): "CDisplayDriver::Log hands its text on",
    ("peripherals/peripheral.cpp", "text"): "CPeripheral::Log hands its text on",
}

# (file, format) -> the texts a format with a chosen word gives.
EXPANDED = {
    ("display/display.cpp", "%s %s"): ["%s File Not Found", "%s Checksum Error", "%s No EOF",
                                       "%s Compressed File Refused"],
    ("content/schedule_manager.cpp", "%s:%i"): ["TEMP:%i", "LIGHT:%i"],
}

# Definitions of the wrappers themselves, not calls that log.
DEFINITION = re.compile(r"^\s*(?:virtual\s+|static\s+)?(?:void|int|bool)\s+(?:\w+::)?\w+\s*\(")


def sources():
    for top in FIRMWARE:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h", ".inc")):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8") as f:
                        yield os.path.relpath(path, ROOT), f.read()


def strip_comments(text):
    """The text with // and /* */ comments blanked, string literals kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            out.append(" " * 0)
            i = n if j < 0 else j + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def arguments(text, start):
    """The top-level arguments of the call whose "(" is at start."""
    args, depth, i, begin = [], 0, start, start + 1
    while i < len(text):
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[begin:i].strip())
                return args
        elif c == "," and depth == 1:
            args.append(text[begin:i].strip())
            begin = i + 1
        i += 1
    raise ValueError("unclosed call")


LITERAL = re.compile(r'^(?:"(?:[^"\\]|\\.)*"\s*)+$')


def literal(arg):
    """The C string of a (concatenated) literal, escapes of line ends undone."""
    if not LITERAL.match(arg):
        return None
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', arg)
    return "".join(parts).replace("\\r", "\r").replace("\\n", "\n").replace('\\"', '"')


def constants(files):
    """{name: [(file, value)]} of the integer constants the sources define."""
    found = {}
    for path, text in files.items():
        for m in re.finditer(r"\b(k\w+)\s*=\s*(\d+)\s*;", text):
            found.setdefault(m.group(1), []).append((path, int(m.group(2))))
    return found


def code_of(arg, path, consts):
    if re.fullmatch(r"\d+", arg):
        return int(arg)
    name = re.sub(r"^.*::", "", re.sub(r"^\(unsigned char\)|^uint8_t\(|\)$", "", arg))
    defs = consts.get(name, [])
    stem = os.path.splitext(path)[0]
    for want in (lambda p: p == path, lambda p: os.path.splitext(p)[0] == stem):
        mine = {v for p, v in defs if want(p)}
        if len(mine) == 1:
            return mine.pop()
    values = {v for _, v in defs}
    return values.pop() if len(values) == 1 else None


def filled_format(text, at, buffer):
    """The format of the nearest snprintf into buffer before position at."""
    best = None
    for m in re.finditer(r"snprintf\s*\(\s*" + re.escape(buffer) + r"\s*,", text[:at]):
        best = m
    if not best or at - best.start() > 800:
        return None
    args = arguments(text, text.index("(", best.start()))
    return literal(args[2]) if len(args) > 2 else None


def logged_texts():
    """[(file, line, code, text)] and the calls that could not be read."""
    files = {p: strip_comments(t) for p, t in sources()}
    consts = constants(files)
    found, unread = [], []
    for path, text in files.items():
        for m in CALL.finditer(text):
            line_start = text.rfind("\n", 0, m.start()) + 1
            line = text[line_start:text.find("\n", m.start())]
            if DEFINITION.match(line):
                continue
            func = m.group(1)
            args = arguments(text, m.end() - 1)
            where = (path, text.count("\n", 0, m.start()) + 1)
            fixed = WRAPPER_CODES.get((path, func))
            if fixed is not None:
                code, rest = fixed, args[1:] if func in ("LogOnce",) or fixed == 21 else args
            else:
                if len(args) < 2:
                    continue  # not a logging call (a getter, a one-argument helper)
                code, rest = code_of(args[0], path, consts), args[1:]
                if code is None and not re.fullmatch(r"\w+|\(unsigned char\)\w+", args[0]):
                    continue
            if not rest:
                continue
            arg = re.sub(r"^const_cast<char\s*\*>\((.*)\)$", r"\1", rest[0], flags=re.S)
            fmt = literal(arg)
            if fmt is None and re.fullmatch(r"\w+", arg):
                fmt = filled_format(text, m.start(), arg)
            if fmt is None and code is None and fixed is None:
                continue  # a wrapper handing on its caller's code and text
            if fmt == "%s":
                fmt, arg = None, fmt
            if fmt is None:
                if (path, arg) not in NAMED:
                    unread.append((where, arg))
                continue
            if func == "log_named":
                fmt += " %s"  # the file's name follows the value
            for each in EXPANDED.get((path, fmt), [fmt]):
                found.append(where + (code, each))
    return found, unread


def documented():
    """{code: set of texts} from the table of docs/log-codes.md."""
    table = {}
    with open(os.path.join(ROOT, "docs", "log-codes.md"), encoding="utf-8") as f:
        for row in f:
            m = re.match(r"^\| (\d+|other) \|", row)
            if m:
                table[m.group(1)] = set(re.findall(r"`([^`]+)`", row))
    return table


class LogTexts(unittest.TestCase):
    def test_every_call_is_read(self):
        _, unread = logged_texts()
        self.assertEqual(unread, [], "log calls whose text is neither spelled nor in NAMED")

    def test_every_logged_text_is_documented_under_its_code(self):
        found, _ = logged_texts()
        self.assertGreater(len(found), 80, "the reader found the firmware's log calls")
        table = documented()
        missing = []
        for path, line, code, fmt in found:
            text = fmt.rstrip("\r\n")
            # A code the source computes is the table's "other" row.
            row = table.get("other" if code is None else str(code), set())
            if text not in row:
                missing.append("%s:%d code %s %r" % (path, line, code, text))
        self.assertEqual(missing, [], "texts logged but not in docs/log-codes.md under their code")


if __name__ == "__main__":
    ROOT = sys.argv.pop(1)
    unittest.main()
