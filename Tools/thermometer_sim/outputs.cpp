/*
 * Checks that a run's output paths can be used and do not collide, and creates missing folders so
 * that unused ones can be removed again. The checks only look, with stat and access, and return
 * messages; an empty result means that no problem was found. Paths are compared in a normalised
 * form but quoted as they were typed. Clashes between outputs are looked for first and end the
 * check at once; only then is each path tested for writing. MadeFolders is the part that changes
 * the disk: it records folders as it creates them, and its destructor removes those that are still
 * empty.
 */
#include "outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace thermosim {

namespace {

namespace fs = std::filesystem;

// A bare name such as "plot.png" has an empty parent path, which stat could not look up; "."
// stands for the same folder.
fs::path folder_of(const fs::path& file) {
  const fs::path parent = file.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The path as a comparable absolute form: "out/./png/" and "out/png" are the same.
fs::path normal(const fs::path& path) {
  // Works on the text of the path alone, so it also serves for paths that do not exist yet.
  // Symbolic links are not followed.
  std::error_code ec;
  fs::path p = fs::absolute(path, ec).lexically_normal();
  // A trailing slash leaves an empty last component, and taking the parent drops it. The root has
  // no file name either and is kept as it is.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

// Compares whole components, so "/w/out2" is not inside "/w/out". Equal paths count as inside,
// which is why the callers test for equality first. Both paths must have gone through normal().
bool inside(const fs::path& path, const fs::path& folder) {
  auto a = path.begin();
  for (auto b = folder.begin(); b != folder.end(); ++b, ++a) {
    if (a == path.end() || *a != *b) return false;
  }
  return true;
}

}  // namespace

std::string check_folder(const std::string& option, const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return option + ": '" + dir.string() + "' exists and is not a directory";
    // Creating entries in a folder takes the right to search it as well as the right to write.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
      return option + ": cannot write into '" + dir.string() + "' (" + std::strerror(errno) + ")";
    }
    return {};
  }
  // ENOTDIR means that a part of the path is a file. It goes on to the walk below, which finds
  // that file: for "notes.txt/png" the message ends with "'notes.txt' is not a directory".
  if (errno != ENOENT && errno != ENOTDIR) {
    return option + ": cannot reach '" + dir.string() + "' (" + std::strerror(errno) + ")";
  }
  // Missing: the nearest folder above that exists must be a folder that can be written into.
  const std::string cannot = option + ": cannot create the directory '" + dir.string() + "': ";
  fs::path above = dir;
  for (;;) {
    above = folder_of(above);
    if (::stat(above.c_str(), &info) == 0) break;
    if (errno != ENOENT && errno != ENOTDIR)
      return cannot + "cannot reach '" + above.string() + "' (" + std::strerror(errno) + ")";
    // The root and "." are their own folder_of, so without this stop the loop would never end.
    if (above == above.root_path() || above == ".") return cannot + "no folder above it exists";
  }
  if (!S_ISDIR(info.st_mode)) return cannot + "'" + above.string() + "' is not a directory";
  if (::access(above.c_str(), W_OK | X_OK) != 0) {
    return cannot + "cannot write into '" + above.string() + "' (" + std::strerror(errno) + ")";
  }
  return {};
}

std::string check_output_file(const std::string& option, const std::string& path) {
  const fs::path file(path);
  struct stat info {};
  const bool exists = ::stat(file.c_str(), &info) == 0;
  // A path ending in a slash has no file name and is refused as a directory even if nothing exists
  // there.
  if (!file.has_filename() || (exists && S_ISDIR(info.st_mode))) return option + ": '" + path + "' is a directory";
  if (exists) {
    if (::access(file.c_str(), W_OK) != 0)
      return option + ": cannot write '" + path + "' (" + std::strerror(errno) + ")";
    return {};
  }
  // A missing file needs a folder that can be written into or created; for an existing file only
  // the file itself is tested.
  return check_folder(option, folder_of(file));
}

