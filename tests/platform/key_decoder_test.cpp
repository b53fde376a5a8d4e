// The key decoder: real sequences of each terminal family, input split across
// reads and arriving late, Esc and Alt, UTF-8, unknown sequences, Backspace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/key_decoder.h"

namespace {

using namespace std::chrono_literals;
using Status = KeyDecoder::Status;

constexpr DecodedKey Ch(std::uint8_t c) { return DecodedKey::Char(c); }
constexpr DecodedKey Sc(std::uint8_t s) { return DecodedKey::Scan(s); }

const KeyDecoder::TimePoint T0{std::chrono::seconds(1000)};

// Every key of bytes that came in one piece, the input then ending.
std::vector<DecodedKey> DecodeAll(std::string_view bytes, KeyDecoderSettings settings = {}) {
  KeyDecoder d(settings);
  d.Feed(bytes, T0);
  std::vector<DecodedKey> keys;
  for (;;) {
    // Judged long after arrival: nothing more is coming.
    KeyDecoder::Result r = d.Next(T0 + 1s);
    if (r.status == Status::Empty) break;
    EXPECT_EQ(r.status, Status::Key) << "still incomplete after the delay";
    if (r.status != Status::Key) break;
    keys.push_back(r.key);
  }
  return keys;
}

std::string Show(const std::vector<DecodedKey>& keys) {
  std::string s;
  for (const DecodedKey& k : keys) {
    s += k.count == 2 ? "(0," + std::to_string(k.bytes[1]) + ")"
                      : "(" + std::to_string(k.bytes[0]) + ")";
  }
  return s;
}

struct SequenceCase {
  const char* terminal;
  const char* bytes;
  DecodedKey key;
};

TEST(KeyDecoder, SequencesOfEachTerminalFamily) {
  const SequenceCase cases[] = {
      // xterm, normal cursor mode
      {"xterm", "\x1b[A", Sc(72)},
      {"xterm", "\x1b[B", Sc(80)},
      {"xterm", "\x1b[C", Sc(77)},
      {"xterm", "\x1b[D", Sc(75)},
      {"xterm", "\x1b[H", Sc(71)},
      {"xterm", "\x1b[F", Sc(79)},
      // xterm, application mode
      {"xterm app", "\x1bOA", Sc(72)},
      {"xterm app", "\x1bOB", Sc(80)},
      {"xterm app", "\x1bOC", Sc(77)},
      {"xterm app", "\x1bOD", Sc(75)},
      {"xterm app", "\x1bOH", Sc(71)},
      {"xterm app", "\x1bOF", Sc(79)},
      {"xterm", "\x1bOP", Sc(59)},
      {"xterm", "\x1bOQ", Sc(60)},
      {"xterm", "\x1bOR", Sc(61)},
      {"xterm", "\x1bOS", Sc(62)},
      {"xterm", "\x1b[15~", Sc(63)},
      {"xterm", "\x1b[17~", Sc(64)},
      {"xterm", "\x1b[18~", Sc(65)},
      {"xterm", "\x1b[19~", Sc(66)},
      {"xterm", "\x1b[20~", Sc(67)},
      {"xterm", "\x1b[21~", Sc(68)},
      {"xterm", "\x1b[23~", Sc(133)},
      {"xterm", "\x1b[24~", Sc(134)},
      // VT220 editing keys (xterm, tmux, screen, the Linux console)
      {"vt220", "\x1b[2~", Sc(82)},
      {"vt220", "\x1b[3~", Sc(83)},
      {"vt220", "\x1b[5~", Sc(73)},
      {"vt220", "\x1b[6~", Sc(81)},
      {"vt220", "\x1b[1~", Sc(71)},
      {"vt220", "\x1b[4~", Sc(79)},
      // rxvt
      {"rxvt", "\x1b[7~", Sc(71)},
      {"rxvt", "\x1b[8~", Sc(79)},
      {"rxvt", "\x1b[11~", Sc(59)},
      {"rxvt", "\x1b[12~", Sc(60)},
      {"rxvt", "\x1b[13~", Sc(61)},
      {"rxvt", "\x1b[14~", Sc(62)},
      {"rxvt", "\x1b[2^", Sc(146)},
      {"rxvt", "\x1bOd", Sc(115)},
      {"rxvt", "\x1b[c", Sc(255)},
      // the Linux console
      {"linux", "\x1b[[A", Sc(59)},
      {"linux", "\x1b[[B", Sc(60)},
      {"linux", "\x1b[[C", Sc(61)},
      {"linux", "\x1b[[D", Sc(62)},
      {"linux", "\x1b[[E", Sc(63)},
      {"linux", "\x1b[25~", Sc(86)},
      // modified keys (xterm, tmux)
      {"xterm", "\x1b[1;5D", Sc(115)},
      {"xterm", "\x1b[1;5C", Sc(116)},
      {"xterm", "\x1b[1;5A", Sc(141)},
      {"xterm", "\x1b[1;3A", Sc(152)},
      {"xterm", "\x1b[1;2A", Sc(255)},
      {"xterm", "\x1b[1;2P", Sc(84)},
      {"xterm", "\x1b[15;5~", Sc(98)},
      {"xterm", "\x1b[24;2~", Sc(136)},
      {"xterm", "\x1b[3;5~", Sc(147)},
      {"xterm", "\x1b[21;5~", Sc(103)},
      {"xterm", "\x1b[Z", Sc(15)},
      // plain keys
      {"any", "\r", Ch(13)},
      {"any", "\t", Ch(9)},
      {"any", " ", Ch(32)},
      {"any", "\n", Ch(10)},
      {"any", "\x01", Ch(1)},
      {"any", "\x1a", Ch(26)},
      {"any", "\x1c", Ch(28)},
      {"any", "\x1f", Ch(31)},
      {"any", "", Sc(3)},  // "" stands for the NUL byte (Ctrl-@)
  };
  for (const SequenceCase& c : cases) {
    std::string bytes = c.bytes;
    if (bytes.empty()) bytes.assign("\0", 1);
    EXPECT_EQ(Show(DecodeAll(bytes)), Show({c.key})) << c.terminal << " " << Show(DecodeAll(bytes));
  }
}

TEST(KeyDecoder, KeysRunTogether) {
  EXPECT_EQ(Show(DecodeAll("a\x1b[Ab\x1bOP\x1b[6~\r")),
            Show({Ch('a'), Sc(72), Ch('b'), Sc(59), Sc(81), Ch(13)}));
}

TEST(KeyDecoder, InputSplitAcrossReadsDecodesAsOnePiece) {
  const std::string whole = "x\x1b[15;5~\x1b[[B\x1bOA\xc3\xa9y";
  const std::string expected = Show(DecodeAll(whole));
  ASSERT_EQ(expected, Show({Ch('x'), Sc(98), Sc(60), Sc(72), Ch(0x82), Ch('y')}));
  // Every split point, and one byte per read, within the escape delay.
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    KeyDecoder d;
    std::vector<DecodedKey> keys;
    auto drain = [&](KeyDecoder::TimePoint now) {
      for (KeyDecoder::Result r = d.Next(now); r.status == Status::Key; r = d.Next(now))
        keys.push_back(r.key);
    };
    d.Feed(whole.substr(0, cut), T0);
    drain(T0 + 5ms);
    d.Feed(whole.substr(cut), T0 + 10ms);
    drain(T0 + 1s);
    EXPECT_EQ(Show(keys), expected) << "cut at " << cut;
  }
  KeyDecoder d;
  std::vector<DecodedKey> keys;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    d.Feed(whole.substr(i, 1), T0 + std::chrono::milliseconds(i));
    for (auto r = d.Next(T0 + std::chrono::milliseconds(i)); r.status == Status::Key;
         r = d.Next(T0 + std::chrono::milliseconds(i))) {
      keys.push_back(r.key);
    }
  }
  for (auto r = d.NextAtEnd(); r.status == Status::Key; r = d.NextAtEnd()) keys.push_back(r.key);
  EXPECT_EQ(Show(keys), expected);
}

