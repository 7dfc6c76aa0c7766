// The outputs of a run, the trace file, the folder of PNG files, the waveform file and the picture
// of the plot: what would keep them from being written, found without creating or truncating
// anything (for --check, and before a run touches anything), and the folders they need, made so
// that a later failure leaves none behind.
//
// Every output follows a symbolic link to what it names, as opening a file does. Two outputs are
// the same when they are the same file (device and inode, for one that exists; hard links
// included) or would be created at the same place (the path with every link followed, made
// absolute and normal). Whether a file can be written is judged as the run would fail, for root
// too: a file that exists is opened for writing (not truncated, not created), a folder must let
// files be made in it, and no output goes on a file system of the kernel's own (proc, sysfs, ...),
// where opening succeeds for root and every write fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace thermosim {

// A folder that an output goes into: it exists and can be written into, or it can be created (the
// nearest folder above it that exists can be written into). The message names `option`, or is
// empty when the folder will do.
std::string check_folder(const std::string& option, const std::filesystem::path& dir);

// An output file that the run opens and writes into (the trace, the waveform file), given by
// `option`: not a directory, writable if it exists (a device or a pipe too), else in a folder that
// will do.
std::string check_output_file(const std::string& option, const std::string& path);

// An output file that the run replaces as a whole (the picture of the plot, written beside it and
// renamed over it): as check_output_file, but what exists must be a regular file; a device, a pipe
// or a socket is never replaced.
std::string check_replaced_file(const std::string& option, const std::string& path);

// Everything the run would refuse about its outputs (any may be empty: not written): the trace
// file, the PNG folder and the waveform file, and each apart from the others (not the same file,
// the PNG folder not inside a file). Complete messages, "--trace: ...", "--png: ...", "--vcd: ...".
std::vector<std::string> check_outputs(const std::string& trace_path, const std::string& png_dir,
                                       const std::string& vcd_path = "");

// The picture of --plot (empty: none): checked by check_replaced_file; not the trace file, the PNG
// folder or the waveform file, and neither of the first two inside it. Complete messages,
// "--plot: ...".
std::vector<std::string> check_plot_output(const std::string& plot_path, const std::string& trace_path,
                                           const std::string& png_dir, const std::string& vcd_path = "");

// One output of several runs, for check_apart.
struct NamedOutput {
  std::string option;   // "--trace", "--png", ...
  std::string path;     // as the run names it
  std::string owner;    // whose it is, for messages (the scenario)
  bool folder = false;  // the PNG folder, into which the run writes its files
};

// Outputs kept apart: no two are the same file or folder, and no folder is inside a file. Complete
// messages naming the outputs and their owners, one per clash; empty when they are apart.
std::vector<std::string> check_apart(const std::vector<NamedOutput>& outputs);

// Folders made for the outputs; on destruction those made are removed again (deepest first, and
// only while empty) unless keep() was called.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders();

  // Makes `dir` and the folders above it that are missing (where a symbolic link leads to a
  // missing folder, that folder). The error, or empty.
  std::string make(const std::string& option, const std::filesystem::path& dir);
  // Makes the folders that the file `path` is to be created in (through a link, its target's).
  std::string make_for_file(const std::string& option, const std::string& path);
  void keep() { made_.clear(); }

 private:
  std::vector<std::filesystem::path> made_;  // in the order made
};

}  // namespace thermosim
