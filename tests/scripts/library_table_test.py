#!/usr/bin/env python3
"""The library table of docs/architecture.md is made from the build: in a
small tree scripts/library-table writes it from the CMakeLists.txt (the
libraries from the floor up, what each is from the comment above it, what
each links), --check and scripts/check-layering pass a matching document
and name the library and the difference of a stale one; and the
repository's own table is its build's."""
import pathlib
import subprocess
import sys
import tempfile

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"
TABLE = SCRIPTS / "library-table"
CHECK = SCRIPTS / "check-layering"
DOC = "docs/architecture.md"
BEGIN = "<!-- library table: made by scripts/library-table from the firmware's CMakeLists.txt; do not edit -->"
END = "<!-- end of library table -->"
HEADLINE = "docs/architecture.md: library table differs from the build (run scripts/library-table --write)"

TREE = {
    "platform/CMakeLists.txt": "# Platform basics: the processor\n# and its interrupts.\n"
    "add_library(fw_platform STATIC driver.cpp)\n"
    "target_link_libraries(fw_platform PUBLIC sim_board sim_kernel ZLIB::ZLIB)\n",
    "platform/driver.cpp": "",
    "xml/CMakeLists.txt": "# The documents.\nadd_library(fw_xml STATIC reader.cpp)\n"
    "target_link_libraries(fw_xml PUBLIC EXPAT::EXPAT fw_platform)\n",
    "xml/reader.cpp": "",
    "display/CMakeLists.txt": "# Not this one: it is the fonts'.\nset(FONTS fonts.cpp)\n\n"
    "# The display engine, | its renderer\n# and its output driver (display/show.h).\n"
    "add_library(fw_display STATIC show.cpp)\n"
    "# Not a description either.\ntarget_link_libraries(fw_display PUBLIC fw_xml fw_platform sim_kernel)\n",
    "display/show.cpp": "",
    "diagnostics/CMakeLists.txt": "add_subdirectory(system)\n",
    "diagnostics/system/CMakeLists.txt": "# The image's diagnostics, linked whole.\n"
    "signfw_whole_library(fw_diagnostics gamma.cpp)\n"
    "target_link_libraries(fw_diagnostics_code PUBLIC fw_display ${MD_LIBRARY})\n",
    "diagnostics/system/gamma.cpp": "",
    DOC: f"# Architecture\n\nThe prose before.\n\n{BEGIN}\n{END}\n\nThe prose after.\n",
}
ORDER = ["fw_platform", "fw_xml", "fw_display", "fw_diagnostics"]

# A change to the tree after the table was written (in a file, text replaced,
# or added at its end when the text is None), and what --check says of it.
STALE = [
    ("a link added in CMake", "diagnostics/system/CMakeLists.txt",
     None, "target_link_libraries(fw_diagnostics_code PUBLIC fw_xml)\n",
     "fw_diagnostics: the build links fw_xml, the table does not"),
    ("a link dropped from CMake", "display/CMakeLists.txt",
     "fw_display PUBLIC fw_xml", "fw_display PUBLIC",
     "fw_display: the table links fw_xml, the build does not"),
    ("a dependency added", "xml/CMakeLists.txt",
     None, "target_link_libraries(fw_xml PRIVATE ${SODIUM_LIBRARY})\n",
     "fw_xml: the build links libsodium (outside the firmware), the table does not"),
    ("a description changed", "xml/CMakeLists.txt",
     "# The documents.", "# The documents and the event log.",
     "fw_xml: what it is differs from the comment above its declaration in xml/CMakeLists.txt"),
    ("a library added", "net/CMakeLists.txt",
     None, "# The network's settings.\nadd_library(fw_net STATIC z5enet.cpp)\n",
     "fw_net: in the build (net/CMakeLists.txt), not in the table"),
    ("a whole library made plain", "diagnostics/system/CMakeLists.txt",
     "signfw_whole_library(fw_diagnostics gamma.cpp)", "add_library(fw_diagnostics STATIC gamma.cpp)",
     "fw_diagnostics: the table has it as `fw_diagnostics` (linked whole), the build as `fw_diagnostics`"),
]


def run(script, *args):
    return subprocess.run([sys.executable, str(script), *map(str, args)], capture_output=True, text=True)


def make(root, files):
    for rel, text in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)


def written(root):
    """A tree whose document carries the table --write made."""
    make(root, TREE)
    r = run(TABLE, "--write", root)
    assert r.returncode == 0, r.stderr
    return (root / DOC).read_text()


def table_rows(doc):
    block = doc[doc.index(BEGIN):doc.index(END)].split("\n")
    return [line for line in block if line.startswith("| `")]


