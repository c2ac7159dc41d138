// The shell blocks of the documents (README.md, every docs/*.md, and the
// manual page's EXAMPLES), read from the documents themselves at test time,
// so that the tests run them exactly as a reader would copy them. A block
// that cannot be run by a test (it installs into the system, it is output,
// it belongs to Windows itself) carries a line "# not run: REASON"; a
// fenced block marked ```text (a drawing, a table of figures) holds no
// commands at all.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace docs {

// What a block is, and so which test runs it.
enum class Kind {
  Marked,         // carries "# not run: REASON"
  Text,           // a fenced ```text block: no commands
  Screen,         // "# the screen of COMMAND in ~/DIR on YYYY-MM-DD, answered KEYS"
  ScheduleFiles,  // files to write: "# ~/PATH" headers, each with its text
  LoginHook,      // the login profile's snippet
  AskWhenDue,     // the one line that replaces the hook's start of Kestal
  Unit,           // a systemd service unit
  Config,         // another file in the form of sections and KEY=VALUE lines
  Cron,           // a crontab line
  Demo,           // examples/demo
  Windows,        // run under Wine (a Windows batch file, a wine command)
  Shell,          // anything else: commands, run as written
};

struct Block {
  std::string doc;   // the document's path below the top, e.g. "docs/GUIDE.md"
  int line = 0;      // the line of the document where it starts
  std::string text;  // as a reader copies it, each line ending in "\n"
  std::string reason;  // of "# not run: REASON", "" if none
  Kind kind = Kind::Shell;

