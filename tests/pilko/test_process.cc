/*
 * Provides the helpers for tests that run built programs: the build folder, a scratch folder made
 * by mkdtemp and deleted with its contents on destruction, whole-file reads, and a child process
 * run through posix_spawn. run_process builds argv and an edited copy of the current environment,
 * then connects the child's stdout and stderr to two pipes. It drains both pipes with poll until
 * each reaches end of file, then waits for the child and records its exit code. A failure before
 * the child runs returns status -1 with empty output.
 */
#include "pilko/test_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qz::pilko::test {

std::string build_dir() {
  const char* dir = std::getenv("ZEF_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

Temporary_Dir::Temporary_Dir() {
  char pattern[] = "/tmp/pilko-test-XXXXXX";
  // When mkdtemp fails, path_ stays empty, and the destructor then skips removal.
  if (mkdtemp(pattern) != nullptr) path_ = pattern;
}

Temporary_Dir::~Temporary_Dir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened inserts nothing, so the result is an empty string.
  s << in.rdbuf();
  return s.str();
}

Process_Result run_process(std::vector<std::string> args,
                           const std::vector<std::string>& environment) {
  Process_Result r;
  std::vector<char*> argv;
  // argv points into the strings of args, which is taken by value, so they live until posix_spawn
  // has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  // For "NAME=VALUE" and for a bare "NAME" alike, the name is the part before '=', or the whole
  // string when there is none.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool changed = false;
    // An inherited variable is dropped when any change names it, whether that change sets it or
    // removes it. For example, {"HOME"} and {"HOME=/x"} both drop the inherited HOME here.
    for (const std::string& change : environment) changed |= name_of(change) == name_of(entry);
    if (!changed) env.push_back(entry);
  }
  for (const std::string& change : environment) {
    // Only entries with '=' are added back, so a bare name stays removed. This is how {"HOME=/x"}
    // ends up with exactly one HOME.
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return r;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid = -1;
  // posix_spawn takes argv[0] as a path and does not search PATH.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write ends; otherwise read would never see end of file and the loop
  // below would not end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  // Both outputs are read as they come, so neither pipe can fill up.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    // A timeout of -1 makes poll wait until at least one pipe is readable or closed.
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      // A finished pipe's fd is set to -1; poll ignores negative descriptors and this check skips
      // them.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1, as for a child that never started.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace qz::pilko::test
