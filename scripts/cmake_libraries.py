"""The firmware's libraries as the CMakeLists.txt of its folders declare them,
and the table of them in docs/architecture.md.

Shared by scripts/check-layering (which files belong to which library, what
each links) and scripts/library-table (the table the document carries). Only
the Python standard library.

A library is an add_library or a signfw_whole_library of a firmware folder
(a whole library NAME, whose code is NAME_code, counts as one). What it is
comes from the comment block right above its declaration; what it links from
its target_link_libraries.
"""
import pathlib
import re

FIRMWARE = ("platform", "xml", "display", "content", "comms", "net", "peripherals", "diagnostics")
HEADERS = (".h", ".hpp", ".inc")
# CMake commands that declare a target with its sources, and the one that links.
DECLARE = {"add_library", "add_executable", "signfw_whole_library"}
LIBRARIES = {"add_library", "signfw_whole_library"}
KEYWORDS = {"STATIC", "SHARED", "OBJECT", "INTERFACE", "PUBLIC", "PRIVATE", "EXCLUDE_FROM_ALL"}
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES",
                 "debug", "optimized", "general"}
COMMAND = re.compile(r"^\s*([A-Za-z_]\w*)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)", re.M)
# What the table calls the libraries the build finds outside the tree; any
# other is named as the build names it.
DEPENDENCIES = {
    "ZLIB::ZLIB": "zlib",
    "EXPAT::EXPAT": "expat",
    "${MD_LIBRARY}": "libmd",
    "${SODIUM_LIBRARY}": "libsodium",
    "Threads::Threads": "threads",
}

DOC = "docs/architecture.md"
BEGIN = "<!-- library table: made by scripts/library-table from the firmware's CMakeLists.txt; do not edit -->"
END = "<!-- end of library table -->"
HEAD = ("| library | folder | what it is | links | and outside the firmware |",
        "| --- | --- | --- | --- | --- |")
NO_COMMENT = "(no comment above its declaration in {})"


class Library:
    """One firmware library: where it is declared and what the build says of it."""

    def __init__(self, name, folder, kind, comment, cmake):
        self.name = name
        self.folder = folder      # the folder of its CMakeLists.txt, e.g. "platform/sd"
        self.kind = kind          # "", "linked whole" or "objects"
        self.comment = comment    # the comment block above its declaration, as one paragraph
        self.cmake = cmake        # its CMakeLists.txt, relative to the root


