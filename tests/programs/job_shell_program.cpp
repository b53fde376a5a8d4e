// A job-control shell in miniature, for the end-to-end tests of stops. It
// runs its arguments as one job, in a process group of its own in the
// terminal's foreground, as an interactive shell runs a command:
// - SIGUSR2 stops the job: the signal named by JOB_STOP_SIGNAL (a number,
//   SIGTSTP by default) goes to the job's group, as Ctrl-Z would send it.
// - Once the job has stopped, the shell takes the terminal back, puts its
//   own modes back (as bash does for a job that stops) and writes
//   "[job stopped]".
// - SIGUSR1 is fg: the job gets the terminal again and SIGCONT.
// The shell ends with the job's exit status (128 + n for a signal n).
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

void Say(const char* text) {
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, text, std::strlen(text));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Say("usage: job_shell_program PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const char* named = std::getenv("JOB_STOP_SIGNAL");
  const int stopSignal = named != nullptr ? std::atoi(named) : SIGTSTP;

  // A shell in the background of its own terminal must not stop when it
  // takes the terminal back.
  signal(SIGTTOU, SIG_IGN);
  struct termios shellModes {};
  const bool haveModes = tcgetattr(STDIN_FILENO, &shellModes) == 0;

  sigset_t waited, before;
  sigemptyset(&waited);
  for (int s : {SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&waited, s);
  sigprocmask(SIG_BLOCK, &waited, &before);

  const pid_t job = fork();
  if (job < 0) return 127;
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    signal(SIGTTOU, SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);

  for (;;) {
    const int s = sigwaitinfo(&waited, nullptr);
    if (s == SIGUSR2) {
      kill(-job, stopSignal);
    } else if (s == SIGUSR1) {
      tcsetpgrp(STDIN_FILENO, job);
      kill(-job, SIGCONT);
    } else if (s == SIGCHLD) {
      int status = 0;
      while (waitpid(job, &status, WNOHANG | WUNTRACED) == job) {
        if (WIFSTOPPED(status)) {
          tcsetpgrp(STDIN_FILENO, getpgrp());
          if (haveModes) tcsetattr(STDIN_FILENO, TCSADRAIN, &shellModes);
          Say("\r\n[job stopped]\r\n");
        } else if (WIFEXITED(status)) {
          return WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
          return 128 + WTERMSIG(status);
        }
      }
    }
  }
}
