// The manual page explains every message the program can show: each text of
// the program's table of messages is found, piece by piece and in order, in
// the DIAGNOSTICS section of the page as mandoc renders it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "errors.h"

namespace {

// The page rendered as plain text: mandoc's overstrike for bold and
// underline ("X\bX", "_\bX") taken out.
std::string rendered_page() {
  const std::string cmd = std::string(KESTAL_MANDOC) + " -Tascii '" + KESTAL_MANUAL + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string raw;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) raw.append(buf, n);
  if (pclose(p) != 0) return {};
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (i + 1 < raw.size() && raw[i + 1] == '\b') {
      ++i;  // the next character is the one shown
      continue;
    }
    out += raw[i];
  }
  return out;
}

// Runs of blanks, tabs and line ends as one blank, without blanks at the ends.
std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The DIAGNOSTICS section: from its heading to the next heading, which
// like it starts in the first column.
std::string diagnostics_section(const std::string& page) {
  std::string section;
  bool inside = false;
  std::size_t pos = 0;
  while (pos < page.size()) {
    std::size_t end = page.find('\n', pos);
    if (end == std::string::npos) end = page.size();
    const std::string line = page.substr(pos, end - pos);
    pos = end + 1;
    const bool heading = !line.empty() && !std::isspace(static_cast<unsigned char>(line[0]));
    if (heading) {
      if (inside) break;
      inside = line == "DIAGNOSTICS";
      continue;
    }
    if (inside) section += line + "\n";
  }
  return squeeze(section);
}

// The fixed pieces of a message text: split where a value goes ("%s") and
// at the layout's line ends, blanks trimmed, empty pieces left out.
std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    std::string s = squeeze(cur);
    if (!s.empty()) out.push_back(s);
    cur.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "%s") == 0 || text.compare(i, 2, "\n\r") == 0) {
      flush();
      ++i;
    } else {
      cur += text[i];
    }
  }
  flush();
  return out;
}

// Whether PIECES stand in TEXT in order, each after the one before it with
// at most a short value (the manual's name for it) in between.
bool found_in_order(const std::string& text, const std::vector<std::string>& pieces) {
  constexpr std::size_t kLongestValue = 24;
  if (pieces.empty()) return true;
  for (std::size_t at = text.find(pieces[0]); at != std::string::npos;
       at = text.find(pieces[0], at + 1)) {
    std::size_t end = at + pieces[0].size();
    std::size_t k = 1;
    for (; k < pieces.size(); ++k) {
      const std::size_t next = text.find(pieces[k], end);
      if (next == std::string::npos || next - end > kLongestValue) break;
      end = next + pieces[k].size();
    }
    if (k == pieces.size()) return true;
  }
  return false;
}

class Manual : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { diag_ = new std::string(diagnostics_section(rendered_page())); }
  static void TearDownTestSuite() { delete diag_; }
  static const std::string& diag() { return *diag_; }
  static std::string* diag_;
};
std::string* Manual::diag_ = nullptr;

TEST(ManualPieces, SplitAtValuesAndLayout) {
  const std::vector<std::string> want = {"KS ERROR P03: File Extension <", "> on Program", "<",
                                         "> is Invalid."};
  EXPECT_EQ(pieces("KS ERROR P03: File Extension <%s> on Program\n\r              <%s> is Invalid."),
            want);
  EXPECT_EQ(pieces("KS ERROR P02: Cannot Execute Program (%s %s)."),
            (std::vector<std::string>{"KS ERROR P02: Cannot Execute Program (", ")."}));
}

TEST(ManualPieces, InOrderWithShortValuesBetween) {
  const std::string text = "KS ERROR 002: Cannot Open File path. KS ERROR 004: Must Have";
  EXPECT_TRUE(found_in_order(text, {"KS ERROR 002: Cannot Open File", "."}));
  EXPECT_FALSE(found_in_order(text, {"KS ERROR 004:", "Cannot Open File"}));
  EXPECT_FALSE(found_in_order(text, {"KS ERROR 002:", "Must Have"}));  // too far apart
}

TEST_F(Manual, HasADiagnosticsSection) {
  // Guards the tests below against passing on an empty or unrendered page.
  ASSERT_GT(diag().size(), 1000u) << "no DIAGNOSTICS section rendered from " << KESTAL_MANUAL
                                  << " by " << KESTAL_MANDOC;
  ASSERT_GT(message_count, 0u);
}

TEST_F(Manual, ExplainsEveryMessageText) {
  for (std::size_t i = 0; i < message_count; ++i) {
    const std::string text = messages[i].text;
    const std::vector<std::string> p = pieces(text);
    ASSERT_FALSE(p.empty()) << "message " << i;
    EXPECT_TRUE(found_in_order(diag(), p))
        << "DIAGNOSTICS of " << KESTAL_MANUAL << " lacks the message \"" << text << "\"";
  }
}

TEST_F(Manual, NamesEveryCodeAndNoOther) {
  std::set<std::string> ids;
  for (std::size_t i = 0; i < message_count; ++i) {
    const std::string id = messages[i].id;
    // The two reports without a number are found by their texts above.
    if (id == KS_MSG_KEPT || id == KS_MSG_UNDEFINED) continue;
    ids.insert(id);
    EXPECT_NE(diag().find("KS ERROR " + id + ":"), std::string::npos) << "code " << id;
  }
  // A code the program no longer has must not stay documented.
  const std::regex code("KS ERROR ([0-9]{3}|P[0-9]{2}):");
  for (std::sregex_iterator it(diag().begin(), diag().end(), code), end; it != end; ++it)
    EXPECT_EQ(ids.count((*it)[1].str()), 1u) << "the manual documents " << (*it)[0].str();
}

}  // namespace
