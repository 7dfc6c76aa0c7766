// Every example command of the documentation works as written, as a reader would type it in a
// fresh clone: each line of a fenced code block in README.md and docs/*.md whose first word is the
// program (thermometer-sim, or a path ending in it) is run by the shell, with that word replaced by
// the program built here, in a folder of its own that holds only the shipped scenarios. Examples
// of the interactive terminal are left out (tests/tools/interactive_tmux.sh drives it), and so are
// those of the served page, which serve until Ctrl-C (tests/tools/web_page_test.py drives it), and
// those of --plot where no Python with matplotlib was found at configure time.
//
// The gdb examples run as written too, each against the server its page started before it: every
// gdb-multiarch command, and every session typed at gdb's prompt (a block of `(gdb) ` lines, after
// the gdb command before it), against the simulator's GDB server, QEMU's, or (for the board's
// OpenOCD, which answers the same commands) the simulator standing in for it. The folder holds the
// target image where the pages name it; the ports are free ones in place of the pages' own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using program_run::quoted;
using program_run::read_file;

struct Example {
  std::string file;  // relative to the repository, as "docs/trace.md"
  int line = 0;
  std::string command;  // as written, without the program's word
};

void PrintTo(const Example& e, std::ostream* out) {
  *out << e.file << ":" << e.line << ": thermometer-sim" << e.command;
}

bool names_the_program(const std::string& word) {
  const std::string name = "thermometer-sim";
  return word == name || (word.size() > name.size() &&
                          word.compare(word.size() - name.size() - 1, std::string::npos, "/" + name) == 0);
}

std::vector<Example> examples_in(const fs::path& root, const std::string& file) {
  std::vector<Example> found;
  std::istringstream text(read_file(root / file));
  std::string line;
  bool in_block = false;
  for (int number = 1; std::getline(text, line); ++number) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const std::string trimmed = line.substr(start);
    if (trimmed.compare(0, 3, "```") == 0) {
      in_block = !in_block;
      continue;
    }
    if (!in_block) continue;
    const std::size_t word_end = trimmed.find(' ');
    if (!names_the_program(trimmed.substr(0, word_end))) continue;
    if (trimmed.find("--interactive") != std::string::npos) continue;
    if (trimmed.find("--gdb") != std::string::npos) continue;    // waits for gdb: the gdb examples below
    if (trimmed.find("--serve") != std::string::npos) continue;  // serves until Ctrl-C: web_page_test.py drives it
    // Drawn with Python's matplotlib: left out where it is missing, as the plot tests are.
    if (!THERMO_PLOT_AVAILABLE && trimmed.find("--plot") != std::string::npos) continue;
    found.push_back({file, number, word_end == std::string::npos ? "" : trimmed.substr(word_end)});
  }
  return found;
}

std::vector<Example> all_examples() {
  const fs::path root(REPO_DIR);
  std::vector<std::string> files = {"README.md"};
  std::vector<std::string> docs;
  for (const auto& entry : fs::directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md") docs.push_back("docs/" + entry.path().filename().string());
  }
  std::sort(docs.begin(), docs.end());
  files.insert(files.end(), docs.begin(), docs.end());
  std::vector<Example> examples;
  for (const std::string& file : files) {
    for (Example& e : examples_in(root, file)) examples.push_back(std::move(e));
  }
  return examples;
}

class DocExample : public ::testing::TestWithParam<Example> {};

TEST_P(DocExample, runs_as_written_in_a_fresh_clone) {
  const Example& example = GetParam();
  const fs::path dir = fs::temp_directory_path() /
                       ("thermometer-sim-doc-" + std::to_string(::getpid()) + "-" +
                        example.file.substr(example.file.rfind('/') + 1) + "-" + std::to_string(example.line));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(fs::path(REPO_DIR) / "scenarios", dir / "scenarios", fs::copy_options::recursive);
  const std::string command = "cd " + quoted(dir.string()) + " && " + quoted(THERMOMETER_SIM) + example.command +
                              " >out.txt 2>err.txt </dev/null";
  const int raw = std::system(command.c_str());  // NOLINT(cert-env33-c): the example runs as a user types it
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const std::string err = read_file(dir / "err.txt");
  EXPECT_EQ(status, 0) << example.file << ":" << example.line << ": thermometer-sim" << example.command << "\n" << err;
  EXPECT_EQ(err, "") << example.file << ":" << example.line;
  fs::remove_all(dir);
}