class Build:
    """The firmware's libraries as the CMakeLists.txt of its folders declare them."""

    def __init__(self, root):
        root = pathlib.Path(root)
        self.owner = {}       # source path -> library
        self.links = {}       # library -> libraries it links
        self.folder_lib = {}  # folder -> its first library
        self.libraries = {}   # library -> Library, in the order declared
        self.where = {}       # (library, linked) -> the CMakeLists.txt that links it
        self.externals = {}   # library -> what it links outside the firmware, as the build names it
        for cm in sorted(root.rglob("CMakeLists.txt")):
            rel = cm.parent.relative_to(root)
            if not rel.parts or rel.parts[0] not in FIRMWARE:
                continue
            self.read(root, rel, cm.read_text())

    def read(self, root, folder, original):
        cmake = (folder / "CMakeLists.txt").as_posix()
        lines = original.split("\n")
        # Comments go (newlines stay, so a command keeps its line number).
        text = re.sub(r"#[^\n]*", "", original)
        for m in COMMAND.finditer(text):
            command, args = m.group(1), m.group(2).split()
            if not args:
                continue
            name = self.library(args[0])
            if command in DECLARE:
                self.folder_lib.setdefault(folder.as_posix(), name)
                self.links.setdefault(name, set())
                if command in LIBRARIES and name not in self.libraries:
                    kind = ("linked whole" if command == "signfw_whole_library"
                            else "objects" if "OBJECT" in args[1:2] else "")
                    line = text.count("\n", 0, m.start(1))
                    self.libraries[name] = Library(name, folder.as_posix(), kind,
                                                   comment_above(lines, line), cmake)
                for a in args[1:]:
                    if a in KEYWORDS or "$<" in a:
                        continue
                    a = a.replace("${PROJECT_SOURCE_DIR}/", "")
                    if "${" in a:
                        continue  # made at build time
                    path = a if "/" in a and (root / a).is_file() else (folder / a).as_posix()
                    self.owner[path] = name
            elif command == "target_link_libraries":
                for a in args[1:]:
                    if a.startswith("fw_") or "fw_" in a:
                        linked = self.library(a)
                        self.links.setdefault(name, set()).add(linked)
                        self.where.setdefault((name, linked), cmake)
                    elif a not in LINK_KEYWORDS and "$<" not in a:
                        self.externals.setdefault(name, []).append(a)

    @staticmethod
    def library(name):
        # A library linked whole is linked as NAME; its code is NAME_code.
        m = re.search(r"(fw_\w+)", name)
        name = m.group(1) if m else name
        return name[:-len("_code")] if name.endswith("_code") else name

    def library_of(self, path, header_owners=None):
        """The library a firmware file belongs to, or None."""
        p = pathlib.PurePosixPath(path)
        if path in self.owner:
            return self.owner[path]
        if header_owners and path in header_owners:
            return header_owners[path]
        if p.suffix in HEADERS:
            for ext in (".cpp", ".cc", ".c"):
                src = p.with_suffix(ext).as_posix()
                if src in self.owner:
                    return self.owner[src]
            return self.folder_lib.get(p.parent.as_posix())
        return None

    def closure(self, lib):
        seen, todo = {lib}, [lib]
        while todo:
            for n in self.links.get(todo.pop(), ()):
                if n not in seen:
                    seen.add(n)
                    todo.append(n)
        return seen

    def fw_links(self, name):
        """The firmware libraries a library links directly, by name."""
        return sorted(n for n in self.links.get(name, ()) if n != name)

    def external(self, name):
        """What a library links outside the firmware, as the table names it."""
        names = {DEPENDENCIES.get(a, a) for a in self.externals.get(name, ())}
        return sorted(names, key=lambda n: (not n.startswith("sim_"), n.lower()))

    def loops(self):
        """Each loop in the link graph of the libraries, as a sorted list of names."""
        return strongly_connected(self.links)

    def bottom_up(self):
        """The libraries from the floor up: each after everything it links;
        libraries of the same height by name."""
        height = {}

        def measure(name, path):
            if name in height:
                return height[name]
            if name in path:
                return -1  # a loop (check-layering reports it): not counted
            path.add(name)
            below = [measure(n, path) for n in self.fw_links(name) if n in self.libraries]
            path.discard(name)
            height[name] = 1 + max(below, default=-1)
            return height[name]

        for name in sorted(self.libraries):
            measure(name, set())
        return sorted(self.libraries, key=lambda n: (height[n], n))


def comment_above(lines, line):
    """The comment block that ends on the line above `line`, as one paragraph."""
    block = []
    i = line - 1
    while i >= 0 and lines[i].strip().startswith("#"):
        block.insert(0, lines[i].strip().lstrip("#").strip())
        i -= 1
    return " ".join(b for b in block if b)


def strongly_connected(edges):
    """Each strongly connected set of two or more nodes of the graph (Tarjan)."""
    index, low, stack, on, groups = {}, {}, [], set(), []
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on.add(start)
        while work:
            node, it = work[-1]
            nxt = next(it, None)
            if nxt is None:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    group = []
                    while True:
                        n = stack.pop()
                        on.discard(n)
                        group.append(n)
                        if n == node:
                            break
                    if len(group) > 1:
                        groups.append(sorted(group))
            elif nxt not in index:
                index[nxt] = low[nxt] = len(index)
                stack.append(nxt)
                on.add(nxt)
                work.append((nxt, iter(sorted(edges.get(nxt, ())))))
            elif nxt in on:
                low[node] = min(low[node], index[nxt])
    return groups


# --- The table -------------------------------------------------------------

# Paths, qualified names, calls and names with an underscore read as code.
CODE = re.compile(r"(?<![\w`/.])("
                  r"(?:[\w.-]+/)*[\w-]+(?:\.[\w-]+)*\.(?:h|hpp|cpp|cc|c|inc|py|txt)"
                  r"|\w+(?:::\w+)+(?:\(\))?"
                  r"|\w*[A-Za-z]\w*_\w*(?:\(\))?"
                  r"|\w+\(\)"
                  r")(?![\w`])")


def cell(text):
    return CODE.sub(r"`\1`", text).replace("|", "\\|")


