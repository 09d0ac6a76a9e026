// The telnet link as a table: what the caller's bytes turn into (keys, a size, a terminal type,
// an interrupt) for well-formed and malformed telnet, whole or a byte at a time.
#include <stddef.h>
#include <libtelnet.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "hosts/serve/telnet.h"

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string keys;
  int columns = 0, rows = 0;  // the size told last; 0: none
  std::string terminal_type = "";
  bool interrupt = false;
};

std::string iac(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

const Case kCases[] = {
    {"text", "Vortex", "Vortex"},
    {"enter as CR NUL, CR LF or CR alone", std::string("a\r\0b\r\nc\rd", 9), "a\rb\rc\rd"},
    {"an escaped 255", iac({'x', 255, 255, 'y'}), "x\xFFy"},
    {"a window size", iac({255, 250, 31, 0, 100, 0, 30, 255, 240}) + "k", "k", 100, 30},
    {"a window size with an escaped 255", iac({255, 250, 31, 1, 255, 255, 0, 25, 255, 240}), "", 511, 25},
    {"the last of two sizes counts", iac({255, 250, 31, 0, 60, 0, 20, 255, 240, 255, 250, 31, 0, 80, 0, 25, 255, 240}),
     "", 80, 25},
    {"a size of the wrong length is ignored", iac({255, 250, 31, 0, 80, 255, 240}) + "z", "z"},
    {"the terminal type, kept printable", iac({255, 250, 24, 0, 'x', 't', 1, 255, 240}), "", 0, 0, "xt?"},
    {"interrupt and break", iac({255, 244}) + "q" + iac({255, 243}), "q", 0, 0, "", true},
    {"options no one asked for, NOP, GA, AYT", iac({255, 251, 90, 255, 253, 153, 255, 241, 255, 249, 255, 246}) + "ok",
     "ok"},
    {"an unknown subnegotiation", iac({255, 250, 200, 1, 2, 3, 255, 240}) + "ok", "ok"},
    {"a lone IAC SE", iac({255, 240}) + "ok", "ok"},
    {"IAC and a byte that is no command", iac({255, 1}) + "ok", "ok"},
    {"compression that was never asked for", iac({255, 250, 86, 255, 240}) + "plain", "plain"},
    {"an escaped 255 before SB is data", iac({255, 255, 250, 86}) + "k", "\xFF\xFA\x56k"},
    {"a subnegotiation cut short by IAC and a byte ends there, and no compression after it",
     iac({255, 250, 36, 1, 255, 'x', 250, 86, 255, 240}) + "plain", "\xFAVplain"},
    {"IAC IAC inside a subnegotiation ends nothing", iac({255, 250, 200, 255, 255, 250, 86, 255, 240}) + "ok", "ok"},
};

// A case is named by what it is, in test listings too.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TelnetCases : public testing::TestWithParam<Case> {};

TEST_P(TelnetCases, WholeAndByteByByteAlike) {
  const Case& c = GetParam();
  for (const bool byte_by_byte : {false, true}) {
    SCOPED_TRACE(byte_by_byte ? "a byte at a time" : "whole");
    serve::TelnetLink link;
    std::string keys;
    if (byte_by_byte) {
      for (const char b : c.in) link.receive(std::string_view(&b, 1), keys);
    } else {
      link.receive(c.in, keys);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(link.columns(), c.columns);
    EXPECT_EQ(link.rows(), c.rows);
    EXPECT_EQ(link.terminal_type(), c.terminal_type);
    EXPECT_EQ(link.take_interrupt(), c.interrupt);
  }
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetCases, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

TEST(Telnet, OffersEchoAndSuppressGoAheadAndAsksForBinarySizeAndType) {
  serve::TelnetLink link;
  link.start();
  const std::string& out = link.outgoing();
  for (const auto& [what, bytes] : {std::pair{"WILL ECHO", iac({255, 251, 1})}, {"WILL SGA", iac({255, 251, 3})},
                                    {"DO SGA", iac({255, 253, 3})}, {"WILL BINARY", iac({255, 251, 0})},
                                    {"DO BINARY", iac({255, 253, 0})}, {"DO NAWS", iac({255, 253, 31})},
                                    {"DO TTYPE", iac({255, 253, 24})}}) {
    EXPECT_NE(out.find(bytes), std::string::npos) << what;
  }
  // A client that will tell its type is asked for it.
  link.outgoing().clear();
  std::string keys;
  link.receive(iac({255, 251, 24}), keys);
  EXPECT_NE(link.outgoing().find(iac({255, 250, 24, 1, 255, 240})), std::string::npos);
  // What the show sends is escaped.
  link.outgoing().clear();
  link.send("a\xFF");
  EXPECT_EQ(link.outgoing(), "a\xFF\xFF");
}

// The start waits until the client has answered both questions, told or refused; a client that
// says it will tell but has not yet, or ignores telnet, has not settled.
TEST(Telnet, SettlesOnceTheSizeAndTheTypeAreToldOrRefused) {
  const std::string size = iac({255, 251, 31, 255, 250, 31, 0, 80, 0, 25, 255, 240});
  const std::string type = iac({255, 251, 24, 255, 250, 24, 0, 'A', 'N', 'S', 'I', 255, 240});
  const std::string no_size = iac({255, 252, 31}), no_type = iac({255, 252, 24});
  const struct {
    const char* name;
    std::string in;
    bool settled;
  } cases[] = {
      {"size and type told", size + type, true},
      {"both refused", no_size + no_type, true},
      {"size told, type refused", size + no_type, true},
      {"nothing said", "", false},
      {"keys only", "hello", false},
      {"size told, type not yet", size + iac({255, 251, 24}), false},
      {"will tell its size, not yet told", iac({255, 251, 31}) + type, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve::TelnetLink link;
    link.start();
    std::string keys;
    link.receive(c.in, keys);
    EXPECT_EQ(link.settled(), c.settled);
  }
}

// A subnegotiation that never ends is cut at libtelnet's limit; the link goes on.
TEST(Telnet, AnEndlessSubnegotiationIsBoundedAndTheLinkGoesOn) {
  serve::TelnetLink link;
  std::string keys;
  link.receive(iac({255, 250, 24}) + std::string(100000, 'x'), keys);
  EXPECT_LT(keys.size(), 100000u);
  keys.clear();
  link.receive(iac({255, 240}) + "ok" + iac({255, 250, 31, 0, 80, 0, 25, 255, 240}), keys);
  EXPECT_TRUE(keys.ends_with("ok")) << keys.size();
  EXPECT_EQ(link.columns(), 80);
}

}  // namespace
