// Linked into a test-only build of kestal with -Wl,--wrap=fdatasync: the
// program's fdatasync then does nothing, so a date reaches the disk only
// whenever the kernel writes it back. The power-cut test boots this build
// too, and must find the dates it leaves undurable.
extern "C" int __wrap_fdatasync(int) { return 0; }
