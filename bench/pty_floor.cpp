// The floor of the pseudo-terminal benchmark: the least a program can do
// for a key. It puts its terminal in raw mode and answers every read of
// input with one write of a reply of a fixed size: rows of text placed with
// cursor moves (screen rows 2 to 24, from column 1) and, last, "KEY n" at
// the top-left, n the number of keys answered (0 for the first screen, at
// the start). What it costs is what the terminal, the pseudo-terminal and
// the benchmark's own reading cost; a program's time beyond it is its own.
// It runs until its terminal closes or it reads "q".
//
// Usage: pty_floor REPLY_BYTES
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The reply for key n: exactly size bytes where size allows (at least the
// "KEY n" part).
std::string Reply(std::size_t size, long n) {
  char key[32];
  const int keyLength = std::snprintf(key, sizeof key, "\033[HKEY %07ld", n);
  static const char Text[] =
      "   ACCOUNT 0000123 REFERENCE 0004567  VORT UTILITIES  AMOUNT DUE 00123.45 ";
  std::string reply;
  int row = 2;
  while (reply.size() + static_cast<std::size_t>(keyLength) + 8 < size) {
    char move[16];
    std::snprintf(move, sizeof move, "\033[%d;1H", row);
    reply += move;
    const std::size_t room = size - static_cast<std::size_t>(keyLength) - reply.size();
    reply.append(Text, std::min(room, sizeof Text - 1));
    row = row == 24 ? 2 : row + 1;
  }
  return reply + key;
}

bool WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::atol(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: %s REPLY_BYTES\n", argv[0]);
    return 2;
  }
  const auto size = static_cast<std::size_t>(std::atol(argv[1]));
  termios saved{};
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  long keys = 0;
  bool going = WriteAll("\033[2J" + Reply(size, keys));
  while (going) {
    char input[4096];
    const ssize_t n = read(STDIN_FILENO, input, sizeof input);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (n == 1 && input[0] == 'q')) break;
    going = WriteAll(Reply(size, ++keys));
  }
  if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
