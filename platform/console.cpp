/*
 * Chooses between terminal control and plain stream input or output, depending on whether the
 * standard stream concerned is a terminal.
 */
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace slscan {

void clearConsole() {
  if (isatty(STDOUT_FILENO)) {
    std::cout << "\x1b[3J\x1b[2J\x1b[H" << std::flush;
  } else {
    std::cout << '\n';
  }
}

int waitForKey() {
  std::cout << std::flush;
  if (!isatty(STDIN_FILENO)) {
    return std::cin.get();  // std::char_traits eof is -1
  }
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return std::cin.get();
  termios raw = saved;
  // Without ICANON a key arrives before Enter is pressed.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // One byte at least and no timeout: read blocks until a key comes.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  unsigned char key = 0;
  const ssize_t n = read(STDIN_FILENO, &key, 1);
  // Restored before returning, whatever read gave, or the terminal would stay without echo.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return n == 1 ? key : -1;
}

}  // namespace slscan