std::string example_name(const ::testing::TestParamInfo<Example>& info) {
  std::string name;
  for (const char c : info.param.file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_line_" + std::to_string(info.param.line);
}

INSTANTIATE_TEST_SUITE_P(Docs, DocExample, ::testing::ValuesIn(all_examples()), example_name);

// The extraction itself: the examples this test exists for are among those found.
TEST(DocExamples, the_readme_and_the_simulator_page_have_examples) {
  bool readme = false, simulator = false;
  for (const Example& e : all_examples()) {
    readme =
        readme || (e.file == "README.md" && e.command == " scenarios/buttons.scn --png out/ --trace out/trace.jsonl");
    simulator = simulator || e.file == "docs/simulator.md";
  }
  EXPECT_TRUE(readme) << "the README's first example (folders of the outputs created)";
  EXPECT_TRUE(simulator);
}

// ---- the gdb examples ------------------------------------------------------------------------

struct GdbExample {
  enum class Server : std::uint8_t { kNone, kSimulator, kOpenOcd, kQemu };
  std::string file;
  int line = 0;
  Server server = Server::kNone;
  std::string server_command;      // as written (continued lines joined)
  std::string gdb_command;         // as written
  std::vector<std::string> typed;  // a session: the commands typed at gdb's prompt
  std::vector<std::string> shown;  // the lines the page shows gdb printing, in order
};

void PrintTo(const GdbExample& e, std::ostream* out) { *out << e.file << ":" << e.line << ": " << e.gdb_command; }

std::string first_word(const std::string& command) { return command.substr(0, command.find(' ')); }

// The lines of the fenced blocks of a page, continued lines joined, by block.
struct Block {
  std::vector<std::pair<int, std::string>> lines;  // line number, text
};
std::vector<Block> blocks_in(const std::string& text) {
  std::vector<Block> blocks;
  std::istringstream in(text);
  std::string line;
  bool in_block = false;
  std::string pending;
  int pending_line = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::size_t start = line.find_first_not_of(' ');
    const std::string trimmed = start == std::string::npos ? "" : line.substr(start);
    if (trimmed.compare(0, 3, "```") == 0) {
      in_block = !in_block;
      if (in_block) blocks.emplace_back();
      continue;
    }
    if (!in_block || trimmed.empty()) continue;
    if (pending.empty()) pending_line = number;
    if (trimmed.back() == '\\') {
      pending += trimmed.substr(0, trimmed.size() - 1);
      continue;
    }
    blocks.back().lines.emplace_back(pending_line, pending + trimmed);
    pending.clear();
  }
  return blocks;
}

std::vector<GdbExample> gdb_examples() {
  const fs::path root(REPO_DIR);
  std::vector<std::string> files = {"README.md"};
  for (const auto& entry : fs::directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md") files.push_back("docs/" + entry.path().filename().string());
  }
  std::sort(files.begin() + 1, files.end());
  std::vector<GdbExample> examples;
  for (const std::string& file : files) {
    GdbExample current;  // the server and gdb command in force
    current.file = file;
    for (const Block& block : blocks_in(read_file(root / file))) {
      GdbExample session = current;
      for (const auto& [number, text] : block.lines) {
        const std::string word = first_word(text);
        if (text.rfind("(gdb) ", 0) == 0 || text == "(gdb)") {
          if (session.typed.empty()) session.line = number;
          session.typed.push_back(text.size() > 6 ? text.substr(6) : "");
        } else if (!session.typed.empty()) {
          session.shown.push_back(text);
        } else if (names_the_program(word) && text.find("--gdb") != std::string::npos) {
          current.server = GdbExample::Server::kSimulator;
          current.server_command = text;
        } else if (word == "openocd" && text.find(" -c ") == std::string::npos) {
          current.server = GdbExample::Server::kOpenOcd;
          current.server_command = text;
        } else if (word == "qemu-system-arm" && text.find(" -gdb ") != std::string::npos) {
          current.server = GdbExample::Server::kQemu;
          current.server_command = text;
        } else if (word == "gdb-multiarch") {
          current.line = number;
          current.gdb_command = text;
          examples.push_back(current);
        }
      }
      if (!session.typed.empty()) examples.push_back(session);
    }
  }
  return examples;
}

