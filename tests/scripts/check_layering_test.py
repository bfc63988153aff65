#!/usr/bin/env python3
"""The layering check finds each kind of breach in a small tree and passes
a clean one."""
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
}

BREACHES = [
    ("sim/board/src/uart.cpp", '#include "platform/driver.h"\n', "sim/ includes the firmware"),
    ("platform/driver.cpp", '#include "sim_kernel.h"\n', "firmware includes the simulated board"),
    ("xml/reader.cpp", '#include "sim/board/include/sim_bus.h"\n', "firmware includes the simulated board"),
    ("hw/uart.h", '#include "platform/driver.h"\n', "hw/ includes"),
    ("display/out.cpp", "unsigned r = reg_read16(0xF0200008);\n", "register address 0xF0200008"),
    ("tests/sim/uart_test.cpp", "auto base = 0xef600400u;\n", "register address 0xef600400"),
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
    print(f"{1 + len(BREACHES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