def main():
    failures, cases = [], 0

    def expect(ok, what, r=None):
        nonlocal cases
        cases += 1
        if not ok:
            failures.append(what + (f":\n{r.stdout}{r.stderr}" if r else ""))

    with tempfile.TemporaryDirectory() as d:
        d = pathlib.Path(d)
        # A clean tree: the table is written between the markers and the
        # prose around it kept; --check, a second --write and the layering
        # check all pass it.
        root = d / "clean"
        doc = written(root)
        rows = table_rows(doc)
        expect(doc.startswith("# Architecture\n\nThe prose before.\n\n" + BEGIN)
               and doc.endswith(END + "\n\nThe prose after.\n"), "the prose around the table changed")
        expect([r.split("`")[1] for r in rows] == ORDER, f"rows not from the floor up: {rows}")
        expect(rows and rows[0] == "| `fw_platform` | `platform/` | Platform basics: the processor and its "
               "interrupts. | — | `sim_board`, `sim_kernel`, zlib |", f"fw_platform's row: {rows[:1]}")
        expect(len(rows) == 4 and rows[2] == "| `fw_display` | `display/` | The display engine, \\| its renderer "
               "and its output driver (`display/show.h`). | `fw_platform`, `fw_xml` | `sim_kernel` |",
               f"fw_display's row (the comment right above it, joined): {rows[2:3]}")
        expect(len(rows) == 4 and rows[3] == "| `fw_diagnostics` (linked whole) | `diagnostics/system/` | The "
               "image's diagnostics, linked whole. | `fw_display` | libmd |",
               f"the whole library, once with its code's links: {rows[3:]}")
        r = run(TABLE, "--check", root)
        expect(r.returncode == 0 and not r.stdout, "a matching document refused by --check", r)
        r = run(TABLE, "--write", root)
        expect(r.returncode == 0 and (root / DOC).read_text() == doc, "a second --write changed the document", r)
        r = run(CHECK, root)
        expect(r.returncode == 0 and "layering check: clean" in r.stdout,
               "check-layering refused a matching document", r)

        # A stale document: --check and check-layering fail, naming the
        # library and how it differs.
        for i, (what, rel, old, new, message) in enumerate(STALE):
            root = d / f"stale{i}"
            written(root)
            p = root / rel
            text = p.read_text() if p.exists() else ""
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text + new if old is None else text.replace(old, new))
            r = run(TABLE, "--check", root)
            expect(r.returncode == 1 and HEADLINE in r.stdout and message in r.stdout,
                   f"{what}: --check did not say \"{message}\"", r)
            r = run(CHECK, root)
            expect(r.returncode == 1 and HEADLINE in r.stdout and message in r.stdout,
                   f"{what}: check-layering did not say \"{message}\"", r)
            r = run(TABLE, "--write", root)
            expect(r.returncode == 0 and run(TABLE, "--check", root).returncode == 0
                   and run(CHECK, root).returncode == 0, f"{what}: --write did not bring the table up to date", r)

        # Hand edits: a row dropped, a row given twice, rows swapped.
        root = d / "edited"
        doc = written(root)
        rows = table_rows(doc)
        for what, new, message in [
            ("a row dropped", doc.replace(rows[1] + "\n", ""),
             "fw_xml: in the build (xml/CMakeLists.txt), not in the table"),
            ("a row twice", doc.replace(rows[1], rows[1] + "\n" + rows[1]), "fw_xml: in the table 2 times"),
            ("rows swapped", doc.replace(rows[0] + "\n" + rows[1], rows[1] + "\n" + rows[0]), "out of order"),
            ("a row for no library", doc.replace(rows[1], rows[1] + "\n" + rows[1].replace("fw_xml", "fw_gone")),
             "fw_gone: in the table, not in the build"),
        ]:
            (root / DOC).write_text(new)
            r = run(TABLE, "--check", root)
            expect(r.returncode == 1 and message in r.stdout, f"{what}: --check did not say \"{message}\"", r)

        # A document without the markers: nothing to write into.
        root = d / "unmarked"
        make(root, dict(TREE, **{DOC: "# Architecture\n"}))
        r = run(TABLE, "--check", root)
        expect(r.returncode == 1 and "no library table" in r.stdout, "a document without the table passed", r)
        r = run(TABLE, "--write", root)
        expect(r.returncode == 1 and "no library table" in r.stderr, "--write wrote a document without markers", r)

        # A loop among the libraries: both scripts say so.
        root = d / "loop"
        written(root)
        with open(root / "platform/CMakeLists.txt", "a") as f:
            f.write("target_link_libraries(fw_platform PUBLIC fw_display)\n")
        r = run(TABLE, "--write", root)
        expect(r.returncode == 1 and "library loop among fw_display, fw_platform, fw_xml" in r.stderr,
               "--write did not report the loop", r)
        r = run(CHECK, root)
        expect(r.returncode == 1 and "library loop among fw_display, fw_platform, fw_xml" in r.stdout
               and "fw_platform -> fw_display (platform/CMakeLists.txt)" in r.stdout,
               "check-layering did not report the loop", r)

    r = run(TABLE, "--check", SCRIPTS.parent)
    expect(r.returncode == 0, "the repository's table differs from its build", r)

    for f in failures:
        print(f)
    print(f"{cases - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
