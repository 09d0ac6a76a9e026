// One caller's telnet connection, on libtelnet: the options the server asks for, the caller's
// keys taken out of the telnet stream, and the show's bytes escaped into it.
//
// The server offers to echo and to suppress go-ahead, asks for binary both ways, and asks the
// caller's client for its window size (NAWS, sent again whenever it changes) and its terminal
// type. Whatever the caller sends, well formed or not, only ever turns into key bytes, a size,
// a terminal type or an interrupt: nothing in it can stop the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace serve {

class TelnetLink {
 public:
  TelnetLink();
  ~TelnetLink();
  TelnetLink(const TelnetLink&) = delete;
  TelnetLink& operator=(const TelnetLink&) = delete;

  // Sends the server's offers and requests.
  void start();
  // Bytes from the caller. The key bytes in them are appended to `keys`, at most 4 KiB of them
  // a call (a client may turn on compression of what it sends): a line end (CR LF or CR NUL, as
  // telnet sends Enter) is one CR.
  void receive(std::string_view bytes, std::string& keys);
  // Bytes for the caller, escaped for telnet, appended to outgoing().
  void send(std::string_view bytes);
  // What is to be written to the connection. The caller of the link empties it as it writes.
  std::string& outgoing() { return out_; }
  const std::string& outgoing() const { return out_; }

  // The window size the client last told; 0 while it has told none.
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // Counts the sizes told, so that a change is noticed.
  std::uint64_t sizes_told() const { return sizes_told_; }
  // The first terminal type the client named, as it named it; empty until then.
  const std::string& terminal_type() const { return terminal_type_; }
  // Whether the client asked for an interrupt (IP or BREAK) since the last call.
  bool take_interrupt();
  // Whether the client has answered what the server asked: its window size told or refused,
  // its terminal type told or refused. A client that ignores telnet never settles.
  bool settled() const {
    return (sizes_told_ > 0 || naws_refused_) && (!terminal_type_.empty() || ttype_refused_);
  }

 private:
  static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
  void event(telnet_event_t& event);

  telnet_t* telnet_ = nullptr;
  enum class Scan : unsigned char { data, iac, option, sb_option, sb_data, sb_iac };
  Scan scan_ = Scan::data;  // where the caller's stream stands, for the COMPRESS2 guard
  unsigned char command_ = 0;  // the command of the option being scanned
  std::string scratch_;
  std::string out_;
  std::string* keys_ = nullptr;  // where receive() puts key bytes
  bool after_cr_ = false;
  int columns_ = 0;
  int rows_ = 0;
  std::uint64_t sizes_told_ = 0;
  std::string terminal_type_;
  bool naws_refused_ = false;
  bool ttype_refused_ = false;
  bool interrupt_ = false;
};

}  // namespace serve
