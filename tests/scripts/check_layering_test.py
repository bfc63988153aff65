#!/usr/bin/env python3
"""The layering check finds each kind of breach in a small tree and passes
a clean one, and the repository's own tree."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layering"

CLEAN = {
    "hw/uart.h": '#pragma once\n#include <cstdint>\n#include "hw/byteorder.h"\nconstexpr uint32_t kBase = 0xEF600300;\n',
    "hw/byteorder.h": "#pragma once\n",
    "sim/kernel/include/tx_api.h": "#pragma once\n",
    "sim/kernel/include/sim_kernel.h": "#pragma once\n",
    "sim/board/src/uart.cpp": '#include "hw/uart.h"\n#include "sim_kernel.h"\n',
    "platform/driver.cpp": '#include "hw/uart.h"\n#include "tx_api.h"\n// the UART at 0xEF600300\nconst char* s = "0xF0200000";\n',
    "tests/platform/driver_test.cpp": '#include "sim_kernel.h"\n#include "platform/driver.h"\n',
    # Three libraries: fw_display links fw_platform; fw_diagnostics, above
    # it, is reached from below only through its outlets header.
    "platform/CMakeLists.txt": "add_library(fw_platform STATIC driver.cpp clock.cpp)\n",
    "platform/driver.h": "#pragma once\n",
    "platform/clock.h": '#pragma once\n#include "platform/driver.h"\n',
    "platform/clock.cpp": '#include "platform/clock.h"\n#include "platform/driver.h"\n',
    "display/CMakeLists.txt": "add_library(fw_display STATIC\n  show.cpp)  # the engine\ntarget_link_libraries(fw_display PUBLIC fw_platform)\n",
    "display/show.h": '#pragma once\n#include "platform/driver.h"\n#include "diagnostics/system/diagnostics_outlets.h"\n',
    "display/show.cpp": '#include "display/show.h"\n',
    "diagnostics/system/CMakeLists.txt": "signfw_whole_library(fw_diagnostics gamma.cpp)\n"
    "target_link_libraries(fw_diagnostics_code PUBLIC fw_display)\n",
    "diagnostics/system/diagnostics_outlets.h": "#pragma once\n",
    "diagnostics/system/gamma.h": '#pragma once\n#include "diagnostics/system/diagnostics_outlets.h"\n',
    "diagnostics/system/gamma.cpp": '#include "diagnostics/system/gamma.h"\n#include "display/show.h"\n#include "platform/clock.h"\n',
}

BREACHES = [
    ("sim/board/src/uart.cpp", '#include "platform/driver.h"\n', "sim/ includes the firmware"),
    ("platform/driver.cpp", '#include "sim_kernel.h"\n', "firmware includes the simulated board"),
    ("xml/reader.cpp", '#include "sim/board/include/sim_bus.h"\n', "firmware includes the simulated board"),
    ("hw/uart.h", '#include "platform/driver.h"\n', "hw/ includes"),
    ("display/out.cpp", "unsigned r = reg_read16(0xF0200008);\n", "register address 0xF0200008"),
    ("tests/sim/uart_test.cpp", "auto base = 0xef600400u;\n", "register address 0xef600400"),
    # Upward: below the library it names, through a header or a source.
    ("display/show.h", '#include "diagnostics/system/gamma.h"\n', 'fw_display includes "diagnostics/system/gamma.h" of fw_diagnostics'),
    ("platform/clock.cpp", '#include "display/show.h"\n', 'fw_platform includes "display/show.h" of fw_display'),
    # Loops: two headers, or modules of two libraries (even when each include
    # alone would be allowed, as an outlets header's is).
    ("platform/driver.h", '#include "platform/clock.h"\n', "include loop among platform/clock.h, platform/driver.h"),
    ("diagnostics/system/diagnostics_outlets.h", '#include "display/show.h"\n',
     "include loop among diagnostics/system/diagnostics_outlets, display/show"),
    # A loop among the libraries' links.
    ("platform/CMakeLists.txt", "target_link_libraries(fw_platform PUBLIC fw_diagnostics)\n",
     "library loop among fw_diagnostics, fw_display, fw_platform"),
]


def run(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


def make(root, files):
    for rel, text in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        root = pathlib.Path(d) / "clean"
        make(root, CLEAN)
        r = run(root)
        if r.returncode != 0:
            print("clean tree refused:\n" + r.stdout)
            failures += 1
        for i, (rel, line, expect) in enumerate(BREACHES):
            root = pathlib.Path(d) / f"breach{i}"
            files = dict(CLEAN)
            files[rel] = files.get(rel, "") + line
            make(root, files)
            r = run(root)
            if r.returncode != 1 or expect not in r.stdout or rel not in r.stdout:
                print(f"breach not reported ({rel}: {line.strip()}):\n{r.stdout}")
                failures += 1
    r = run(CHECK.parent.parent)
    if r.returncode != 0:
        print("the repository's tree refused:\n" + r.stdout)
        failures += 1
    print(f"{2 + len(BREACHES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
