// Every example command of the documentation works as written, as a reader would type it in a
// fresh clone: each line of a fenced code block in README.md and docs/*.md whose first word is the
// program (thermometer-sim, or a path ending in it) is run by the shell, with that word replaced by
// the program built here, in a folder of its own that holds only the shipped scenarios. Examples
// of the interactive terminal are left out (tests/system/interactive_tmux.sh drives it), and so are
// those of the GDB server, which wait for gdb (tests/system/gdb_session.sh drives it), those of
// the served page, which serve until Ctrl-C (tests/system/web_page_test.py drives it), and those
// of --plot where no Python with matplotlib was found at configure time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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
    if (trimmed.find("--gdb") != std::string::npos) continue;    // waits for gdb: gdb_session.sh drives it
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
  const int raw = std::system(command.c_str());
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

}  // namespace
