// The simulator program run as a user runs it, from a shell, and what it left behind: for the
// tests of the program itself (each test target defines THERMOMETER_SIM, the program's path).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace program_run {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `arg` as one word for sh.
inline std::string quoted(const std::string& arg) {
  std::string q = "'";
  for (const char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A directory of the test's own, made empty before it and removed after it, in which the program
// runs.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's name
    dir_ =
        std::filesystem::temp_directory_path() / ("thermometer-sim-test-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the program with `args`, in the test's own directory; stopped after `seconds` when given
  // (for what would otherwise wait for a client: the status is then timeout(1)'s 124).
  Outcome run(const std::vector<std::string>& args, int seconds = 0) {
    std::string command = "cd " + quoted(dir_.string()) + " && ";
    if (seconds > 0) command += "timeout --kill-after=2 " + std::to_string(seconds) + " ";
    command += quoted(THERMOMETER_SIM);
    for (const auto& a : args) command += " " + quoted(a);
    command += " >out.txt 2>err.txt </dev/null";
    const int raw =
        std::system(command.c_str());  // NOLINT(cert-env33-c): the program is run as a user runs it, from a shell
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(dir_ / "out.txt");
    r.err = read_file(dir_ / "err.txt");
    return r;
  }

  std::filesystem::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }

  std::filesystem::path dir_;
};

}  // namespace program_run