std::vector<std::string> check_plot_output(const std::string& plot_path, const std::string& trace_path,
                                           const std::string& png_dir, const std::string& vcd_path) {
  if (plot_path.empty()) return {};
  const fs::path plot = normal(plot_path);
  if (!vcd_path.empty() && plot == normal(vcd_path)) {
    return {"--vcd and --plot name the same file ('" + vcd_path + "' and '" + plot_path +
            "'): give each a file of its own"};
  }
  if (!trace_path.empty() && plot == normal(trace_path)) {
    return {"--trace and --plot name the same file ('" + trace_path + "' and '" + plot_path +
            "'): give the picture a file of its own, such as " +
            (fs::path(trace_path).parent_path() / "plot.png").string()};
  }
  if (!png_dir.empty() && plot == normal(png_dir)) {
    return {"--png and --plot name the same path ('" + png_dir + "'): give the picture a file of its own, such as " +
            (fs::path(png_dir) / "plot.png").string()};
  }
  // The picture is a file, so nothing can lie beneath it: --plot out/a.png with --png
  // out/a.png/frames is refused. The reverse, a picture inside the PNG folder, is allowed.
  if (!png_dir.empty() && inside(normal(png_dir), plot)) {
    return {"--png: '" + png_dir + "' would be inside the picture '" + plot_path + "'"};
  }
  if (!trace_path.empty() && inside(normal(trace_path), plot)) {
    return {"--trace: '" + trace_path + "' would be inside the picture '" + plot_path + "'"};
  }
  if (!trace_path.empty() && inside(plot, normal(trace_path))) {
    return {"--plot: '" + plot_path + "' would be inside the trace file '" + trace_path + "'"};
  }
  if (std::string problem = check_output_file("--plot", plot_path); !problem.empty()) return {std::move(problem)};
  return {};
}

namespace {

// An output file (`option` at `path`) and the PNG folder (either may be empty): not the same path,
// and the folder not inside the file. The message says to give `own` ("the trace a file of its
// own"), such as `example` in the folder, and names the file by `kind`.
std::string apart_from_png(const std::string& option, const std::string& path, const std::string& png_dir,
                           const char* own, const char* kind, const char* example) {
  if (path.empty() || png_dir.empty()) return {};
  const fs::path file = normal(path), png = normal(png_dir);
  if (file == png) {
    return option + " and --png name the same path ('" + path + "' and '" + png_dir + "'): give " + own +
           ", such as " + (fs::path(png_dir) / example).string();
  }
  // Only this direction is a clash. A file within the PNG folder is fine, and the message above
  // even suggests one.
  if (inside(png, file)) return "--png: '" + png_dir + "' would be inside the " + kind + " '" + path + "'";
  return {};
}

}  // namespace

std::vector<std::string> check_outputs(const std::string& trace_path, const std::string& png_dir,
                                       const std::string& vcd_path) {
  std::vector<std::string> problems;
  if (!vcd_path.empty()) {
    const fs::path vcd = normal(vcd_path);
    if (!trace_path.empty() && vcd == normal(trace_path)) {
      problems.push_back("--trace and --vcd name the same file ('" + trace_path + "' and '" + vcd_path +
                         "'): give each a file of its own");
      return problems;
    }
    if (std::string clash = apart_from_png("--vcd", vcd_path, png_dir, "the waveforms a file of their own",
                                           "waveform file", "run.vcd");
        !clash.empty()) {
      problems.push_back(std::move(clash));
      return problems;
    }
  }
  if (!trace_path.empty()) {
    if (std::string clash =
            apart_from_png("--trace", trace_path, png_dir, "the trace a file of its own", "trace file", "trace.jsonl");
        !clash.empty()) {
      problems.push_back(std::move(clash));
      return problems;
    }
  }
  // With the clashes ruled out, the outputs are tested independently, so one call can report a
  // problem for each of the three.
  if (!trace_path.empty()) {
    if (std::string problem = check_output_file("--trace", trace_path); !problem.empty())
      problems.push_back(std::move(problem));
  }
  if (!vcd_path.empty()) {
    if (std::string problem = check_output_file("--vcd", vcd_path); !problem.empty())
      problems.push_back(std::move(problem));
  }
  if (!png_dir.empty()) {
    if (std::string problem = check_folder("--png", png_dir); !problem.empty()) problems.push_back(std::move(problem));
  }
  return problems;
}

MadeFolders::~MadeFolders() {
  // Goes from the last made to the first, because a folder is empty only once the one inside it is
  // gone: "out/png" before "out". The error_code forms keep the destructor from throwing on a file
  // system error, and a folder that cannot be examined is left alone.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    std::error_code ec;
    if (fs::is_empty(*it, ec) && !ec) fs::remove(*it, ec);
  }
}

std::string MadeFolders::make(const std::string& option, const fs::path& dir) {
  // The folders missing, from the top down.
  std::vector<fs::path> missing;
  std::error_code ec;
  // If only "out" exists, "out/png/x" gives the list "out/png", "out/png/x". A relative path ends
  // at its empty parent; the root is its own parent and needs the break.
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.insert(missing.begin(), p);
    if (p == p.root_path()) break;
  }
  for (const fs::path& p : missing) {
    // create_directory returns false without an error when the folder already exists, which is no
    // failure here. After a real failure the folders made so far stay recorded for the destructor.
    if (!fs::create_directory(p, ec) && ec) {
      return option + ": cannot create the directory '" + dir.string() + "': " + ec.message();
    }
    made_.push_back(p);
  }
  return {};
}

}  // namespace thermosim
