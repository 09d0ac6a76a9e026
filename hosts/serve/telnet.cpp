#include "hosts/serve/telnet.h"

#include <libtelnet.h>

#include <algorithm>

namespace serve {
namespace {

// What the server does itself and what it asks of the client. An option not listed is refused
// when the client offers or asks for it.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr std::size_t kMostTerminalType = 40;
// The most key bytes one receive() gives, whatever the stream inflates to.
constexpr std::size_t kMostKeyBytes = 4096;

}  // namespace

TelnetLink::TelnetLink() { telnet_ = telnet_init(kOptions, &TelnetLink::on_event, 0, this); }

TelnetLink::~TelnetLink() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetLink::start() {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetLink::receive(std::string_view bytes, std::string& keys) {
  // libtelnet starts inflating what follows a COMPRESS2 subnegotiation from anyone, asked for
  // or not; the server never asks for it, so such a subnegotiation is made one of an option
  // that means nothing here. The scan also notes a refusal to tell the size or the type
  // (libtelnet says nothing of a WONT to what it asked for).
  scratch_.assign(bytes);
  for (char& c : scratch_) {
    const auto b = static_cast<unsigned char>(c);
    switch (scan_) {
      case Scan::option:
        if (command_ == TELNET_WONT && b == TELNET_TELOPT_NAWS) naws_refused_ = true;
        if (command_ == TELNET_WONT && b == TELNET_TELOPT_TTYPE) ttype_refused_ = true;
        scan_ = Scan::data;
        break;
      case Scan::sb_option:
        if (b == TELNET_TELOPT_COMPRESS2) c = static_cast<char>(0xFE);
        scan_ = Scan::sb_data;
        break;
      case Scan::iac:
        command_ = b;
        scan_ = b == TELNET_SB ? Scan::sb_option : b >= TELNET_WILL && b <= TELNET_DONT ? Scan::option : Scan::data;
        break;
      case Scan::data:
        if (b == TELNET_IAC) scan_ = Scan::iac;
        break;
      case Scan::sb_data:
        if (b == TELNET_IAC) scan_ = Scan::sb_iac;
        break;
      case Scan::sb_iac:
        // IAC and any byte but SE or IAC inside a subnegotiation is malformed, and libtelnet reads
        // what follows in one of two ways, depending on whether it could parse what came before
        // (as a command, or with the next byte taken as one): made IAC SE, it ends plainly.
        if (b == TELNET_IAC) {
          scan_ = Scan::sb_data;
        } else {
          c = static_cast<char>(TELNET_SE);
          scan_ = Scan::data;
        }
        break;
    }
  }
  keys_ = &keys;
  telnet_recv(telnet_, scratch_.data(), scratch_.size());
  keys_ = nullptr;
}

void TelnetLink::send(std::string_view bytes) { telnet_send(telnet_, bytes.data(), bytes.size()); }

bool TelnetLink::take_interrupt() {
  const bool was = interrupt_;
  interrupt_ = false;
  return was;
}

void TelnetLink::on_event(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetLink*>(self)->event(*event);
}

void TelnetLink::event(telnet_event_t& ev) {
  switch (ev.type) {
    case TELNET_EV_DATA:
      for (std::size_t i = 0; i < ev.data.size; ++i) {
        const char c = ev.data.buffer[i];
        // Enter comes as CR LF or CR NUL; the LF or NUL after a CR is part of it.
        if (after_cr_ && (c == '\n' || c == '\0')) {
          after_cr_ = false;
          continue;
        }
        after_cr_ = c == '\r';
        if (keys_ != nullptr && keys_->size() < kMostKeyBytes) keys_->push_back(c);
      }
      break;
    case TELNET_EV_SEND:
      out_.append(ev.data.buffer, ev.data.size);
      break;
    case TELNET_EV_IAC:
      if (ev.iac.cmd == TELNET_IP || ev.iac.cmd == TELNET_BREAK) interrupt_ = true;
      break;
    case TELNET_EV_WILL:
      if (ev.neg.telopt == TELNET_TELOPT_TTYPE && terminal_type_.empty()) telnet_ttype_send(telnet_);
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (ev.sub.telopt == TELNET_TELOPT_NAWS && ev.sub.size == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(ev.sub.buffer);
        columns_ = (b[0] << 8) | b[1];
        rows_ = (b[2] << 8) | b[3];
        ++sizes_told_;
      }
      break;
    case TELNET_EV_TTYPE:
      if (ev.ttype.cmd == TELNET_TTYPE_IS && terminal_type_.empty() && ev.ttype.name != nullptr) {
        std::string name(ev.ttype.name);
        name.resize(std::min(name.size(), kMostTerminalType));
        // Kept printable: it goes into the server's log.
        for (char& c : name) {
          if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
        }
        terminal_type_ = name.empty() ? "?" : name;
      }
      break;
    default:
      // Warnings and errors on malformed sequences: libtelnet drops the sequence and goes on.
      break;
  }
}

}  // namespace serve
