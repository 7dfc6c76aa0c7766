/*
 * Runs a simulation body in a forked child, so that a crash there becomes a result instead of
 * ending the caller. Events cross a pipe as one line of JSON each and are collected in order; a
 * run-end event supplies outcome, failure and end cycle. The child's exit status is examined last
 * and overrides outcome and failure if it shows a signal or a nonzero code.
 */
#include "Sim/run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace sim {

std::vector<Event> RunResult::of_type(std::string_view type) const {
  std::vector<Event> out;
  for (const auto& e : events) {
    if (e.type == type) out.push_back(e);
  }
  return out;
}

RunResult run_in_child(const std::function<void(EventLog& log)>& body) {
  RunResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    result.outcome = "crashed";
    result.failure = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    result.outcome = "crashed";
    result.failure = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    FILE* out = fdopen(fds[1], "w");
    EventLog log;
    log.set_keeping(false);
    log.subscribe([out](const Event& e) {
      const std::string line = e.to_json().dump();
      std::fwrite(line.data(), 1, line.size(), out);
      std::fputc('\n', out);
    });
    int status = 0;
    try {
      body(log);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "run: %s\n", error.what());
      status = 3;
    }
    std::fflush(out);
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips the exit handlers and static destructors inherited from the parent, and flushes
    // nothing, hence the flushes above.
    _exit(status);
  }

  // While the parent holds a write end, getline never sees end of file.
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, in)) > 0) {
    Event e = Event::from_json(nlohmann::json::parse(std::string_view(line, static_cast<size_t>(length))));
    if (e.type == "run-end") {
      result.outcome = e.fields.value("outcome", "");
      result.failure = e.fields.value("failure", "");
      result.end_cycle = e.cycle;
    }
    result.events.push_back(std::move(e));
  }
  std::free(line);
  std::fclose(in);

  int status = 0;
  // Waiting comes after reading to the end, because a child blocked on a full pipe could not exit.
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) {
    result.outcome = "crashed";
    result.failure = WIFSIGNALED(status) ? "child killed by signal " + std::to_string(WTERMSIG(status))
                                         : "child exited with status " + std::to_string(WEXITSTATUS(status));
  } else if (result.outcome.empty()) {
    result.outcome = "crashed";
    result.failure = "the run ended without a run-end event";
  }
  return result;
}

}  // namespace sim
