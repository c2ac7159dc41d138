"""The test machine: Debian's kernel, a busybox initramfs holding the
statically linked kestal and the boot script `init`, and qemu running it
with a hard time limit. Also the readers of what the machine shows: its
serial output rendered as a terminal would, the hex dumps its boot script
prints, and the text and intensity of its virtual console.

Only the Python standard library is used."""

import ctypes
import fcntl
import glob
import lzma
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# The banner's first line, with the version the program was built with
# (in the test's environment, set by CMake; "?" matches no banner).
BANNER = "Kestal v" + os.environ.get("KESTAL_VERSION", "?") + " - Boot-Up Program Scheduler."

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77  # the exit status ctest is told means "skipped"

# The guest's clock: the RTC starts at noon of this day, the day after a
# leap day.
GUEST_DATE = "20240301"
GUEST_RTC = "2024-03-01T12:00:00"


class Skip(Exception):
    """What the test needs cannot be had here."""


class Failure(Exception):
    """The machine did not do what the test waited for."""


def log(msg):
    print(msg, flush=True)


def finish_skip(reason):
    """Skips the test, or fails it where KESTAL_REQUIRE_QEMU=1 says it must run."""
    if os.environ.get("KESTAL_REQUIRE_QEMU") == "1":
        log("FAIL: the boot test cannot run, and KESTAL_REQUIRE_QEMU=1 requires it: " + reason)
        sys.exit(1)
    log("SKIP: " + reason)
    sys.exit(SKIP)


# ---- The kernel -------------------------------------------------------------

def cache_dir():
    """Where the kernel taken from Debian's package is kept for every build
    tree: $KESTAL_QEMU_CACHE, else $XDG_CACHE_HOME/kestal-qemu, else
    ~/.cache/kestal-qemu."""
    d = os.environ.get("KESTAL_QEMU_CACHE")
    if not d:
        base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
        d = os.path.join(base, "kestal-qemu")
    return d


