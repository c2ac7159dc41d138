#!/usr/bin/env python3
"""Makes KESTAL.ZIP, the DOS package in the FreeDOS layout:

  APPINFO\\KESTAL.LSM    the package's description
  BIN\\KESTAL.EXE
  DOC\\KESTAL\\KESTAL.TXT the manual page as plain text
  DOC\\KESTAL\\DOS.TXT    the notes on the DOS program
  DOC\\KESTAL\\LICENSE.TXT
  DOC\\KESTAL\\KESTAL.FIL a starter schedule

Text files end their lines in CR LF; every name is 8.3; deflate; the same
bytes at every build (fixed times).

  package.py VERSION SOURCE_DIR EXE MANDOC OUT
"""
import os
import re
import subprocess
import sys
import zipfile

STAMP = (2026, 1, 1, 0, 0, 0)


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("ascii", "replace")


def manual_text(mandoc, page):
    out = subprocess.run([mandoc, "-T", "ascii", "-O", "width=78", page], check=True,
                         capture_output=True, text=True).stdout
    # The terminal's bold and underline (a character, a backspace, again).
    return re.sub(r".\x08", "", out)


def lsm(version):
    rows = [
        ("Title", "Kestal"),
        ("Version", version),
        ("Entered-date", "%04d-%02d-%02d" % STAMP[:3]),
        ("Description", "Boot-up program scheduler: KESTAL.FIL's commands, every so many days"),
        ("Keywords", "scheduler, autoexec, boot, batch"),
        ("Author", "the Kestal developers"),
        ("Maintained-by", "the Kestal developers <kestal@example.org>"),
        ("Platforms", "DOS 3.3 or later on a 386 or later"),
        ("Copying-policy", "MIT"),
    ]
    return "Begin3\n" + "".join("%-15s %s\n" % (k + ":", v) for k, v in rows) + "End\n"


def main():
    version, src, exe, mandoc, out = sys.argv[1:6]
    files = [
        ("APPINFO/KESTAL.LSM", crlf(lsm(version))),
        ("BIN/KESTAL.EXE", open(exe, "rb").read()),
        ("DOC/KESTAL/KESTAL.TXT", crlf(manual_text(mandoc, src + "/docs/kestal.1"))),
        ("DOC/KESTAL/DOS.TXT", crlf(open(src + "/docs/DOS.md").read())),
        ("DOC/KESTAL/LICENSE.TXT", crlf(open(src + "/LICENSE").read())),
        ("DOC/KESTAL/KESTAL.FIL", crlf(open(src + "/cmake/dos/KESTAL.FIL").read())),
    ]
    for name, _ in files:
        for part in name.split("/"):
            base, _, ext = part.partition(".")
            if not (1 <= len(base) <= 8 and len(ext) <= 3 and part.upper() == part):
                sys.exit("KESTAL.ZIP: %s is no 8.3 name" % name)
    with zipfile.ZipFile(out + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS
            z.writestr(info, data)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