// Settings with an escape delay of 25 ms, the timings below are reckoned in.
KeyDecoderSettings Delay25() {
  KeyDecoderSettings settings;
  settings.escapeDelay = 25ms;
  return settings;
}

TEST(KeyDecoder, IncompleteUntilTheEscapeDelayHasPassed) {
  KeyDecoder d(Delay25());
  d.Feed("\x1b", T0);
  KeyDecoder::Result r = d.Next(T0);
  ASSERT_EQ(r.status, Status::Incomplete);
  EXPECT_EQ(r.deadline, T0 + 25ms);
  EXPECT_EQ(d.Next(T0 + 24ms).status, Status::Incomplete);
  r = d.Next(T0 + 25ms);
  ASSERT_EQ(r.status, Status::Key);
  EXPECT_EQ(r.key, Ch(27));
  EXPECT_EQ(d.Next(T0 + 25ms).status, Status::Empty);

  // A sequence's prefix waits too, then goes as one unknown key.
  d.Feed("\x1b[1;5", T0);
  EXPECT_EQ(d.Next(T0 + 1ms).status, Status::Incomplete);
  r = d.Next(T0 + 30ms);
  ASSERT_EQ(r.status, Status::Key);
  EXPECT_EQ(r.key, Sc(255));
  EXPECT_EQ(d.Next(T0 + 30ms).status, Status::Empty);
}

