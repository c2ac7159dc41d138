#!/usr/bin/env python3
"""Makes sure the boot tests' kernel is at hand: the vmlinuz and pcspkr.ko
of the kernel package linux-image-amd64 depends on now, and the modules of
the power-cut test, taken from the
package fetched with apt-get download (never installed) into the cache
shared by every build tree ($KESTAL_QEMU_CACHE, else
${XDG_CACHE_HOME:-~/.cache}/kestal-qemu)."""

import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402

try:
    vmlinuz, pcspkr = guest.kernel_files()
    modules = guest.powercut_modules()
except guest.Skip as e:
    guest.finish_skip(str(e))
guest.log("kernel: " + vmlinuz)
guest.log("PC speaker module: " + pcspkr)
guest.log("power-cut test's modules: " + " ".join(os.path.basename(m) for m in modules))
