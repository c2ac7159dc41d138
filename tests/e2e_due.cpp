// kestal -due: every entry by its next date, on standard output only, on a
// faked date.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detached.h"
#include "screen.h"
#include "term.h"

namespace {

using kt::Options;
using kt::TempDir;
using kt::Term;

const char* const kToday = "2026-12-22";

Options options_on_day(const TempDir& dir, std::vector<std::string> args) {
  return kt::options_on_day(dir, std::move(args), kToday);
}

// ---- -due ----------------------------------------------------------------------

struct DueCase {
  const char* name;
  std::vector<std::string> args;
  std::string schedule;  // "" = no schedule file
  std::string out;       // standard output
  int status;
};

void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }

class Due : public ::testing::TestWithParam<DueCase> {};

TEST_P(Due, ListsEveryEntryByItsNextDate) {
  const DueCase& c = GetParam();
  TempDir dir;
  if (!c.schedule.empty()) dir.write("KESTAL.FIL", c.schedule);
  const kt::Detached d = kt::run_detached(options_on_day(dir, c.args));
  EXPECT_EQ(d.out, c.out);
  EXPECT_EQ(d.exit_code, c.status) << d.err;
  if (c.status == 2)
    EXPECT_NE(d.err.find(kt::message("002", {dir.path() + "/KESTAL.FIL"})),
              std::string::npos)
        << d.err;
  else
    EXPECT_EQ(d.err, "\n") << "no banner, nothing on the console but the last line end";
  if (!c.schedule.empty()) {
    EXPECT_EQ(dir.read("KESTAL.FIL"), c.schedule);
  }
}

// Twenty entries, alternately due on two days: each day's entries stay in
// file order, however many there are.
std::string many_on_two_days() {
  std::string s;
  for (int i = 0; i < 20; ++i)
    s += (i % 2 ? "20261101 30 P" : "20261201 7 P") + std::to_string(10 + i) + ".COM\n";
  return s;
}
std::string many_on_two_days_due() {
  std::string first, second;
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i + 1), p = "P" + std::to_string(10 + i) + ".COM\n";
    if (i % 2)
      first += n + "\t2026-12-01\toverdue 21\t" + p;
    else
      second += n + "\t2026-12-08\toverdue 14\t" + p;
  }
  return first + second;
}

const std::string kMixed =
    "; my maintenance\r\n"
    "20261215 7 BACKUP.BAT /home  /mnt\r\n"  // due today
    "20261101 30\tCHKDSK.COM /F\r\n"         // overdue 21
    "20261220 14 TIDY.BTM\r\n"               // in 12
    "20261201 7 OLD.COM\r\n"                 // overdue 14
    "99991231 1 NEVER.COM\r\n"               // beyond the calendar
    "20261222 0 EVERY.EXE\r\n";              // today, after BACKUP in file order

INSTANTIATE_TEST_SUITE_P(
    Cases, Due,
    ::testing::Values(
        DueCase{"Mixed", {"-due"}, kMixed,
                "3\t2026-12-01\toverdue 21\tCHKDSK.COM /F\n"
                "5\t2026-12-08\toverdue 14\tOLD.COM\n"
                "2\t2026-12-22\ttoday\tBACKUP.BAT /home /mnt\n"
                "7\t2026-12-22\ttoday\tEVERY.EXE\n"
                "4\t2027-01-03\tin 12\tTIDY.BTM\n"
                "6\t-\tnever\tNEVER.COM\n",
                0},
        DueCase{"ShortFormAnyCase", {"-D"}, "20261101 30 CHKDSK.COM\n",
                "1\t2026-12-01\toverdue 21\tCHKDSK.COM\n", 0},
        DueCase{"NothingDue", {"-DUE"}, "20261220 14 TIDY.BTM\n# only a comment\n",
                "1\t2027-01-03\tin 12\tTIDY.BTM\n", 1},
        DueCase{"OnlyDueToday", {"-due"}, "20261215 7 A.COM\n20270101 1 B.COM\n",
                "1\t2026-12-22\ttoday\tA.COM\n2\t2027-01-02\tin 11\tB.COM\n", 0},
        DueCase{"ManyOnTheSameDayKeepFileOrder", {"-due"}, many_on_two_days(), many_on_two_days_due(),
                0},
        // The calendar's last day is a day like any other.
        DueCase{"TheCalendarsLastDay", {"-due"}, "99991230 1 END.COM\n",
                "1\t9999-12-31\tin 2912087\tEND.COM\n", 1},
        DueCase{"EmptySchedule", {"-due"}, "# nothing here\n", "", 1},
        DueCase{"NoSchedule", {"-due"}, "", "", 2}),
    [](const ::testing::TestParamInfo<DueCase>& i) { return std::string(i.param.name); });

// On a terminal too, -due writes its lines to standard output only, without
// escapes, and starts and asks nothing.
TEST(DueOnTerminal, OnlyStandardOutputAndNoEscapes) {
  TempDir dir;
  dir.write("KESTAL.FIL", "20261101 30 CHKDSK.COM /F\n");
  Options o = options_on_day(dir, {"-due"});
  o.stdout_file = dir / "out.txt";
  Term t(o);
  ASSERT_TRUE(t.wait_exit()) << t.text();
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(dir.read("out.txt"), "1\t2026-12-01\toverdue 21\tCHKDSK.COM /F\n");
  EXPECT_EQ(t.text(), "");
}

}  // namespace