TEST(KeyDecoder, EscThenALateCharacterIsTwoKeys) {
  KeyDecoder d;
  d.Feed("\x1b", T0);
  ASSERT_EQ(d.Next(T0 + 1ms).status, Status::Incomplete);
  d.Feed("x", T0 + 40ms);  // after the delay: not Alt-X
  auto r = d.Next(T0 + 40ms);
  ASSERT_EQ(r.status, Status::Key);
  EXPECT_EQ(r.key, Ch(27));
  r = d.Next(T0 + 40ms);
  ASSERT_EQ(r.status, Status::Key);
  EXPECT_EQ(r.key, Ch('x'));
  // The same for a sequence whose tail comes late.
  d.Feed("\x1b", T0 + 100ms);
  d.Feed("[A", T0 + 200ms);
  EXPECT_EQ(Show({d.Next(T0 + 200ms).key, d.Next(T0 + 200ms).key, d.Next(T0 + 200ms).key}),
            Show({Ch(27), Ch('['), Ch('A')}));
}

// A sequence whose bytes come one at a time, each within the escape delay of
// the one before, is one key however long it takes in all: never Esc, nor
// Alt with its second byte.
TEST(KeyDecoder, BytesComingOneByOneWithinTheDelayAreOneKey) {
  const SequenceCase cases[] = {
      {"PgUp", "\x1b[5~", Sc(73)},
      {"End", "\x1b[F", Sc(79)},
      {"F3 (SS3)", "\x1bOR", Sc(61)},
      {"F3 (CSI)", "\x1b[13~", Sc(61)},
      {"Alt-Up", "\x1b\x1b[A", Sc(152)},
  };
  for (const SequenceCase& c : cases) {
    KeyDecoder d(Delay25());
    const std::string bytes = c.bytes;
    std::vector<DecodedKey> keys;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const KeyDecoder::TimePoint at = T0 + 20ms * static_cast<int>(i);
      d.Feed(bytes.substr(i, 1), at);
      // Judged at each arrival, and once more just before the next byte comes.
      for (const auto now : {at, at + 19ms}) {
        for (auto r = d.Next(now); r.status == Status::Key; r = d.Next(now)) keys.push_back(r.key);
      }
    }
    for (auto r = d.Next(T0 + 1s); r.status == Status::Key; r = d.Next(T0 + 1s)) keys.push_back(r.key);
    EXPECT_EQ(Show(keys), Show({c.key})) << c.terminal;
  }
}

