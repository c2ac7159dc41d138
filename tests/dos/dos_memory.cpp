// KESTAL.EXE's memory under DOSBox: running out of it (a line longer than
// the heap holds) is error 009 where it ran out, with the questions' status
// 2, and a program the boot run starts gets all conventional memory but
// what KESTAL.EXE keeps.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "dosbox.h"
#include "fixtures.h"
#include "screen.h"

namespace {

// A .COM that gives back its own memory but 512 bytes, asks DOS for the
// largest free block (int 21h AH=48h BX=FFFFh) and writes its size in
// paragraphs on standard output, four hexadecimal digits.
const std::string kMemFree(
    "\xb4\x4a\xbb\x20\x00\xcd\x21\xb4\x48\xbb\xff\xff\xcd\x21\x89\xda\xb9\x04\x00\xc1\xc2\x04"
    "\x88\xd0\x24\x0f\x04\x30\x3c\x39\x76\x02\x04\x07\x52\x88\xc2\xb4\x02\xcd\x21\x5a\xe2\xe7"
    "\xb8\x00\x4c\xcd\x21",
    49);

long free_bytes(const std::string& out) {
  if (out.size() < 4) return -1;
  return std::stol(out.substr(out.size() - 4), nullptr, 16) * 16;
}

TEST(DosMemory, ALineLongerThanTheHeapIsErrorNine) {
  KD_REQUIRE_DOS();
  const std::string huge =
      "; a schedule\r\n19920101 7 CHKDSK.COM " + std::string(40000, 'x') + "\r\n19920101 7 REC.COM\r\n";
  struct Row {
    const char* command;
    int status;
  } rows[] = {{"KESTAL -l", 0}, {"KESTAL -b", 0}, {"KESTAL -due", 2}, {"KESTAL -check", 2}};
  kd::Dos dos;
  std::vector<kd::Case*> cases;
  for (const Row& r : rows) {
    kd::Case& c = dos.add(r.command);
    c.files["KESTAL.FIL"] = huge;
    c.files["CHKDSK.COM"] = kd::rec_com();
    c.redirect_stdout = true;
    c.keys = kd::keys("yyyy");
    c.today = "19920120";
    cases.push_back(&c);
  }
  dos.run();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const kd::Case& c = *cases[i];
    SCOPED_TRACE(rows[i].command);
    ASSERT_TRUE(c.ran);
    EXPECT_EQ(c.exit_code, rows[i].status);
    const int at = kd::row_of(c.screen, kt::message("009"));
    ASSERT_GE(at, 0) << c.screen.all();
    // The report is in normal text, and the run went no further.
    EXPECT_FALSE(c.screen.intense(at, 0));
    EXPECT_EQ(kd::row_of(c.screen, "Kestal Processing Complete"), -1) << c.screen.all();
    EXPECT_EQ(c.file("KESTAL.FIL"), huge);
    EXPECT_TRUE(c.runs().empty());
  }
}

TEST(DosMemory, AStartedProgramGetsAllButWhatKestalKeeps) {
  KD_REQUIRE_DOS();
  kd::Dos dos;
  dos.root_files["MEMFREE.COM"] = kMemFree;
  kd::Case& alone = dos.add("C:\\MEMFREE.COM");
  alone.redirect_stdout = true;
  kd::Case& started = dos.add("KESTAL -b -nop");
  started.files["KESTAL.FIL"] = "19920101 7 C:\\MEMFREE.COM\r\n";
  started.redirect_stdout = true;
  started.today = "19920120";
  kd::Case& batch = dos.add("KESTAL -b -nop");
  batch.files["KESTAL.FIL"] = "19920101 7 FREE.BAT\r\n";
  batch.files["FREE.BAT"] = "@C:\\MEMFREE.COM\r\n";
  batch.redirect_stdout = true;
  batch.today = "19920120";
  dos.run();
  const long total = free_bytes(alone.out);
  const long direct = free_bytes(started.out);
  const long through_batch = free_bytes(batch.out);
  ASSERT_GT(total, 500000) << alone.out;
  // KESTAL.EXE keeps its code, its 64 KiB data segment and its PSP: about
  // 122 KiB (docs/DOS.md), never the rest.
  EXPECT_GT(direct, 0) << started.out << started.screen.all();
  EXPECT_LE(total - direct, 132 * 1024) << started.out;
  EXPECT_GT(through_batch, 0) << batch.out << batch.screen.all();
  EXPECT_LE(total - through_batch, 136 * 1024) << batch.out;
  std::cout << "free: " << total << " bytes alone, " << direct << " under KESTAL.EXE, "
            << through_batch << " through a batch file\n";
}

}  // namespace