std::string replaced(const std::string& text, const std::regex& what, const std::string& with) {
  return std::regex_replace(text, what, with, std::regex_constants::format_first_only);
}

// The port a command gives after `what` (the first run of digits there), or 0.
int port_in(const std::string& text, const std::regex& what) {
  std::smatch m;
  return std::regex_search(text, m, what) ? std::stoi(m[2].str()) : 0;
}

const std::regex kGdbTarget(R"((target (?:extended-)?remote [^ ']*:)([0-9]+))");
const std::regex kSimulatorPort(R"((--gdb )([0-9]+))");
const std::regex kQemuPort(R"((-gdb tcp:[^ ]*:)([0-9]+))");

// A port of 127.0.0.1 that was free a moment ago, or 0.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

// Whether something listens on 127.0.0.1:port (read from the kernel's table, without connecting:
// QEMU's gdb stub would take a connection for gdb's).
bool listening(std::uint16_t port) {
  std::istringstream table(read_file("/proc/net/tcp"));
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

// A server started in the background, ended with its test.
class Background {
 public:
  explicit Background(const std::string& command) : pid_(::fork()) {
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Background() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

 private:
  pid_t pid_;
};

// A line the page shows gdb printing, as a pattern: runs of spaces stand for any, and so do runs
// of digits (the times and cycles of this build's image, which a rebuilt firmware moves).
std::regex shown_pattern(const std::string& line) {
  std::string pattern;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == ' ') {
      pattern += " +";
      while (i < line.size() && line[i] == ' ') ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      pattern += "[0-9]+";
      while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    } else {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
      ++i;
    }
  }
  return std::regex(pattern + "$");
}

class DocGdbExample : public ::testing::TestWithParam<GdbExample> {};

