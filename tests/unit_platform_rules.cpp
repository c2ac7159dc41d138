// The platform layers' portable rules: keys from bytes and characters,
// control bytes shown, the plain-stream rule and the buffers' steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_rules.h"

namespace {

using plat::Key;

TEST(KeyRules, BytesAndCharactersMakeTheirKeys) {
  struct Case {
    unsigned long c;
    Key::Kind kind;
    std::string text;  // of the key made from the byte
  } cases[] = {
      {'\r', Key::enter, ""},
      {'\n', Key::enter, ""},
      {'\b', Key::backspace, ""},
      {0x7f, Key::backspace, ""},
      {0x00, Key::control, std::string(1, '\0')},
      {0x03, Key::control, "\x03"},
      {0x1b, Key::control, "\x1b"},
      {0x1f, Key::control, "\x1f"},
      {' ', Key::character, " "},
      {'y', Key::character, "y"},
      {0x80, Key::character, "\x80"},
      {0xff, Key::character, "\xff"},
  };
  for (const Case& c : cases) {
    const Key k = plat::key_of_byte(static_cast<unsigned char>(c.c));
    EXPECT_EQ(k.kind, c.kind) << c.c;
    EXPECT_EQ(k.text, c.text) << c.c;
  }
  // A character from the console carries its UTF-8, not its code.
  EXPECT_EQ(plat::key_of_char(0xe9).text, "\xc3\xa9");
  EXPECT_EQ(plat::key_of_char(0x20ac).text, "\xe2\x82\xac");
  EXPECT_EQ(plat::key_of_char(0x1f600).text, "\xf0\x9f\x98\x80");
  EXPECT_EQ(plat::key_of_char('\r').kind, Key::enter);
  EXPECT_EQ(plat::key_of_char(0x7f).kind, Key::backspace);
  EXPECT_EQ(plat::key_of_char(0x01).text, "\x01");
}

// Control bytes become \xHH; what a terminal shows as text stays as it is.
// Code page 437 has letters at 0x80-0x9f, so only C0 and DEL are escaped there.
TEST(ControlBytes, EscapedByTheCharacterSetsRule) {
  struct Case {
    const char* name;
    std::string text;
    std::string utf8;   // as shown where the text is UTF-8
    std::string cp437;  // as shown on code page 437
  } cases[] = {
      {"plain", "PLANT.COM C:\\DOS\\X.BAT", "PLANT.COM C:\\DOS\\X.BAT", "PLANT.COM C:\\DOS\\X.BAT"},
      {"tab kept", "a\tb", "a\tb", "a\tb"},
      {"title", "\x1b]0;title\a", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07"},
      {"clear", "\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
      {"NUL, CR, LF, 0x1f, DEL", std::string("\0\r\n\x1f\x7f", 5), "\\x00\\x0d\\x0a\\x1f\\x7f",
       "\\x00\\x0d\\x0a\\x1f\\x7f"},
      {"raw CSI", "a\2332J", "a\\x9b2J", "a\2332J"},  // \233 is 0x9b
      {"raw C1 ends", "\x80\x9f", "\\x80\\x9f", "\x80\x9f"},
      {"CSI in UTF-8", "\302\2332J", "\\xc2\\x9b2J", "\302\2332J"},
      {"U+0080 and U+009F", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f", "\xc2\x80\xc2\x9f"},
      // Characters whose continuation bytes lie in 0x80-0x9f are text.
      {"U+00A0, U+00E9, euro, emoji", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"Latin-1 letters", "caf\xe9 \xff", "caf\xe9 \xff", "caf\xe9 \xff"},
      // An ill-formed sequence is no character: its C1-range bytes are raw C1.
      {"overlong ESC", "\xc0\x9b", "\xc0\\x9b", "\xc0\x9b"},
      {"overlong 3-byte", "\xe0\x80\x9b", "\xe0\\x80\\x9b", "\xe0\x80\x9b"},
      {"cut short", "\xe2\x82", "\xe2\\x82", "\xe2\x82"},
      {"lead then ESC", "\xc2\x1b", "\xc2\\x1b", "\xc2\\x1b"},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0\\x80", "\xed\xa0\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::visible(c.text, plat::char_set::utf8), c.utf8) << c.name;
    EXPECT_EQ(plat::visible(c.text, plat::char_set::cp437), c.cp437) << c.name;
  }
}

std::string plain(const std::string& in) {
  std::string out(in.size() + 1, '#');
  out.resize(plat::drop_cr_and_backspace(in.data(), in.size(), &out[0]));
  return out;
}

// A search list splits at its separator only; empty entries (at either
// end, or doubled) are kept for the caller to read.
TEST(SearchListRules, EntriesInOrderWithEmptyOnesKept) {
  using V = std::vector<std::string>;
  EXPECT_EQ(plat::path_entries("/bin:/usr/bin", ':'), (V{"/bin", "/usr/bin"}));
  EXPECT_EQ(plat::path_entries("", ':'), (V{""}));
  EXPECT_EQ(plat::path_entries(":/bin::", ':'), (V{"", "/bin", "", ""}));
  EXPECT_EQ(plat::path_entries("C:\\Tools;D:\\x:y", ';'), (V{"C:\\Tools", "D:\\x:y"}));
}

TEST(PlainStreamRule, DropsCarriageReturnsAndBackspacesOnly) {
  EXPECT_EQ(plain(""), "");
  EXPECT_EQ(plain("\n\n\rProgram X\n\r"), "\n\nProgram X\n");
  EXPECT_EQ(plain("\b \b"), " ");
  EXPECT_EQ(plain("\r\r\r\r\r\r\r\r\r"), "");
  // Every place in a word of eight, and the bytes around a CR and a BS
  // (0x0c, 0x0e, 0x07, 0x09, 0x8d, 0x88) kept.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string in(20, 'x');
    in[at] = '\r';
    EXPECT_EQ(plain(in), std::string(19, 'x')) << at;
    in[at] = '\b';
    EXPECT_EQ(plain(in), std::string(19, 'x')) << at;
  }
  const std::string near = "\x0c\x0e\x07\x09\x8d\x88\x0d\x08\x8d\x88\x0c\x0e\x07\x09\x0a\x0b";
  EXPECT_EQ(plain(near), "\x0c\x0e\x07\x09\x8d\x88\x8d\x88\x0c\x0e\x07\x09\x0a\x0b");
  EXPECT_EQ(plain(std::string("a\0b\r", 4)), std::string("a\0b", 3));
}

TEST(BufferRules, FixedBufferStepsAndHeldOutput) {
  using plat::buffer_step;
  EXPECT_EQ(plat::fixed_buffer_step(0, 10, 16), buffer_step::add);
  EXPECT_EQ(plat::fixed_buffer_step(6, 10, 16), buffer_step::add);  // fills it exactly
  EXPECT_EQ(plat::fixed_buffer_step(7, 10, 16), buffer_step::flush_then_add);
  EXPECT_EQ(plat::fixed_buffer_step(0, 16, 16), buffer_step::add);
  EXPECT_EQ(plat::fixed_buffer_step(1, 16, 16), buffer_step::flush_then_write);
  EXPECT_EQ(plat::fixed_buffer_step(16, 1, 16), buffer_step::flush_then_add);
  EXPECT_EQ(plat::fixed_buffer_step(3, 100, 16), buffer_step::flush_then_write);

  plat::held_output out;
  const std::string piece(plat::kOutBuffer / 2, 'o');
  EXPECT_FALSE(out.hold(piece.data(), piece.size() - 1));
  EXPECT_FALSE(out.hold(piece.data(), 1));
  EXPECT_TRUE(out.hold(piece.data(), piece.size()));  // now kOutBuffer bytes
  EXPECT_EQ(out.held.size(), plat::kOutBuffer);
}

}  // namespace
