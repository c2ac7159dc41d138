#!/usr/bin/env python3
"""Prints why each test that ctest's summary (in CTEST_OUTPUT, what ctest
printed) lists as skipped did not run, from the test's own output in
BUILD_DIR's LastTest.log: GoogleTest's "Skipped" message, or a line
"SKIP: reason"."""
import re
import sys


def reasons(output):
    lines = output.splitlines()
    found = []
    for i, line in enumerate(lines):
        if line.startswith("SKIP: "):
            found.append(line[len("SKIP: "):])
        elif re.search(r": Skipped$", line):
            msg = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ]") or not follow.strip():
                    break
                msg.append(follow.strip())
            found.append(" ".join(msg) or "(no reason given)")
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: skipped.py BUILD_DIR CTEST_OUTPUT")
    try:
        with open(sys.argv[2], errors="replace") as f:
            summary = f.read()
        with open(sys.argv[1] + "/Testing/Temporary/LastTest.log", errors="replace") as f:
            log = f.read()
    except OSError:
        return
    names = re.findall(r"^\s+\d+ - (.*) \((?:Skipped|Not Run|Disabled)\)$", summary, re.M)
    outputs = {}
    for section in re.split(r"\n-{58}\n\n", log):
        name = re.search(r"^\d+/\d+ Test: (.*)$", section, re.M)
        out = re.search(r"\nOutput:\n-+\n(.*?)<end of output>", section, re.S)
        if name and out:
            outputs[name.group(1)] = out.group(1)
    if names:
        print("Why the tests that did not run were skipped:")
    for name in names:
        why = reasons(outputs.get(name, ""))
        print("  %s: %s" % (name, "; ".join(why) if why else "(no reason in its output)"))


main()