def rows(build):
    """The table's rows as (name, folder, what it is, links, external) texts."""
    out = []
    for name in build.bottom_up():
        lib = build.libraries[name]
        title = f"`{name}`" + (f" ({lib.kind})" if lib.kind else "")
        what = cell(lib.comment) if lib.comment else NO_COMMENT.format(f"`{lib.cmake}`")
        links = ", ".join(f"`{n}`" for n in build.fw_links(name)) or "—"
        external = ", ".join(f"`{n}`" if n.startswith("sim_") or "$" in n or "::" in n else n
                             for n in build.external(name)) or "—"
        out.append((title, f"`{lib.folder}/`", what, links, external))
    return out


def table(build):
    """The table, its lines from the first row of the head to the last row."""
    return list(HEAD) + ["| " + " | ".join(r) + " |" for r in rows(build)]


def block(build):
    # Blank lines around the table: a marker right next to it would end or
    # start it for some readers of Markdown.
    return "\n".join([BEGIN, ""] + table(build) + ["", END])


def find_block(doc):
    """(start, end) of the table with its markers in the document, or None."""
    start = doc.find(BEGIN)
    if start < 0:
        return None
    end = doc.find(END, start)
    if end < 0:
        return None
    return start, end + len(END)


def split_row(line):
    """The cells of a table row (a `\\|` is part of a cell)."""
    line = line.strip()
    if not (line.startswith("|") and line.endswith("|")):
        return None
    return [c.strip() for c in re.split(r"(?<!\\)\|", line[1:-1])]


def parse_rows(lines):
    """{library: cells} of the table's rows, and the libraries in row order."""
    found, order = {}, []
    for line in lines:
        cells = split_row(line)
        if not cells or len(cells) != 5:
            continue
        m = re.match(r"`(\w+)`", cells[0])
        if not m:
            continue
        found[m.group(1)] = cells
        order.append(m.group(1))
    return found, order


def names(text):
    return {n.strip().strip("`") for n in text.split(",") if n.strip() and n.strip() != "—"}


def differences(root, build=None):
    """What differs between the document's table and the build, one line
    each; empty when they agree. None when the root has no document."""
    root = pathlib.Path(root)
    path = root / DOC
    if not path.is_file():
        return None
    build = build or Build(root)
    doc = path.read_text()
    where = find_block(doc)
    if where is None:
        return [f"no library table in {DOC}: it goes between the lines {BEGIN} and {END}"]
    problems = []
    old = doc[where[0]:where[1]]
    if old == block(build):
        return problems
    old = old.split("\n")[1:-1]
    have, have_order = parse_rows(old)
    want = {r[0].split("`")[1]: list(r) for r in rows(build)}
    want_order = build.bottom_up()
    for name in want_order:
        lib = build.libraries[name]
        if name not in have:
            problems.append(f"{name}: in the build ({lib.cmake}), not in the table")
            continue
        got, should = have[name], want[name]
        if got[0] != should[0]:
            problems.append(f"{name}: the table has it as {got[0]}, the build as {should[0]}")
        if got[1] != should[1]:
            problems.append(f"{name}: the table puts it in {got[1]}, the build in {should[1]}")
        if got[2] != should[2]:
            problems.append(f"{name}: what it is differs from the comment above its declaration in {lib.cmake}")
        for column, outside in ((3, ""), (4, " (outside the firmware)")):
            added = sorted(names(should[column]) - names(got[column]))
            dropped = sorted(names(got[column]) - names(should[column]))
            if added:
                problems.append(f"{name}: the build links {', '.join(added)}{outside}, the table does not")
            if dropped:
                problems.append(f"{name}: the table links {', '.join(dropped)}{outside}, the build does not")
            if not added and not dropped and got[column] != should[column]:
                problems.append(f"{name}: the table writes its links{outside} as {got[column]}, "
                                f"the build as {should[column]}")
    for name in sorted({n for n in have_order if have_order.count(n) > 1}):
        problems.append(f"{name}: in the table {have_order.count(name)} times")
    for name in dict.fromkeys(have_order):
        if name not in want:
            problems.append(f"{name}: in the table, not in the build")
    if [n for n in dict.fromkeys(have_order) if n in want] != [n for n in want_order if n in have]:
        problems.append("the rows are out of order: each library goes after everything it links, "
                        "libraries of the same height by name")
    if not problems:
        problems.append("the table's text differs from what the build makes")
    return problems


def write(root, build=None):
    """Writes the build's table into the document. False when it has no markers."""
    path = pathlib.Path(root) / DOC
    doc = path.read_text()
    where = find_block(doc)
    if where is None:
        return False
    new = doc[:where[0]] + block(build or Build(root)) + doc[where[1]:]
    if new != doc:
        path.write_text(new)
    return True
