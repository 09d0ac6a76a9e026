// Opens a window as talven-window does, on the same system libraries, draws in it and closes it;
// with the argument `leak` it first loses a block of its own. The sanitized window tests run it
// with their leak checker's settings: those must pass over what the libraries keep and still
// report the lost block.
#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>

#include "hosts/window/window.h"

namespace {

char* volatile g_block = nullptr;

[[gnu::noinline]] void lose_a_block() {
  g_block = new char[64];
  g_block = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 3;
  std::string error;
  if (std::unique_ptr<window::Window> w = window::Window::open(320, 240, false, &error)) {
    w->pump();
    w->draw();
    w->flip();
  } else {
    SDL_Quit();
    return 4;
  }
  if (argc > 1 && std::strcmp(argv[1], "leak") == 0) lose_a_block();
  SDL_Quit();
  return 0;
}