TEST_P(DocGdbExample, runs_as_written_against_its_server) {
  const GdbExample& e = GetParam();
  ASSERT_NE(e.server, GdbExample::Server::kNone) << "no server is started before it on its page";
  ASSERT_FALSE(e.gdb_command.empty()) << "a session with no gdb command before it on its page";
  const fs::path dir =
      fs::temp_directory_path() / ("thermometer-sim-doc-gdb-" + std::to_string(::getpid()) + "-" +
                                   e.file.substr(e.file.rfind('/') + 1) + "-" + std::to_string(e.line));
  fs::remove_all(dir);
  fs::create_directories(dir / "build" / "target");
  fs::copy(fs::path(REPO_DIR) / "scenarios", dir / "scenarios", fs::copy_options::recursive);
  fs::copy_file(THERMO_TARGET_IMAGE, dir / "build" / "target" / "thermometer.elf");
  const std::string cd = "cd " + quoted(dir.string()) + " && ";

  // The server, on a free port.
  const int page_port = port_in(e.gdb_command, kGdbTarget);
  std::uint16_t port = 0;
  std::optional<Background> server;
  if (e.server == GdbExample::Server::kQemu) {
    if (std::string(QEMU_PROGRAM).empty()) GTEST_SKIP() << "no qemu-system-arm";
    EXPECT_EQ(port_in(e.server_command, kQemuPort), page_port) << "the page's gdb connects elsewhere";
    port = free_port();
    ASSERT_NE(port, 0);
    const std::string command = replaced(e.server_command, kQemuPort, "$01" + std::to_string(port));
    server.emplace(cd + "exec " + quoted(QEMU_PROGRAM) + command.substr(command.find(' ')) +
                   " >server.out 2>server.err </dev/null");
    for (int i = 0; i < 100 && !listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(listening(port)) << read_file(dir / "server.err");
  } else {
    // OpenOCD stands in as the simulator: the same commands are answered.
    const std::string command = e.server == GdbExample::Server::kSimulator
                                    ? replaced(e.server_command, kSimulatorPort, "$010")
                                    : std::string("thermometer-sim --core image --gdb 0");
    EXPECT_EQ(e.server == GdbExample::Server::kSimulator ? port_in(e.server_command, kSimulatorPort) : 3333, page_port)
        << "the page's gdb connects elsewhere";
    server.emplace(cd + "exec " + quoted(THERMOMETER_SIM) + command.substr(command.find(' ')) +
                   " >server.out 2>server.err </dev/null");
    const std::regex waiting(R"(waiting for gdb on 127\.0\.0\.1:([0-9]+))");
    std::smatch m;
    for (int i = 0; i < 100; ++i) {
      const std::string out = read_file(dir / "server.out");
      if (std::regex_search(out, m, waiting)) {
        port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(port, 0) << read_file(dir / "server.out") << read_file(dir / "server.err");
  }

  // gdb, with the session's commands on its input (a terminal's user would type them).
  {
    std::ofstream typed(dir / "typed.gdb");
    for (const std::string& command : e.typed) typed << command << "\n";
  }
  const std::string gdb = replaced(e.gdb_command, kGdbTarget, "$01" + std::to_string(port));
  const std::string command = cd + "timeout --kill-after=5 60 " + quoted(GDB_PROGRAM) + gdb.substr(gdb.find(' ')) +
                              " <typed.gdb >gdb.out 2>&1";
  const int raw = std::system(command.c_str());  // NOLINT(cert-env33-c): gdb is run as a user runs it
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  server.reset();
  const std::string out = read_file(dir / "gdb.out");
  EXPECT_EQ(status, 0) << "(124: gdb did not finish, a continue that never stopped)\n" << out;
  for (const char* failure :
       {"Remote connection closed", "Connection refused", "Remote communication error", "Protocol error",
        "Target does not support", "No symbol", "is not defined", "Cannot access", "Cannot insert", "exited normally",
        "exited with code", "Remote failure", "Ignoring packet", "Load failed", "monitor: "})
    EXPECT_EQ(out.find(failure), std::string::npos) << failure << "\n" << out;
  // Every continue stopped where a breakpoint was.
  const auto count = [&out](const std::regex& what) {
    return std::distance(std::sregex_iterator(out.begin(), out.end(), what), std::sregex_iterator());
  };
  EXPECT_EQ(count(std::regex(R"((Temporary breakpoint|Breakpoint) [0-9]+, )")), count(std::regex("Continuing\\.")))
      << out;
  // What the page shows gdb printing, in its order.
  std::istringstream lines(out);
  std::string line;
  for (const std::string& shown : e.shown) {
    const std::regex pattern = shown_pattern(shown);
    bool found = false;
    while (!found && std::getline(lines, line)) found = std::regex_search(line, pattern);
    EXPECT_TRUE(found) << "the page shows \"" << shown << "\"; gdb printed:\n" << out;
  }
  if (e.server != GdbExample::Server::kQemu) {
    EXPECT_EQ(read_file(dir / "server.err"), "");
  }
  fs::remove_all(dir);
}

std::string gdb_example_name(const ::testing::TestParamInfo<GdbExample>& info) {
  std::string name;
  for (const char c : info.param.file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_line_" + std::to_string(info.param.line);
}

INSTANTIATE_TEST_SUITE_P(Docs, DocGdbExample, ::testing::ValuesIn(gdb_examples()), gdb_example_name);

// The extraction itself: the debugging page's examples are all found, each with its server.
TEST(DocExamples, the_debugging_page_has_gdb_examples_for_each_server) {
  using Server = GdbExample::Server;
  std::vector<Server> found;
  bool session = false;
  for (const GdbExample& e : gdb_examples()) {
    if (e.file != "docs/flashing.md") continue;
    found.push_back(e.server);
    session = session || (!e.typed.empty() && !e.shown.empty() && e.server == Server::kSimulator);
  }
  for (const Server server : {Server::kOpenOcd, Server::kSimulator, Server::kQemu})
    EXPECT_NE(std::find(found.begin(), found.end(), server), found.end()) << static_cast<int>(server);
  EXPECT_TRUE(session) << "the session that stops where a press is evaluated";
}

}  // namespace