// Bytes read late: they came at some time after the look before their read.
// When that look was within the escape delay of the Esc before them, they
// may have come in time and belong to its key; when a look after the delay
// had found nothing, the Esc was alone.
TEST(KeyDecoder, BytesReadLateJoinTheKeyWhenTheyMayHaveComeInTime) {
  struct Case {
    const char* label;
    std::chrono::milliseconds lookBefore;  // the look before their read, after the Esc
    std::vector<DecodedKey> keys;
  };
  const Case cases[] = {
      {"looked within the delay", 10ms, {Sc(73)}},
      {"looked after the delay", 26ms, {Ch(27), Ch('['), Ch('5'), Ch('~')}},
  };
  for (const Case& c : cases) {
    KeyDecoder d(Delay25());
    d.Feed("\x1b", T0);
    ASSERT_EQ(d.Next(T0 + 10ms).status, Status::Incomplete) << c.label;
    d.Feed("[5~", T0 + 500ms, T0 + c.lookBefore);
    std::vector<DecodedKey> keys;
    for (auto r = d.Next(T0 + 500ms); r.status == Status::Key; r = d.Next(T0 + 500ms))
      keys.push_back(r.key);
    EXPECT_EQ(Show(keys), Show(c.keys)) << c.label;
  }
}

TEST(KeyDecoder, EscapeDelayIsTheUsersWhenSet) {
  EXPECT_EQ(EscapeDelayFromEnvironment(nullptr), 10ms);
  EXPECT_EQ(EscapeDelayFromEnvironment(""), 10ms);
  EXPECT_EQ(EscapeDelayFromEnvironment("100"), 100ms);
  EXPECT_EQ(EscapeDelayFromEnvironment("0"), 0ms);
  EXPECT_EQ(EscapeDelayFromEnvironment("fast"), 10ms);
  KeyDecoderSettings settings;
  settings.escapeDelay = 100ms;
  KeyDecoder d(settings);
  d.Feed("\x1b", T0);
  EXPECT_EQ(d.Next(T0 + 60ms).status, Status::Incomplete);
  d.Feed("q", T0 + 80ms);
  auto r = d.Next(T0 + 80ms);
  ASSERT_EQ(r.status, Status::Key);
  EXPECT_EQ(r.key, Sc(16));  // Alt-Q
}

