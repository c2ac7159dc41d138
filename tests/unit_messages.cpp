// Every text the program promises, pinned letter for letter: the message
// table and the banner. The other tests take their texts from the program,
// so that a wrong entry here is the one place that fails.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "errors.h"

namespace {

TEST(MessageTable, EveryTextAsPromised) {
  const message expected[] = {
      {"001", "KS ERROR 001: Invalid Option."},
      {"002", "KS ERROR 002: Cannot Open File %s."},
      {"004", "KS ERROR 004: Must Have Extension On Executable Program File."},
      {"005", "KS ERROR 005: Environment Variable EDITOR Not Set."},
      {"006", "KS ERROR 006: Invalid Use Of -B and -NOP Options."},
      {"007", "KS ERROR 007: Another Kestal Run Is Using %s."},
      {"008", "KS ERROR 008: Schedule File %s Is Writable By Other Users."},
      {"009", "KS ERROR 009: Not Enough Memory."},
      {"010", "KS ERROR 010: Invalid Use Of -B and -KEEPFAIL Options."},
      {"011", "KS ERROR 011: Invalid Use Of -B and -HOLD Options."},
      {"P01", "KS ERROR P01: Cannot Execute Program (%s)."},
      {"P02", "KS ERROR P02: Cannot Execute Program (%s %s)."},
      {"P03", "KS ERROR P03: File Extension <%s> on Program\n\r              <%s> is Invalid."},
      {"P04", "KS ERROR P04: Cannot Record Date For Program (%s)."},
      {"P05", "KS ERROR P05: Cannot Write Log File (%s)."},
      {"kept", "Program %s Ended With Status %s; Its Date Is Kept."},
      {"undefined", "KS ERROR %s: Undefined Error."},
  };
  ASSERT_EQ(message_count, sizeof expected / sizeof expected[0]);
  for (std::size_t i = 0; i < message_count; ++i) {
    EXPECT_EQ(std::string(messages[i].id), expected[i].id) << i;
    EXPECT_EQ(std::string(messages[i].text), expected[i].text) << expected[i].id;
  }
  EXPECT_STREQ(KS_MSG_KEPT, "kept");
  EXPECT_STREQ(KS_MSG_UNDEFINED, "undefined");
}

TEST(MessageTable, ValuesFillTheirPlaces) {
  EXPECT_EQ(message_text("002", {"/x/KESTAL.FIL"}),
            "KS ERROR 002: Cannot Open File /x/KESTAL.FIL.");
  EXPECT_EQ(message_text("P02", {"vi", "K.FIL"}),
            "KS ERROR P02: Cannot Execute Program (vi K.FIL).");
  EXPECT_EQ(message_text("P03", {"TXT", "A.TXT"}),
            "KS ERROR P03: File Extension <TXT> on Program\n\r              <A.TXT> is Invalid.");
  EXPECT_EQ(message_text(KS_MSG_KEPT, {"RUN.BAT", "3"}),
            "Program RUN.BAT Ended With Status 3; Its Date Is Kept.");
  // A value is put in as it is, even where it holds "%s".
  EXPECT_EQ(message_text("P01", {"%s.COM"}), "KS ERROR P01: Cannot Execute Program (%s.COM).");
  EXPECT_EQ(message_text("001", {"unused"}), "KS ERROR 001: Invalid Option.");
  EXPECT_EQ(message_text("003"), "");
  EXPECT_EQ(message_text(""), "");
}

TEST(Banner, AsPromised) {
  EXPECT_STREQ(version_string, "Kestal v2.1s");
  EXPECT_STREQ(version_string, "Kestal v" KESTAL_VERSION);  // the build's one version
  EXPECT_STREQ(notice_line, "Runs the command lines of KESTAL.FIL on an aged schedule.");
}

}  // namespace
