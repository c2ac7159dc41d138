// Who may change what a boot run starts, and what the system makes of a
// file's first bytes: the portable rules on descriptions, no files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trust.h"

namespace {

// Checks two sets of rules that work on plain values: who could alter a file or the folders above
// it, and what a file's first bytes say about starting it. For the first, held turns an owner, a
// group and a Unix mode into a description, which file_fault, folder_fault and first_untrusted
// judge against the caller in it. For the second, elf builds a header and x86_64 describes a
// machine, and read_head compares the two. Changing the caller or the machine description
// therefore tests another user or platform without needing one.
constexpr unsigned kCaller = 1000, kCallerGroup = 1000, kOther = 65534;

// A file or folder owned by OWNER:GROUP with MODE's write and sticky bits,
// seen by the caller kCaller:kCallerGroup.
plat::FileOwnership held(unsigned owner, unsigned group, int mode, bool folder = false) {
  plat::FileOwnership w;
  w.owner = owner;
  w.group = group;
  // The masks are octal mode bits: 020 is group write, 002 is write for others and 01000 is
  // sticky. Mode 0775 thus gives group write only.
  w.group_writable = (mode & 020) != 0;
  w.others_writable = (mode & 002) != 0;
  w.sticky = (mode & 01000) != 0;
  w.folder = folder;
  w.caller = kCaller;
  w.caller_group = kCallerGroup;
  return w;
}

// The owner must be the caller or root. Group write is accepted only for the caller's own group:
// group 0 with 0775 is a fault for caller 1000, while with 0755 the same group does no harm
// because it cannot write.
TEST(TrustRule, AFileMayBeChangedOnlyByTheCallerAndRoot) {
  struct Case {
    const char* name;
    unsigned owner, group;
    int mode;
    trust_fault fault;
  } cases[] = {
      {"caller's own", kCaller, kCallerGroup, 0755, trust_fault::none},
      {"root's", 0, 0, 0755, trust_fault::none},
      {"another user's, read-only", kOther, kOther, 0555, trust_fault::other_owner},
      {"writable by all", kCaller, kCallerGroup, 0757, trust_fault::others_write},
      {"writable by the caller's group", kCaller, kCallerGroup, 0775, trust_fault::none},
      {"root's, writable by the caller's group", 0, kCallerGroup, 0775, trust_fault::none},
      {"writable by another group", kCaller, 0, 0775, trust_fault::group_write},
      {"another group that cannot write", kCaller, 0, 0755, trust_fault::none},
      // The owner is named first: the user fixes the worst first.
      {"another user's, writable by all", kOther, kOther, 0777, trust_fault::other_owner},
  };
  for (const Case& c : cases) EXPECT_EQ(file_fault(held(c.owner, c.group, c.mode)), c.fault) << c.name;
}

TEST(TrustRule, RootCallerTrustsOnlyRootsFiles) {
  plat::FileOwnership w = held(kOther, kOther, 0755);
  // The caller is replaced after held has filled in kCaller, and the steps below then change one
  // condition at a time. Once the owner is 0 the foreign group alone is no fault; it becomes one
  // with its write bit.
  w.caller = 0;
  w.caller_group = 0;
  EXPECT_EQ(file_fault(w), trust_fault::other_owner);
  w.owner = 0;
  EXPECT_EQ(file_fault(w), trust_fault::none);
  w.group = kOther;
  w.group_writable = true;
  EXPECT_EQ(file_fault(w), trust_fault::group_write);
}

// In a sticky folder a user may remove or rename only their own entries, unless they own the
// folder or are root. So the bit lifts the write faults, as 01775 against 0775 shows, but never
// the owner fault. Mode 0777 with group 0 breaks both write rules, and others_write is the one
// named.
TEST(TrustRule, AStickyFolderOthersWriteIsSafeOnlyWhenItsOwnerIsTheCallerOrRoot) {
  struct Case {
    const char* name;
    unsigned owner, group;
    int mode;
    trust_fault fault;
  } cases[] = {
      {"/tmp", 0, 0, 01777, trust_fault::none},
      {"the caller's 1777", kCaller, kCallerGroup, 01777, trust_fault::none},
      {"root's 0777", 0, 0, 0777, trust_fault::others_write},
      {"root's 0775 of another group", 0, kOther, 0775, trust_fault::group_write},
      {"root's 1775 of another group", 0, kOther, 01775, trust_fault::none},
      // Its owner may remove or rename anything in it, sticky or not.
      {"another user's 1777", kOther, kOther, 01777, trust_fault::other_owner},
      {"another user's 0755", kOther, kOther, 0755, trust_fault::other_owner},
      {"the caller's group's 0775", kCaller, kCallerGroup, 0775, trust_fault::none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(folder_fault(held(c.owner, c.group, c.mode, true)), c.fault) << c.name;
}

TEST(TrustRule, TheFirstFaultFromTheFileUpToTheRootIsNamed) {
  // The one number serves as both owner and group, so owner 0 also means group 0.
  const auto dir = [](const char* path, unsigned owner, int mode) {
    return held_path{path, held(owner, owner, mode, true)};
  };
  // The order matters: the folder nearest the file comes first and the root last, as folders_up
  // returns them, because the search stops at the first fault.
  const std::vector<held_path> safe = {dir("/opt/bin", 0, 0755), dir("/opt", 0, 0755),
                                       dir("/", 0, 0755)};
  EXPECT_EQ(first_untrusted(held(0, 0, 0755), safe).fault, trust_fault::none);

  // A writable folder halfway up.
  std::vector<held_path> up = safe;
  up[1] = dir("/opt", 0, 0777);
  trust_finding f = first_untrusted(held(0, 0, 0755), up);
  EXPECT_EQ(f.fault, trust_fault::others_write);
  // The position is an index into the folder list, here 1 for /opt; -1 stands for the file itself.
  EXPECT_EQ(f.at, 1);

  // The file's own fault comes before any folder's.
  f = first_untrusted(held(kOther, kOther, 0755), up);
  EXPECT_EQ(f.fault, trust_fault::other_owner);
  EXPECT_EQ(f.at, -1);

  // Another user's file in /tmp: the sticky bit does not save it.
  const std::vector<held_path> tmp = {dir("/tmp", 0, 01777), dir("/", 0, 0755)};
  // The folder /tmp passes on its own, being root's and sticky, so the fault can only come from
  // the file.
  EXPECT_EQ(first_untrusted(held(kOther, kOther, 0755), tmp).fault, trust_fault::other_owner);
  EXPECT_EQ(first_untrusted(held(kCaller, kCallerGroup, 0755), tmp).fault, trust_fault::none);
}

TEST(TrustRule, FoldersFromTheFileUpToTheRoot) {
  using V = std::vector<std::string>;
  // The path is handled as text alone: the last name is cut off, then the next, until the root is
  // left.
  EXPECT_EQ(folders_up("/a/b/c"), (V{"/a/b", "/a", "/"}));
  EXPECT_EQ(folders_up("/c"), (V{"/"}));
  EXPECT_EQ(folders_up("/"), V{});
  // The run of slashes before a cut name goes with it, while the leading pair stays in "//a"; the
  // root is still given as a single slash.
  EXPECT_EQ(folders_up("//a//b"), (V{"//a", "/"}));
  // A slash at the end does not count as an empty last name, so "b" is what gets cut.
  EXPECT_EQ(folders_up("/a/b/"), (V{"/a", "/"}));
  // A relative path has no way up to the root, so the list stays empty.
  EXPECT_EQ(folders_up("a/b"), V{});
  EXPECT_EQ(folders_up(""), V{});
}

// ---- First bytes ---------------------------------------------------------------

plat::ExecFormats x86_64() {
  plat::ExecFormats f;
  f.scripts = f.elf = true;
  // ELF's codes for 64-bit, little-endian and x86-64.
  f.elf_class = 2;
  f.elf_data = 1;
  f.elf_machine = 62;
  return f;
}

// The first 20 bytes of an ELF header: class, byte order, type, machine.
std::string elf(int cls, int data, unsigned type, unsigned machine) {
  // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
  std::string h("\x7f" "ELF", 4);
  h += static_cast<char>(cls);
  h += static_cast<char>(data);
  h += '\x01';
  // Fills the identification part to 4 + 3 + 9 = 16 bytes, where the type field starts.
  h.append(9, '\0');
  // Writes in the byte order the header declares: machine 183 becomes b7 00 for data 1 and 00 b7
  // for data 2.
  const auto put16 = [&](unsigned v) {
    if (data == 2) {
      h += static_cast<char>(v >> 8);
      h += static_cast<char>(v & 0xff);
    } else {
      h += static_cast<char>(v & 0xff);
      h += static_cast<char>(v >> 8);
    }
  };
  put16(type);
  put16(machine);
  return h + std::string(44, '\0');
}

// An ELF file counts as a program only if class, byte order and machine match and the type is 2 or
// 3. Four magic bytes are enough to call it ELF, so a header cut after six bytes is foreign_elf,
// while three bytes are just other. A script's interpreter starts after any blanks behind "#!" and
// ends at the next blank or line feed.
TEST(FileHead, WhatTheKernelMakesOfTheFirstBytes) {
  struct Case {
    const char* name;
    std::string head;
    head_kind kind;
    std::string interpreter;
  } cases[] = {
      {"empty", "", head_kind::empty, ""},
      {"plain text", "echo hello\n", head_kind::other, ""},
      {"script", "#!/bin/sh\necho\n", head_kind::script, "/bin/sh"},
      {"script with an argument", "#! /usr/bin/env  python3\n", head_kind::script,
       "/usr/bin/env"},
      {"tab before the interpreter", "#!\t/bin/sh -e\n", head_kind::script, "/bin/sh"},
      // CR LF line ends: the CR is part of the interpreter's name.
      {"CR LF", "#!/bin/sh\r\necho\r\n", head_kind::script, "/bin/sh\r"},
      {"no interpreter", "#!\n", head_kind::script, ""},
      {"only #!", "#!", head_kind::script, ""},
      {"relative", "#!sh\n", head_kind::script, "sh"},
      {"one #", "#/bin/sh\n", head_kind::other, ""},
      {"this machine's program", elf(2, 1, 2, 62), head_kind::program, ""},
      {"this machine's shared object or PIE", elf(2, 1, 3, 62), head_kind::program, ""},
      {"an object file", elf(2, 1, 1, 62), head_kind::foreign_elf, ""},
      {"another machine (AArch64)", elf(2, 1, 2, 183), head_kind::foreign_elf, ""},
      {"32-bit x86", elf(1, 1, 2, 3), head_kind::foreign_elf, ""},
      {"big-endian", elf(2, 2, 2, 62), head_kind::foreign_elf, ""},
      {"a cut ELF header", std::string("\x7f" "ELF\x02\x01", 6), head_kind::foreign_elf, ""},
      {"the magic alone, cut", std::string("\x7f" "EL", 3), head_kind::other, ""},
  };
  for (const Case& c : cases) {
    const file_head h = read_head(c.head, x86_64());
    EXPECT_EQ(h.kind, c.kind) << c.name;
    EXPECT_EQ(h.interpreter, c.interpreter) << c.name;
  }
}

TEST(FileHead, TheInterpreterIsReadFromTheKernelsFirstBytesOnly) {
  const std::string long_name = "#!/" + std::string(300, 'x') + "\n";
  const file_head h = read_head(long_name, x86_64());
  EXPECT_EQ(h.kind, head_kind::script);
  // The two bytes of "#!" count towards the limit. The full name has 301 characters, so the cut
  // shows only while kHeadBytes is at most 302.
  EXPECT_EQ(h.interpreter.size(), kHeadBytes - 2);
}

TEST(FileHead, BigEndianMachinesReadTheirOwnByteOrder) {
  plat::ExecFormats s390 = x86_64();
  s390.elf_data = 2;
  s390.elf_machine = 22;
  EXPECT_EQ(read_head(elf(2, 2, 2, 22), s390).kind, head_kind::program);
  // Only the byte order differs from the line above, and that alone makes the file foreign.
  EXPECT_EQ(read_head(elf(2, 1, 2, 22), s390).kind, head_kind::foreign_elf);
}

TEST(FileHead, WithoutKnownBinariesNothingIsCalledUnstartable) {
  // By default neither scripts nor ELF files are known, so nothing can be ruled in or out.
  const plat::ExecFormats none;
  EXPECT_EQ(read_head("#!/bin/sh\n", none).kind, head_kind::unknown);
  EXPECT_EQ(read_head(elf(2, 1, 2, 62), none).kind, head_kind::unknown);
  plat::ExecFormats scripts_only;
  scripts_only.scripts = true;
  EXPECT_EQ(read_head("#!/bin/sh\n", scripts_only).kind, head_kind::script);
  EXPECT_EQ(read_head(elf(2, 1, 2, 62), scripts_only).kind, head_kind::unknown);
  // With x86_64() the same kind of text is other; here it stays unknown, because the system may
  // start binaries that are not described.
  EXPECT_EQ(read_head("plain text\n", scripts_only).kind, head_kind::unknown);
}

}  // namespace
