#include "deck/hidden_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "deck/text.h"

extern char** environ;

namespace lumenark::deck {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(40);

std::string system_text(int error_number) { return std::strerror(error_number); }

// What one reader thread hands back. Shared with the thread, so a reader left behind after a kill
// still has somewhere to write.
struct PipeText {
  std::string bytes;
};

// Reads one pipe of the child to its end, then closes it. A read error ends the reading with what was
// read so far.
void deck_pipe_reader_thread(int fd, std::shared_ptr<PipeText> out) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out->bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_text(errno));
  return Pipe{fds[0], fds[1]};
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Ends the child's whole group and reaps the child, so neither a helper it started nor a zombie stays.
void kill_group(pid_t pid) {
  ::killpg(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(int stdout_fd, int stderr_fd) {
    // Own process group (pgid = child's pid); clean signal state so an ignored SIGPIPE or a blocked
    // signal of ours does not leak into the child.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (int e = posix_spawnattr_setflags(&attr_, static_cast<short>(flags))) return e;
    if (int e = posix_spawnattr_setpgroup(&attr_, 0)) return e;
    if (int e = posix_spawnattr_setsigmask(&attr_, &none)) return e;
    if (int e = posix_spawnattr_setsigdefault(&attr_, &all)) return e;
    if (int e = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return e;
    if (int e = posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO)) return e;
    if (int e = posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO)) return e;
    return 0;
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

Result<std::string> run_hidden_process(const std::vector<std::string>& command, std::chrono::seconds limit) {
  LUMENARK_ASSIGN_OR_RETURN(Pipe out, make_pipe());
  auto err_pipe = make_pipe();
  if (!err_pipe.ok()) {
    close_fd(out.read_end);
    close_fd(out.write_end);
    return err_pipe.error();
  }
  Pipe err = err_pipe.value();

  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int spawn_error;
  {
    SpawnSetup setup;
    spawn_error = setup.prepare(out.write_end, err.write_end);
    if (spawn_error == 0) {
      spawn_error = ::posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), environ);
    }
  }
  // The child holds its own copies of the write ends; ours must go, or the readers never see the end.
  close_fd(out.write_end);
  close_fd(err.write_end);
  if (spawn_error != 0) {
    close_fd(out.read_end);
    close_fd(err.read_end);
    return fail(system_text(spawn_error));
  }

  auto out_text = std::make_shared<PipeText>();
  auto err_text = std::make_shared<PipeText>();
  std::thread out_reader;
  std::thread err_reader;
  try {
    out_reader = std::thread(deck_pipe_reader_thread, out.read_end, out_text);
    out.read_end = -1;
    err_reader = std::thread(deck_pipe_reader_thread, err.read_end, err_text);
    err.read_end = -1;
  } catch (const std::system_error& e) {
    // No thread to drain a pipe: the child could block on it forever, so end it now.
    kill_group(pid);
    close_fd(out.read_end);
    close_fd(err.read_end);
    if (out_reader.joinable()) out_reader.join();
    return fail(std::string("could not read the program's output: ") + e.what());
  }

  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      std::string text = system_text(errno);
      kill_group(pid);
      out_reader.detach();
      err_reader.detach();
      return fail(std::move(text));
    }
    if (std::chrono::steady_clock::now() - started > limit) {
      kill_group(pid);
      // The readers end by themselves once the last holder of the pipes is gone.
      out_reader.detach();
      err_reader.detach();
      return fail("took too long");
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  // A helper the child started may still hold the pipes open; it ends with its group, so the
  // readers see the end of their pipes instead of waiting for it forever.
  ::killpg(pid, SIGKILL);
  out_reader.join();
  err_reader.join();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return trim_white_space(utf8_or_empty(std::move(out_text->bytes)));
  }
  std::string how = WIFEXITED(status) ? "exit code: " + std::to_string(WEXITSTATUS(status))
                                      : "signal: " + std::to_string(WTERMSIG(status));
  return fail("exited with " + how + ": " + trim_white_space(utf8_or_empty(std::move(err_text->bytes))));
}

}  // namespace lumenark::deck
