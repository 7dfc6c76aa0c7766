/*
 * Runs a body in a forked child and rebuilds its events in the parent from a pipe. The child
 * writes trace lines through a TraceWriter; the parent reads to end of file, takes the outcome
 * from the run-end event, then collects the exit status, which can override that outcome.
 */
#include "Sim/kernel/run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Sim/kernel/trace.h"

namespace sim {

std::vector<RecordedEvent> RunResult::of_type(EventType type) const {
  std::vector<RecordedEvent> out;
  for (const auto& e : events) {
    if (e.type == type) out.push_back(e);
  }
  return out;
}

std::vector<RecordedEvent> RunResult::probes(std::string_view kind) const {
  std::vector<RecordedEvent> out;
  for (const auto& e : events) {
    if (e.type == EventType::kProbe && e.fields.value("kind", "") == kind) out.push_back(e);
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
  // fork copies unwritten stdio text, which both processes would then print.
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
    int status = 0;
    {
      TraceWriter writer(out);
      EventLog log;
      log.set_keeping(false);
      log.subscribe([&writer](const Event& e) { writer.write(e); });
      try {
        body(log);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "run: %s\n", error.what());
        status = 3;
      }
    }
    // The writer's block has ended, so its destructor has already passed on the last buffered
    // lines.
    std::fflush(out);
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips the exit handlers and static destructors inherited from the parent.
    _exit(status);
  }

  // While the parent holds a write end open, getline never sees end of file.
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, in)) > 0) {
    RecordedEvent e =
        RecordedEvent::from_json(nlohmann::json::parse(std::string_view(line, static_cast<size_t>(length))));
    if (e.type == EventType::kRunEnd) {
      result.outcome = e.fields.value("outcome", "");
      result.failure = e.fields.value("failure", "");
      result.end_cycle = e.cycle;
    }
    result.events.push_back(std::move(e));
  }
  std::free(line);
  std::fclose(in);

  int status = 0;
  // Waiting comes after reading: a child with more output than the pipe holds would otherwise
  // block forever.
  waitpid(pid, &status, 0);
  // A bad exit outranks a run-end event already received; the events read so far are kept.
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