def kernel_package():
    """The versioned kernel package linux-image-amd64 depends on now, or None."""
    try:
        r = subprocess.run(["apt-cache", "depends", "linux-image-amd64"],
                           capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if r.returncode != 0:
        return None
    for line in r.stdout.splitlines():
        m = re.match(r"\s*\|?Depends:\s*(linux-image-[0-9][^\s<>]*-amd64)\s*$", line)
        if m:
            return m.group(1)
    return None


def _cached(d):
    return os.path.isfile(os.path.join(d, "vmlinuz")) and os.path.isfile(os.path.join(d, "pcspkr.ko"))


def kernel_files():
    """(vmlinuz, pcspkr.ko) of Debian's current kernel, fetched once with
    apt-get download into the cache (never installed)."""
    root = cache_dir()
    name = kernel_package()
    if name is None:
        # Offline or no package lists: a kernel fetched before still serves.
        old = sorted(d for d in glob.glob(os.path.join(root, "linux-image-*")) if _cached(d))
        if not old:
            raise Skip("no kernel package: `apt-cache depends linux-image-amd64` names none "
                       "(is apt-get update done?) and none is cached in " + root)
        log("apt-cache names no kernel package; using the cached " + os.path.basename(old[-1]))
        d = old[-1]
        return os.path.join(d, "vmlinuz"), os.path.join(d, "pcspkr.ko")

    d = os.path.join(root, name)
    if not _cached(d):
        os.makedirs(root, exist_ok=True)
        with open(os.path.join(root, ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not _cached(d):
                _fetch(name, root, d)
    return os.path.join(d, "vmlinuz"), os.path.join(d, "pcspkr.ko")


def _fetch(name, root, dest):
    log("fetching " + name + " into " + root)
    start = time.monotonic()
    work = tempfile.mkdtemp(prefix=".fetch-", dir=root)
    try:
        os.chmod(work, 0o755)
        if os.geteuid() == 0:
            # apt downloads as its own user where it can write.
            try:
                import pwd
                os.chown(work, pwd.getpwnam("_apt").pw_uid, -1)
            except (KeyError, OSError):
                pass
        try:
            r = subprocess.run(["apt-get", "download", name], cwd=work,
                               capture_output=True, text=True, timeout=600)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise Skip("apt-get download %s: %s" % (name, e))
        debs = glob.glob(os.path.join(work, "*.deb"))
        if r.returncode != 0 or len(debs) != 1:
            raise Skip("apt-get download %s failed (is apt-get update done?): %s"
                       % (name, (r.stderr or r.stdout).strip()[-500:]))
        out = os.path.join(work, "x")
        os.mkdir(out)
        deb = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", debs[0]], stdout=subprocess.PIPE)
        tar = subprocess.run(["tar", "-x", "-C", out, "--wildcards",
                              "./boot/vmlinuz-*", "./lib/modules/*/pcspkr.ko*"],
                             stdin=deb.stdout, capture_output=True, text=True)
        deb.stdout.close()
        if deb.wait() != 0 or tar.returncode != 0:
            raise Skip("cannot unpack %s: %s" % (debs[0], tar.stderr.strip()[-500:]))
        vmlinuz = glob.glob(os.path.join(out, "boot", "vmlinuz-*"))
        modules = glob.glob(os.path.join(out, "lib", "modules", "*", "**", "pcspkr.ko*"),
                            recursive=True)
        if len(vmlinuz) != 1 or len(modules) != 1:
            raise Skip("%s holds no single vmlinuz and pcspkr.ko" % name)
        staged = os.path.join(work, "kernel")
        os.mkdir(staged)
        shutil.move(vmlinuz[0], os.path.join(staged, "vmlinuz"))
        module = modules[0]
        if module.endswith(".ko.xz"):
            with lzma.open(module) as src, open(os.path.join(staged, "pcspkr.ko"), "wb") as dst:
                shutil.copyfileobj(src, dst)
        elif module.endswith(".ko"):
            shutil.move(module, os.path.join(staged, "pcspkr.ko"))
        else:
            raise Skip("pcspkr module in an unknown compression: " + os.path.basename(module))
        os.rename(staged, dest)
        # Kernels of earlier package names are not needed any more.
        for old in glob.glob(os.path.join(root, "linux-image-*")):
            if old != dest:
                shutil.rmtree(old, ignore_errors=True)
        log("fetched %s in %.1f s" % (name, time.monotonic() - start))
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---- The initramfs and qemu ----------------------------------------------------

def is_static(path):
    """Whether PATH is a 64-bit ELF program with no program interpreter (a
    fully static link): the initramfs has no shared libraries."""
    try:
        with open(path, "rb") as f:
            data = f.read(1 << 16)
    except OSError:
        return False
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return False
    phoff = int.from_bytes(data[32:40], "little")
    phentsize = int.from_bytes(data[54:56], "little")
    phnum = int.from_bytes(data[56:58], "little")
    for i in range(phnum):
        at = phoff + i * phentsize
        if int.from_bytes(data[at:at + 4], "little") == 3:  # PT_INTERP
            return False
    return True


def check_kestal(path):
    if not is_static(path):
        raise Failure(path + " is not a statically linked program; build it in a tree "
                      "configured with -DKESTAL_STATIC=ON")


def find_tools():
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        raise Skip("qemu-system-x86_64 not found (Debian package qemu-system-x86)")
    busybox = "/bin/busybox"
    if not is_static(busybox):
        raise Skip("no static /bin/busybox (Debian package busybox-static)")
    if not shutil.which("cpio"):
        raise Skip("cpio not found (Debian package cpio)")
    return qemu, busybox


def make_initramfs(work, kestal, busybox, module=None):
    """Packs busybox, kestal, the boot script and MODULE with cpio -o -H newc
    and gzip; returns the archive's path."""
    root = os.path.join(work, "root")
    os.makedirs(os.path.join(root, "bin"))
    shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
    shutil.copy(kestal, os.path.join(root, "bin", "kestal"))
    shutil.copy(os.path.join(HERE, "init"), os.path.join(root, "init"))
    for p in ("bin/busybox", "bin/kestal", "init"):
        os.chmod(os.path.join(root, p), 0o755)
    if module:
        os.makedirs(os.path.join(root, "lib", "modules"))
        shutil.copy(module, os.path.join(root, "lib", "modules", "pcspkr.ko"))
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    archive = os.path.join(work, "initrd.gz")
    with open(archive, "wb") as out:
        cpio = subprocess.Popen(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], cwd=root,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        gz = subprocess.Popen(["gzip", "-1"], stdin=cpio.stdout, stdout=out)
        cpio.stdout.close()
        cpio.communicate(names)
        if cpio.wait() != 0 or gz.wait() != 0:
            raise Failure("packing the initramfs failed")
    return archive


def qemu_argv(qemu, vmlinuz, initrd, mode, extra):
    return [qemu, "-nodefaults", "-no-user-config", "-m", "256", "-no-reboot",
            "-display", "none", "-rtc", "base=" + GUEST_RTC,
            "-kernel", vmlinuz, "-initrd", initrd,
            "-append", "console=ttyS0,115200 quiet loglevel=1 panic=-1 kq=" + mode,
            "-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con"] + extra


def _die_with_parent():
    """In qemu's child before it starts: killed when the test itself ends, even
    by a signal (a ctest timeout), so that no qemu is left running."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Machine:
    """One qemu run. Its serial output is collected as it comes; after LIMIT
    seconds qemu is killed by its pid, whatever it is doing."""

    def __init__(self, argv, limit):
        self.limit = limit
        self.out = bytearray()
        self.cond = threading.Condition()
        self.killed = False
        self.eof = False
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True,
                                     preexec_fn=_die_with_parent)
        self.err = b""
        self.readers = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=self._read_err, daemon=True)]
        for t in self.readers:
            t.start()
        self.timer = threading.Timer(limit, self._kill)
        self.timer.daemon = True
        self.timer.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            with self.cond:
                if not chunk:
                    self.eof = True
                    self.cond.notify_all()
                    return
                self.out += chunk
                self.cond.notify_all()

    def _read_err(self):
        self.err = self.proc.stderr.read()

    def _kill(self):
        if self.proc.poll() is None:
            self.killed = True
            try:
                os.kill(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        with self.cond:
            self.cond.notify_all()

    def kill(self):
        """Ends qemu now (if it still runs) and collects the last of its output."""
        self.timer.cancel()
        self._kill()
        self.proc.wait()
        for t in self.readers:
            t.join(5)

    def elapsed(self):
        return time.monotonic() - self.started

    def wait_for(self, needle, start=0, what=None):
        """Waits until the serial output holds NEEDLE at or after START;
        returns the offset just past it."""
        with self.cond:
            while True:
                i = self.out.find(needle, start)
                if i >= 0:
                    return i + len(needle)
                if self.killed:
                    raise Failure("qemu killed after its time limit of %d s while waiting for %s"
                                  % (self.limit, what or repr(needle)))
                if self.eof:
                    raise Failure("qemu ended (status %s) while waiting for %s"
                                  % (self.proc.wait(), what or repr(needle)))
                self.cond.wait(0.2)

    def send(self, data):
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
        except OSError as e:
            raise Failure("cannot type %r on qemu's standard input: %s" % (data, e))

    def finish(self):
        """Waits for qemu to power off within the time limit."""
        try:
            self.proc.wait(timeout=max(0.1, self.limit - self.elapsed()))
        except subprocess.TimeoutExpired:
            self._kill()
            self.proc.wait()
        self.timer.cancel()
        for t in self.readers:
            t.join(5)
        if self.killed:
            raise Failure("qemu killed after its time limit of %d s" % self.limit)
        return self.elapsed()

    def text(self):
        with self.cond:
            return bytes(self.out)


def show_log(machine):
    """The serial log with control characters made visible, and qemu's own
    messages."""
    log("---- serial log ----")
    data = machine.text()
    for line in data.split(b"\n"):
        line = line.rstrip(b"\r")
        shown = "".join(ch if 32 <= ord(ch) < 127 else "\\x%02x" % ord(ch)
                        for ch in line.decode("latin-1"))
        log(shown)
    log("---- end of serial log ----")
    if machine.err.strip():
        log("---- qemu's messages ----")
        log(machine.err.decode("utf-8", "replace").rstrip())


# ---- Reading what the machine showed ---------------------------------------

def between(data, begin, end):
    """The bytes between the marker BEGIN, a line of its own, and the marker
    END, which ends a line (output without a line end of its own may come
    before it)."""
    m = re.search(re.escape(begin) + rb"\r?\n", data)
    if not m:
        raise Failure("no line %r in the serial log" % begin)
    n = re.search(re.escape(end) + rb"\r?\n", data[m.end():])
    if not n:
        raise Failure("no line %r in the serial log" % end)
    return data[m.end():m.end() + n.start()]


def hex_dump(data, name):
    """The bytes of the boot script's print_hex NAME."""
    body = between(data, b"KQ-HEX-BEGIN " + name.encode(), b"KQ-HEX-END " + name.encode())
    return bytes(int(h, 16) for h in body.split())


def render(data):
    """DATA as a terminal with no right margin shows it: a list of rows, each
    a list of (character, highlighted) cells; also the rows where a bell
    sounded and any escape sequence other than highlight on and off."""
    rows = [[]]
    row = col = 0
    high = False
    bells = []
    odd = []
    i = 0
    text = data.decode("utf-8", "replace")
    while i < len(text):
        ch = text[i]
        i += 1
        if ch == "\x1b":
            m = re.match(r"\[([0-9;]*)([@-~])", text[i:])
            if not m:
                odd.append(repr(text[i - 1:i + 4]))
                continue
            i += m.end()
            if m.group(2) == "m" and m.group(1) in ("1", "22", "0", ""):
                high = m.group(1) == "1"
            else:
                odd.append("ESC[" + m.group(1) + m.group(2))
        elif ch == "\r":
            col = 0
        elif ch == "\n":
            row += 1
            while len(rows) <= row:
                rows.append([])
        elif ch == "\b":
            col = max(0, col - 1)
        elif ch == "\a":
            bells.append(row)
        elif ch < " ":
            odd.append(repr(ch))
        else:
            line = rows[row]
            while len(line) <= col:
                line.append((" ", False))
            line[col] = (ch, high)
            col += 1
    return rows, bells, odd


def marked(cells):
    """One row as text with its highlighted runs in braces, for example
    "Program {HELLO.EXE one two     }"; blanks that are not highlighted are
    dropped from the end."""
    while cells and cells[-1] == (" ", False):
        cells = cells[:-1]
    s = ""
    high = False
    for ch, h in cells:
        if h != high:
            s += "{" if h else "}"
            high = h
        s += ch
    return s + ("}" if high else "")


def vcsa_screen(dump):
    """The console's rows (marked as above) from the bytes of /dev/vcsa1:
    rows, columns, cursor column and row, then a character and an attribute
    for each cell. Highlighted is the intensity bit of the attribute."""
    rows, cols, x, y = dump[0], dump[1], dump[2], dump[3]
    cells = dump[4:]
    if len(cells) != 2 * rows * cols:
        raise Failure("vcsa1 holds %d bytes for %dx%d cells" % (len(cells), cols, rows))
    screen = []
    for r in range(rows):
        line = []
        for c in range(cols):
            ch, attr = cells[2 * (r * cols + c)], cells[2 * (r * cols + c) + 1]
            line.append((chr(ch) if 32 <= ch < 127 else "?", bool(attr & 0x08)))
        screen.append(marked(line))
    return screen, (y, x)


class Checks:
    """Collects every mismatch, so that one run reports them all."""

    def __init__(self):
        self.failed = []

    def equal(self, what, got, want):
        if got != want:
            self.failed.append("%s:\n    got:  %r\n    want: %r" % (what, got, want))

    def true(self, what, cond):
        if not cond:
            self.failed.append(what)

    def rows(self, what, got, want):
        """Row by row, so that a report shows where the screens part."""
        for i in range(max(len(got), len(want))):
            g = got[i] if i < len(got) else "<no row>"
            w = want[i] if i < len(want) else "<no row>"
            self.equal("%s, row %d" % (what, i), g, w)


def connect_unix(path, machine, what):
    """A connection to the unix socket qemu serves at PATH."""
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except (FileNotFoundError, ConnectionRefusedError):
            s.close()
            if machine.proc.poll() is not None or machine.killed:
                raise Failure("qemu ended before its %s socket could be opened" % what)
            time.sleep(0.05)


def read_until(sock, needle, machine, what):
    """Reads SOCK until its data ends in NEEDLE, within the machine's time limit."""
    data = b""
    while not data.endswith(needle):
        left = machine.limit - machine.elapsed()
        if left <= 0 or machine.killed:
            machine.kill()
            raise Failure("qemu killed after its time limit of %d s while waiting for %s"
                          % (machine.limit, what))
        sock.settimeout(min(left, 1.0))
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            raise Failure("qemu closed its socket while waiting for " + what)
        data += chunk
    return data


class Run:
    """One test's run: its scratch directory and the machine it starts."""

    def __init__(self, work):
        self.work = work
        self.machine = None


def run_test(body):
    """Runs BODY(run), which starts run.machine and returns the failed checks:
    exit 0 when none failed, 1 when some did (with the serial log), SKIP when
    the test cannot run here."""
    run = Run(tempfile.mkdtemp(prefix="kestal-qemu-"))
    try:
        try:
            failed = body(run)
        except Skip as e:
            finish_skip(str(e))
        except Failure as e:
            failed = [str(e)]
        finally:
            if run.machine:
                run.machine.kill()
        for f in failed:
            log("FAIL: " + f)
        if failed:
            if run.machine:
                show_log(run.machine)
            sys.exit(1)
        log("PASS")
        sys.exit(0)
    finally:
        shutil.rmtree(run.work, ignore_errors=True)
