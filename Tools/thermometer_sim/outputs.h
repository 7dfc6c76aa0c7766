// The outputs of a run, the trace file, the folder of PNG files and the waveform file: what would keep them from
// being written, found without creating or truncating anything (for --check, and before a run
// touches anything), and the folders they need, made so that a later failure leaves none behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace thermosim {

// A folder that an output goes into: it exists and can be written into, or it can be created (the
// nearest folder above it that exists can be written into). The message names `option`, or is
// empty when the folder will do.
std::string check_folder(const std::string& option, const std::filesystem::path& dir);

// An output file (the trace, the waveform file) given by `option`: not a directory, writable if it
// exists, else in a folder that will do.
std::string check_output_file(const std::string& option, const std::string& path);

// Everything the run would refuse about its outputs (any may be empty: not written): the trace
// file, the PNG folder and the waveform file, and each apart from the others (not the same path,
// the PNG folder not inside a file). Complete messages, "--trace: ...", "--png: ...", "--vcd: ...".
std::vector<std::string> check_outputs(const std::string& trace_path, const std::string& png_dir,
                                       const std::string& vcd_path = "");

// The picture of --plot (empty: none): not a directory, writable if it exists, else in a folder
// that will do; not the trace file, the PNG folder or the waveform file. Complete messages,
// "--plot: ...".
std::vector<std::string> check_plot_output(const std::string& plot_path, const std::string& trace_path,
                                           const std::string& png_dir, const std::string& vcd_path = "");

// Folders made for the outputs; on destruction those made are removed again (deepest first, and
// only while empty) unless keep() was called.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders();

  // Makes `dir` and the folders above it that are missing. The error, or empty.
  std::string make(const std::string& option, const std::filesystem::path& dir);
  void keep() { made_.clear(); }

 private:
  std::vector<std::filesystem::path> made_;  // in the order made
};

}  // namespace thermosim