  std::string where() const { return doc + ":" + std::to_string(line); }
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

inline std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

inline std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

inline std::size_t indent_of(const std::string& s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  return n;
}

inline bool blank(const std::string& s) { return trim(s).empty(); }

// The first line of a Screen block: what was run, in which folder below the
// home, on which day, and the keys typed at its questions.
inline const std::regex& screen_header() {
  static const std::regex r("^# the screen of (kestal(?: \\S+)*) in ~/(\\S+) on (\\d{4}-\\d{2}-\\d{2}), answered (\\S+)$");
  return r;
}

inline Kind classify(const Block& b) {
  if (!b.reason.empty()) return Kind::Marked;
  const auto ls = b.lines();
  const std::string first = ls.empty() ? "" : trim(ls[0]);
  // A file of sections: its first line that is no comment is "[Section]".
  std::string head;
  for (const auto& l : ls) {
    const std::string t = trim(l);
    if (!t.empty() && t[0] != '#' && t[0] != ';') { head = t; break; }
  }
  if (head.size() > 2 && head.front() == '[' && head.back() == ']') {
    for (const auto& l : ls)
      if (trim(l) == "[Service]") return Kind::Unit;
    return Kind::Config;
  }
  if (first.rfind("@reboot ", 0) == 0) return Kind::Cron;
  if (b.text.find("KESTAL_RAN") != std::string::npos) return Kind::LoginHook;
  if (ls.size() == 1 && first.find("kestal -due >/dev/null && kestal -b -keepfail") != std::string::npos)
    return Kind::AskWhenDue;
  if (std::regex_search(first, screen_header())) return Kind::Screen;
  if (std::regex_search(first, std::regex("^# ~/\\S+"))) return Kind::ScheduleFiles;
  if (first == "@echo off" || std::regex_search(b.text, std::regex("(^|\\s)wine\\s")))
    return Kind::Windows;
  if (first == "examples/demo") return Kind::Demo;
  return Kind::Shell;
}

inline void finish(Block& b) {
  static const std::regex marker("^\\s*# not run:\\s*(.*\\S)\\s*$");
  for (const auto& l : b.lines()) {
    std::smatch m;
    if (std::regex_match(l, m, marker)) b.reason = m[1];
  }
  b.kind = classify(b);
}

// The code blocks of the Markdown document at PATH, named DOC: fenced
// ones, and those indented by four spaces or more after a blank line (also
// inside a list item), taken out of their indentation.
inline std::vector<Block> markdown_blocks(const std::string& path, const std::string& doc) {
  const auto ls = read_lines(path);
  std::vector<Block> out;
  for (std::size_t i = 0; i < ls.size(); ++i) {
    const std::string t = trim(ls[i]);
    if (t.rfind("```", 0) == 0) {
      Block b; b.doc = doc; b.line = static_cast<int>(i + 2);
      const bool text = trim(t.substr(3)) == "text";
      const std::size_t ind = indent_of(ls[i]);
      for (++i; i < ls.size() && trim(ls[i]).rfind("```", 0) != 0; ++i)
        b.text += ls[i].substr(std::min(ind, indent_of(ls[i]))) + "\n";
      finish(b);
      if (text) b.kind = Kind::Text;
      out.push_back(b);
      continue;
    }
    if (indent_of(ls[i]) >= 4 && !blank(ls[i]) && (i == 0 || blank(ls[i - 1]))) {
      // Code is indented four more than the text it follows (a list
      // item's text starts after its "- ").
      std::size_t outer = 0;
      for (std::size_t j = i; j-- > 0;) {
        if (blank(ls[j])) continue;
        const std::string tj = trim(ls[j]);
        outer = indent_of(ls[j]) + ((tj.rfind("- ", 0) == 0 || tj.rfind("* ", 0) == 0) ? 2 : 0);
        break;
      }
      const std::size_t ind = indent_of(ls[i]);
      if (ind < outer + 4) continue;
      Block b; b.doc = doc; b.line = static_cast<int>(i + 1);
      std::size_t end = i;
      for (std::size_t j = i; j < ls.size(); ++j) {
        if (blank(ls[j])) continue;
        if (indent_of(ls[j]) < ind) break;
        end = j;
      }
      for (std::size_t j = i; j <= end; ++j)
        b.text += (blank(ls[j]) ? std::string() : ls[j].substr(ind)) + "\n";
      finish(b);
      out.push_back(b);
      i = end;
    }
  }
  return out;
}

// The Markdown documents below TOP, as paths below it: README.md, then
// every docs/*.md in name order.
inline std::vector<std::string> markdown_documents(const std::string& top) {
  std::vector<std::string> docs;
  for (const auto& e : std::filesystem::directory_iterator(top + "/docs"))
    if (e.is_regular_file() && e.path().extension() == ".md") docs.push_back("docs/" + e.path().filename().string());
  std::sort(docs.begin(), docs.end());
  docs.insert(docs.begin(), "README.md");
  return docs;
}

// Every block of the documents below TOP: the Markdown documents', then the
// manual's EXAMPLES.
inline std::vector<Block> manual_example_blocks(const std::string& path);
inline std::vector<Block> all_blocks(const std::string& top) {
  std::vector<Block> v;
  for (const auto& doc : markdown_documents(top)) {
    auto m = markdown_blocks(top + "/" + doc, doc);
    v.insert(v.end(), m.begin(), m.end());
  }
  auto m = manual_example_blocks(top + "/docs/kestal.1");
  v.insert(v.end(), m.begin(), m.end());
  return v;
}

// A line of a literal display of the manual as the reader sees it.
inline std::string unroff(std::string s) {
  const std::pair<const char*, const char*> esc[] = {
      {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(ga", "`"}, {"\\&", ""}, {"\\-", "-"}, {"\\e", "\\"}};
  for (const auto& [from, to] : esc) {
    for (std::size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::string(from).size(), to);
  }
  return s;
}

// The literal displays (.Bd -literal ... .Ed) of the manual's EXAMPLES.
inline std::vector<Block> manual_example_blocks(const std::string& path) {
  const auto ls = read_lines(path);
  std::vector<Block> out;
  bool in_examples = false;
  for (std::size_t i = 0; i < ls.size(); ++i) {
    if (ls[i].rfind(".Sh ", 0) == 0) in_examples = ls[i] == ".Sh EXAMPLES";
    if (!in_examples || ls[i].rfind(".Bd -literal", 0) != 0) continue;
    Block b; b.doc = "docs/kestal.1"; b.line = static_cast<int>(i + 2);
    for (++i; i < ls.size() && ls[i] != ".Ed"; ++i) {
      if (ls[i].rfind(".\\\"", 0) == 0) continue;  // a comment of the page's source
      b.text += unroff(ls[i]) + "\n";
    }
    finish(b);
    out.push_back(b);
  }
  return out;
}

// The files of a ScheduleFiles block: each "# ~/NAME" header line (with
// ": what it is" or " (chmod MODE)" after it) is followed by the file's
// text, up to the blank line before the next header.
struct DocFile {
  std::string name;  // below the home folder, e.g. ".kestal/KESTAL.FIL"
  std::string text;
  int mode = 0644;
};

inline std::vector<DocFile> schedule_files(const Block& b) {
  static const std::regex header("^# ~/(\\S+?)(: .*| \\(chmod ([0-7]+)\\))?$");
  std::vector<DocFile> files;
  for (const auto& l : b.lines()) {
    std::smatch m;
    if (std::regex_match(l, m, header)) {
      DocFile f; f.name = m[1];
      if (m[3].matched) f.mode = std::stoi(m[3], nullptr, 8);
      // A file's own header line that is a comment of that file (the
      // schedule's): kept, as the reader copies it.
      if (m[2].matched && m[2].str().rfind(": ", 0) == 0) f.text = l + "\n";
      files.push_back(f);
    } else if (!files.empty()) {
      files.back().text += l + "\n";
    }
  }
  for (auto& f : files) {
    while (f.text.size() >= 2 && f.text.compare(f.text.size() - 2, 2, "\n\n") == 0)
      f.text.pop_back();
  }
  return files;
}

}  // namespace docs
