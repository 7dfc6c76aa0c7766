// How --plot finds what draws it: the first interpreter that imports matplotlib (THERMO_PYTHON,
// then python3, then /usr/bin/python3), and the script; and what it says when there is none.
#include "outputs/plot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Fixture whose interpreters are small shell scripts that ignore their arguments and exit with a
// fixed status, so the results do not depend on whether this machine has matplotlib.
class PlotSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Tests within one process
    // share the path, so what an aborted run left there is removed first.
    dir_ = fs::temp_directory_path() / ("thermometer-sim-plot-search-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Stand-ins for interpreters: one without matplotlib (the import fails), one with it.
    without_ = program("without", "exit 1");
    with_ = program("with", "exit 0");
    script_ = (dir_ / "plot-run.py").string();
    // An empty file is enough, as the tests check only which path is found.
    std::ofstream(script_) << "";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string program(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    // The stream is a temporary, closed at the end of this statement: the script is complete on
    // disk before it can be run, and Linux refuses to execute a file still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  fs::path dir_;
  std::string without_, with_, script_;
};

TEST_F(PlotSearch, the_first_interpreter_that_imports_matplotlib_is_chosen) {
  // Never created, so this candidate cannot even be started; the search has to go on past it as it
  // does past a failed import.
  const std::string missing = (dir_ / "no-such-python").string();
  EXPECT_EQ(thermosim::find_python({missing, without_, with_}), with_);
  EXPECT_EQ(thermosim::find_python({with_, without_}), with_);
  EXPECT_EQ(thermosim::find_python({missing, without_}), std::nullopt);
}

TEST_F(PlotSearch, thermo_python_comes_first_then_python3_then_debians) {
  ASSERT_EQ(::setenv("THERMO_PYTHON", with_.c_str(), 1), 0);
  EXPECT_EQ(thermosim::python_candidates(), (std::vector<std::string>{with_, "python3", "/usr/bin/python3"}));
  ASSERT_EQ(::setenv("THERMO_PYTHON", "", 1), 0);  // empty: as if unset
  EXPECT_EQ(thermosim::python_candidates(), (std::vector<std::string>{"python3", "/usr/bin/python3"}));
  ASSERT_EQ(::unsetenv("THERMO_PYTHON"), 0);
  EXPECT_EQ(thermosim::python_candidates(), (std::vector<std::string>{"python3", "/usr/bin/python3"}));
}

TEST_F(PlotSearch, without_matplotlib_the_message_says_how_to_install_it) {
  std::string error;
  // The script exists, so only the interpreter can make this fail.
  EXPECT_FALSE(thermosim::find_plotter({script_}, {without_}, error));
  EXPECT_EQ(error, "--plot: draws with Python 3 and matplotlib, and none of the interpreters tried (" + without_ +
                       ") imports matplotlib; install them with scripts/setup.sh, or the Debian package "
                       "python3-matplotlib (apt-get install python3-matplotlib), or name an interpreter that has it "
                       "in THERMO_PYTHON");
}

TEST_F(PlotSearch, the_script_is_the_first_that_exists_and_a_missing_one_is_named) {
  const std::string missing = (dir_ / "share" / "plot-run.py").string();
  std::string error;
  const auto found = thermosim::find_plotter({missing, script_}, {with_}, error);
  ASSERT_TRUE(found) << error;
  EXPECT_EQ(found->script, script_);
  EXPECT_EQ(found->python, with_);
  // Now the interpreter is good and the script is missing. The same string is passed again, and
  // the exact comparison below needs it to hold this message alone.
  EXPECT_FALSE(thermosim::find_plotter({missing}, {with_}, error));
  EXPECT_EQ(error, "--plot: cannot find the plot script plot-run.py (looked for " + missing + ")");
}

// The program looks beside itself first (an installed tree), then in the source tree it was
// built from, where the script is.
TEST_F(PlotSearch, the_program_looks_beside_an_installed_program_then_in_its_source_tree) {
  const std::vector<std::string> places = thermosim::plot_script_candidates();
  // An assertion that ends the test, since both places are indexed below.
  ASSERT_EQ(places.size(), 2u);
  // Checked from the end backwards, share/thermometer-sim/plot-run.py, because what precedes it
  // depends on where the program stands.
  EXPECT_EQ(fs::path(places[0]).filename(), "plot-run.py");
  EXPECT_EQ(fs::path(places[0]).parent_path().filename(), "thermometer-sim");
  EXPECT_EQ(fs::path(places[0]).parent_path().parent_path().filename(), "share");
  EXPECT_TRUE(fs::is_regular_file(places[1])) << places[1];
}

}  // namespace
