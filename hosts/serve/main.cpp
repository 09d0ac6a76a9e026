// talven-serve: the show as a telnet board (hosts/serve/server.h).
#include "hosts/serve/server.h"

int main(int argc, char** argv) {
  serve::ServerOptions options;
  const int status = serve::parse_options(argc, argv, options);
  if (status >= 0) return status;
  return serve::run_server(options);
}
