#!/usr/bin/env python3
"""What one ctest run came to, for tests/run's one line per step.

    ctest_report.py BUILD_DIR CTEST_OUTPUT COUNTS_FILE SKIPPED_FILE

From ctest's summary (CTEST_OUTPUT, what ctest printed) and each test's own
output (BUILD_DIR's Testing/Temporary/LastTest.log):
- writes "PASSED FAILED SKIPPED" to COUNTS_FILE;
- appends a line "  [BUILD_DIR] NAME: REASON" to SKIPPED_FILE for each test
  that was skipped, with the reason from its output (GoogleTest's "Skipped"
  message, or a line "SKIP: reason"), as ctest's summary says only "Skipped";
- prints each failed test's name with the last lines of its output (for a
  GoogleTest test, the lines before its "[  FAILED  ]" line, not the closing
  summary)."""
import re
import sys

TAIL = 12


def skip_reasons(output):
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


def last_lines(output):
    lines = output.rstrip("\n").splitlines()
    for i, line in enumerate(lines):
        if re.match(r"\[  FAILED  \] .* \(\d+ ms\)$", line):
            lines = lines[:i]
            break
    while lines and not lines[-1].strip():
        lines.pop()
    return lines[-TAIL:]


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: ctest_report.py BUILD_DIR CTEST_OUTPUT COUNTS_FILE SKIPPED_FILE")
    build, summary_file, counts_file, skipped_file = sys.argv[1:]
    summary = read(summary_file)
    log = read(build + "/Testing/Temporary/LastTest.log")

    outputs = {}
    for section in re.split(r"\n-{58}\n\n", log):
        name = re.search(r"^\d+/\d+ Test: (.*)$", section, re.M)
        out = re.search(r"\nOutput:\n-+\n(.*?)<end of output>", section, re.S)
        if name and out:
            outputs[name.group(1)] = out.group(1)

    total = failed_count = 0
    m = re.search(r"\d+% tests passed, (\d+) tests? failed out of (\d+)", summary)
    if m:
        failed_count, total = int(m.group(1)), int(m.group(2))
    skipped = re.findall(r"^\s+\d+ - (.*) \(Skipped\)$", summary, re.M)
    failed = []
    block = re.search(r"^The following tests FAILED:\n((?:\s+\d+ - .*\n?)*)", summary, re.M)
    if block:
        failed = re.findall(r"^\s+\d+ - (.*) \([^()]*\)$", block.group(1), re.M)
    with open(counts_file, "w") as f:
        f.write("%d %d %d\n" % (total - failed_count - len(skipped), failed_count, len(skipped)))

    with open(skipped_file, "a") as f:
        for name in skipped:
            why = skip_reasons(outputs.get(name, ""))
            f.write("  [%s] %s: %s\n" % (build, name,
                                         "; ".join(why) if why else "(no reason in its output)"))

    for name in failed:
        print("  " + name)
        for line in last_lines(outputs.get(name, "")) or ["(no output)"]:
            print("    | " + line)


main()