TEST(KeyDecoder, EscWithACharacterIsAlt) {
  struct Case {
    const char* bytes;
    DecodedKey key;
  };
  const Case cases[] = {
      {"\x1bx", Sc(45)},
      {"\x1bX", Sc(45)},
      {"\x1bq", Sc(16)},
      {"\x1bp", Sc(25)},
      {"\x1b"
       "a",
       Sc(30)},
      {"\x1bl", Sc(38)},
      {"\x1bz", Sc(44)},
      {"\x1bm", Sc(50)},
      {"\x1b"
       "1",
       Sc(120)},
      {"\x1b"
       "0",
       Sc(129)},
      {"\x1b[", Sc(26)},
      {"\x1bO", Sc(24)},
      {"\x1b\x7f", Sc(14)},
      {"\x1b\r", Sc(28)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(DecodeAll(c.bytes)), Show({c.key})) << Show(DecodeAll(c.bytes));
  // Esc before a special key's sequence is Alt with that key.
  EXPECT_EQ(Show(DecodeAll("\x1b\x1b[A")), Show({Sc(152)}));
  // Two Escs are two Esc keys, and Esc does not swallow Ctrl-C.
  EXPECT_EQ(Show(DecodeAll("\x1b\x1b")), Show({Ch(27), Ch(27)}));
  EXPECT_EQ(Show(DecodeAll("\x1b\x03")), Show({Ch(27), Ch(3)}));
}

TEST(KeyDecoder, Utf8ToCodePage437) {
  EXPECT_EQ(Show(DecodeAll("\xc3\xa9")), Show({Ch(0x82)}));          // é
  EXPECT_EQ(Show(DecodeAll("\xc3\x87\xc3\xbc")), Show({Ch(0x80), Ch(0x81)}));  // Çü
  EXPECT_EQ(Show(DecodeAll("\xe2\x96\x91")), Show({Ch(0xB0)}));      // ░
  EXPECT_EQ(Show(DecodeAll("\xe2\x95\x90")), Show({Ch(0xCD)}));      // ═
  EXPECT_EQ(Show(DecodeAll("\xc2\xa0")), Show({Ch(0xFF)}));          // no-break space
  EXPECT_EQ(Show(DecodeAll("\xc2\xa3")), Show({Ch(0x9C)}));          // £
  EXPECT_EQ(Show(DecodeAll("\xe2\x98\xba")), Show({Ch(0x01)}));      // ☺
  // No code page 437 form, or not UTF-8 at all: ignored, the rest decodes.
  EXPECT_EQ(Show(DecodeAll("a\xe2\x82\xac" "b")), Show({Ch('a'), Ch('b')}));   // €
  EXPECT_EQ(Show(DecodeAll("a\xf0\x9f\x98\x80" "b")), Show({Ch('a'), Ch('b')}));  // an emoji
  EXPECT_EQ(Show(DecodeAll("a\x80\xff" "b")), Show({Ch('a'), Ch('b')}));
  EXPECT_EQ(Show(DecodeAll("a\xc3" "b")), Show({Ch('a'), Ch('b')}));  // cut short
  EXPECT_EQ(Show(DecodeAll("\xc0\x80")), Show({}));  // overlong
  // ISO 8859-1 input where the locale is not UTF-8.
  KeyDecoderSettings latin1;
  latin1.utf8Input = false;
  EXPECT_EQ(Show(DecodeAll("\xe9\xa4", latin1)),
            Show({Ch(0x82)}));  // é, then ¤ which has no PC form
}

TEST(KeyDecoder, UnknownSequencesAreConsumedWhole) {
  EXPECT_EQ(Show(DecodeAll("\x1b[99~x")), Show({Sc(255), Ch('x')}));
  EXPECT_EQ(Show(DecodeAll("\x1b[1;2;3;4zy")), Show({Sc(255), Ch('y')}));
  EXPECT_EQ(Show(DecodeAll("\x1b[<0;12;5Mq")), Show({Sc(255), Ch('q')}));
  EXPECT_EQ(Show(DecodeAll("\x1bOzq")), Show({Sc(255), Ch('q')}));
  EXPECT_EQ(Show(DecodeAll("\x1b[200~")), Show({Sc(255)}));
  // A control byte cuts a sequence short and stays a key of its own.
  EXPECT_EQ(Show(DecodeAll("\x1b[12\r")), Show({Sc(255), Ch(13)}));
  EXPECT_EQ(Show(DecodeAll("\x1b[\r")), Show({Sc(26), Ch(13)}));
  EXPECT_EQ(Show(DecodeAll("\x1bO\r")), Show({Sc(24), Ch(13)}));
}

TEST(KeyDecoder, BackspaceFollowsTheTerminal) {
  EXPECT_EQ(Show(DecodeAll("\x7f\b")), Show({Ch(8), Ch(127)}));
  KeyDecoderSettings hBackspace;
  hBackspace.backspaceByte = 8;
  EXPECT_EQ(Show(DecodeAll("\x7f\b", hBackspace)), Show({Ch(127), Ch(8)}));
}

TEST(KeyDecoder, TerminalKeyStringsJoinTheTable) {
  KeyDecoder d;
  EXPECT_TRUE(d.AddSequence("\x1b[2~", Sc(59)));  // replaces the built-in meaning
  EXPECT_TRUE(d.AddSequence("\x1b[ZZ", Sc(68)));  // longer than a built-in one: that one now waits
  EXPECT_FALSE(d.AddSequence("\x7f", Sc(68)));
  d.Feed("\x1b[2~\x1b[ZZ", T0);
  EXPECT_EQ(Show({d.Next(T0).key, d.Next(T0).key}), Show({Sc(59), Sc(68)}));
  d.Feed("\x1b[Z", T0);
  EXPECT_EQ(d.Next(T0 + 1ms).status, Status::Incomplete);
  EXPECT_EQ(d.Next(T0 + 1s).key, Sc(15));
}

// The reports a terminal sends back are collected here.
std::vector<std::pair<int, int>> Reports;
void CollectReport(int mode, int state) { Reports.emplace_back(mode, state); }

TEST(KeyDecoder, ModeReportsAreNoKeys) {
  KeyDecoderSettings settings;
  settings.modeReport = CollectReport;
  Reports.clear();
  EXPECT_EQ(Show(DecodeAll("a\x1b[?69;1$y\x1b[B\x1b[?1049;2$yb", settings)),
            Show({Ch('a'), Sc(80), Ch('b')}));
  EXPECT_EQ(Reports, (std::vector<std::pair<int, int>>{{69, 1}, {1049, 2}}));
  // Split across reads, within the escape delay.
  Reports.clear();
  KeyDecoder d(settings);
  d.Feed("\x1b[?69;", T0);
  EXPECT_EQ(d.Next(T0 + 1ms).status, Status::Incomplete);
  d.Feed("0$yx", T0 + 2ms);
  EXPECT_EQ(d.Next(T0 + 3ms).key, Ch('x'));
  EXPECT_EQ(Reports, (std::vector<std::pair<int, int>>{{69, 0}}));
  // Without a receiver a report is dropped all the same; what is not one stays an unknown key.
  EXPECT_EQ(Show(DecodeAll("\x1b[?69;1$yq")), Show({Ch('q')}));
  Reports.clear();
  EXPECT_EQ(Show(DecodeAll("\x1b[?69;$y\x1b[69;1$y\x1b[?69;1y", settings)),
            Show({Sc(255), Sc(255), Sc(255)}));
  EXPECT_TRUE(Reports.empty());
}

// The reports of the terminal's attributes are counted here.
int AttributeReports = 0;
void CountAttributesReport() { ++AttributeReports; }

TEST(KeyDecoder, AttributesReportsAreNoKeys) {
  KeyDecoderSettings settings;
  settings.attributesReport = CountAttributesReport;
  AttributeReports = 0;
  EXPECT_EQ(Show(DecodeAll("a\x1b[?1;2c\x1b[B\x1b[?64;1;2;6;22cb", settings)),
            Show({Ch('a'), Sc(80), Ch('b')}));
  EXPECT_EQ(AttributeReports, 2);
  // What is not one stays an unknown key, and reports nothing.
  AttributeReports = 0;
  EXPECT_EQ(Show(DecodeAll("\x1b[?c\x1b[?1;c\x1b[1;2c", settings)),
            Show({Sc(255), Sc(255), Sc(255)}));
  EXPECT_EQ(AttributeReports, 0);
}

TEST(KeyDecoder, AtEndATrailingEscIsComplete) {
  KeyDecoder d;
  d.Feed("a\x1b", T0);
  EXPECT_EQ(d.NextAtEnd().key, Ch('a'));
  auto r = d.NextAtEnd();
  ASSERT_EQ(r.status, Status::Key);
  EXPECT_EQ(r.key, Ch(27));
  EXPECT_EQ(d.NextAtEnd().status, Status::Empty);
}

}  // namespace
