// -notify on a terminal: it writes nothing there, whatever happens, but its
// one line on standard error. (The notification itself is tested against
// real notification servers by tests/notify/notify_test.py.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term.h"

namespace {

using kt::Options;
using kt::TempDir;
using kt::Term;

// The harness's environment has no session bus: no DBUS_SESSION_BUS_ADDRESS
// and no XDG_RUNTIME_DIR.
Options notify_in(const TempDir& dir) {
  Options o;
  o.args = {"-notify"};
  o.cwd = dir.path();
  o.env["KESTAL"] = dir.path();
  o.today = "2026-12-22";
  return o;
}

TEST(NotifyOnTerminal, NothingDueWritesNothingAtAll) {
  TempDir dir;
  dir.write("KESTAL.FIL", "20261220 14 TIDY.BTM\n");
  Term t(notify_in(dir));
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 1);
  EXPECT_EQ(t.raw(), "") << "no text, no line end, no change of intensity";
  EXPECT_EQ(dir.read("KESTAL.FIL"), "20261220 14 TIDY.BTM\n");
}

TEST(NotifyOnTerminal, WithoutABusOnlyItsLineOnStandardError) {
  TempDir dir;
  dir.write("KESTAL.FIL", "20261101 30 CHKDSK.COM /F\n");
  Options o = notify_in(dir);
  o.stderr_file = dir / "err.txt";
  Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 3);
  EXPECT_EQ(t.raw(), "");
  const std::string why =
      "KESTAL.EXE: -notify: no session bus (neither DBUS_SESSION_BUS_ADDRESS nor "
      "XDG_RUNTIME_DIR is set)\n";
  EXPECT_EQ(dir.read("err.txt"), why);
  EXPECT_EQ(dir.read("KESTAL.FIL"), "20261101 30 CHKDSK.COM /F\n");
}

TEST(NotifyOnTerminal, AScheduleThatCannotBeReadIsStatus2WithOneLine) {
  TempDir dir;
  Options o = notify_in(dir);
  o.stderr_file = dir / "err.txt";
  Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 2);
  EXPECT_EQ(t.raw(), "") << "no tone, no error report on the console";
  EXPECT_EQ(dir.read("err.txt"),
            "KESTAL.EXE: -notify: cannot open the schedule " + dir.path() + "/KESTAL.FIL\n");
}

}  // namespace
