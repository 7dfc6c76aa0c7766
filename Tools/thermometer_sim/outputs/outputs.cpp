#include "outputs/outputs.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <system_error>

namespace thermosim {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // symbolic links followed in one path, as the kernel follows at most

fs::path folder_of(const fs::path& file) {
  const fs::path parent = file.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// "out/png/" and "out/png" name the same folder.
fs::path without_trailing_slash(fs::path path) {
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

bool is_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Where a path leads: the absolute path with every symbolic link followed and "." and ".."
// resolved as the kernel resolves them, as far as it exists, and the rest as written (normalised);
// and the file itself when it exists.
struct Place {
  fs::path real;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

Place place_of(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  std::deque<fs::path> parts(absolute.begin(), absolute.end());
  fs::path real = "/";
  int links = 0;
  while (!parts.empty()) {
    const fs::path part = std::move(parts.front());
    parts.pop_front();
    if (part.empty() || part == "." || part == "/") continue;
    if (part == "..") {
      real = real.parent_path();
      continue;
    }
    fs::path next = real / part;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      for (const fs::path& rest : parts) next /= rest;
      real = next;
      break;
    }
    if (S_ISLNK(info.st_mode) && links < kMaxLinks) {
      ++links;
      std::error_code unreadable;
      const fs::path target = fs::read_symlink(next, unreadable);
      if (!unreadable) {
        parts.insert(parts.begin(), target.begin(), target.end());
        if (target.is_absolute()) real = "/";
        continue;
      }
    }
    real = std::move(next);
  }
  Place place;
  place.real = without_trailing_slash(real.lexically_normal());
  // The file itself as opening the path finds it (a link of /proc/self/fd may name a pipe, which
  // no path reaches).
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    place.exists = true;
    place.device = info.st_dev;
    place.inode = info.st_ino;
  }
  return place;
}

// The same file (hard links and links followed), or the same place for one that does not exist.
bool same(const Place& a, const Place& b) {
  if (a.exists != b.exists) return false;
  return a.exists ? a.device == b.device && a.inode == b.inode : a.real == b.real;
}

// `path` lies below `folder` (or is it).
bool inside(const fs::path& path, const fs::path& folder) {
  auto a = path.begin();
  for (auto b = folder.begin(); b != folder.end(); ++b, ++a) {
    if (a == path.end() || *a != *b) return false;
  }
  return true;
}

// The kernel's own file systems: no file can be made there, and for root opening what is there
// for writing succeeds while every write fails (or sets something: /proc/sys, /sys).
const char* kernel_file_system(const fs::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return nullptr;
  struct Kind {
    std::uint32_t magic;
    const char* name;
  };
  static constexpr Kind kKinds[] = {
      {PROC_SUPER_MAGIC, "proc"},       {SYSFS_MAGIC, "sysfs"},       {CGROUP_SUPER_MAGIC, "cgroup"},
      {CGROUP2_SUPER_MAGIC, "cgroup2"}, {DEBUGFS_MAGIC, "debugfs"},   {TRACEFS_MAGIC, "tracefs"},
      {SECURITYFS_MAGIC, "securityfs"}, {PSTOREFS_MAGIC, "pstore"},   {BPF_FS_MAGIC, "bpf"},
      {EFIVARFS_MAGIC, "efivarfs"},     {SELINUX_MAGIC, "selinuxfs"}, {SMACK_MAGIC, "smackfs"},
      {BINFMTFS_MAGIC, "binfmt_misc"},  {NSFS_MAGIC, "nsfs"},         {DEVPTS_SUPER_MAGIC, "devpts"},
      {HUGETLBFS_MAGIC, "hugetlbfs"},
  };
  const auto type = static_cast<std::uint32_t>(info.f_type);
  for (const Kind& kind : kKinds) {
    if (kind.magic == type) return kind.name;
  }
  return nullptr;
}

std::string kernel_note(const char* kind) {
  return "it is on " + std::string(kind) + ", a file system of the kernel's, which takes no output";
}

// Why no file can be made in the folder `dir`, which exists; empty when one can.
std::string cannot_make_in(const fs::path& dir) {
  if (const char* kind = kernel_file_system(dir)) return kernel_note(kind);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return {};
}

// Why the existing file `path` (of status `info`) cannot be opened for writing; empty when it can.
std::string cannot_write(const fs::path& path, const struct stat& info) {
  if (S_ISSOCK(info.st_mode)) return std::strerror(ENXIO);  // what opening a socket gives
  if (!S_ISREG(info.st_mode)) {
    // A device or a pipe: opening one may wait for a reader or act (a tape rewinds, a watchdog
    // starts), so its permission alone is asked.
    return ::access(path.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
  }
  if (const char* kind = kernel_file_system(path)) return kernel_note(kind);
  // Neither truncated nor created: opened and closed, the file is as it was.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return {};
}

const char* kind_of(const struct stat& info) {
  if (S_ISCHR(info.st_mode)) return "a character device";
  if (S_ISBLK(info.st_mode)) return "a block device";
  if (S_ISFIFO(info.st_mode)) return "a pipe";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  return "not a file";
}

std::string check_file(const std::string& option, const std::string& path, bool replaced) {
  const fs::path file(path);
  struct stat info {};
  const bool exists = ::stat(file.c_str(), &info) == 0;
  const int error = errno;
  if (!file.has_filename() || (exists && S_ISDIR(info.st_mode))) return option + ": '" + path + "' is a directory";
  // Through a symbolic link, the file is where the link leads: its folder is the target's.
  const fs::path folder = is_link(file) ? folder_of(place_of(file).real) : folder_of(file);
  if (exists) {
    if (replaced && !S_ISREG(info.st_mode)) {
      return option + ": '" + path + "' exists and is not a regular file (" + kind_of(info) +
             "), and only a regular file is replaced";
    }
    if (std::string why = cannot_write(file, info); !why.empty()) {
      return option + ": cannot write '" + path + "' (" + why + ")";
    }
    // Replaced: written beside itself, then renamed over itself.
    if (replaced) {
      if (std::string why = cannot_make_in(folder); !why.empty())
        return option + ": cannot write into '" + folder.string() + "' (" + why + ")";
    }
    return {};
  }
  if (error != ENOENT && error != ENOTDIR) {
    return option + ": cannot reach '" + path + "' (" + std::strerror(error) + ")";
  }
  return check_folder(option, folder);
}

}  // namespace

std::string check_folder(const std::string& option, const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return option + ": '" + dir.string() + "' exists and is not a directory";
    if (std::string why = cannot_make_in(dir); !why.empty()) {
      return option + ": cannot write into '" + dir.string() + "' (" + why + ")";
    }
    return {};
  }
  if (errno != ENOENT && errno != ENOTDIR) {
    return option + ": cannot reach '" + dir.string() + "' (" + std::strerror(errno) + ")";
  }
  // Missing: the nearest folder above that exists must be a folder that can be written into. A
  // link to a missing folder is followed: that folder is made.
  const std::string cannot = option + ": cannot create the directory '" + dir.string() + "': ";
  fs::path above = is_link(dir) ? place_of(dir).real : dir;
  for (;;) {
    above = folder_of(above);
    if (::stat(above.c_str(), &info) == 0) break;
    int error = errno;
    if (is_link(above)) {
      above = place_of(above).real;  // dangling: the folder it leads to is made
      if (::stat(above.c_str(), &info) == 0) break;
      error = errno;
    }
    if (error != ENOENT && error != ENOTDIR)
      return cannot + "cannot reach '" + above.string() + "' (" + std::strerror(error) + ")";
    if (above == above.root_path() || above == ".") return cannot + "no folder above it exists";
  }
  if (!S_ISDIR(info.st_mode)) return cannot + "'" + above.string() + "' is not a directory";
  if (std::string why = cannot_make_in(above); !why.empty()) {
    return cannot + "cannot write into '" + above.string() + "' (" + why + ")";
  }
  return {};
}

std::string check_output_file(const std::string& option, const std::string& path) {
  return check_file(option, path, false);
}

std::string check_replaced_file(const std::string& option, const std::string& path) {
  return check_file(option, path, true);
}

std::vector<std::string> check_plot_output(const std::string& plot_path, const std::string& trace_path,
                                           const std::string& png_dir, const std::string& vcd_path) {
  if (plot_path.empty()) return {};
  const Place plot = place_of(plot_path);
  if (!vcd_path.empty() && same(plot, place_of(vcd_path))) {
    return {"--vcd and --plot name the same file ('" + vcd_path + "' and '" + plot_path +
            "'): give each a file of its own"};
  }
  const Place trace = trace_path.empty() ? Place{} : place_of(trace_path);
  if (!trace_path.empty() && same(plot, trace)) {
    return {"--trace and --plot name the same file ('" + trace_path + "' and '" + plot_path +
            "'): give the picture a file of its own, such as " +
            (fs::path(trace_path).parent_path() / "plot.png").string()};
  }
  const Place png = png_dir.empty() ? Place{} : place_of(png_dir);
  if (!png_dir.empty() && same(plot, png)) {
    return {"--png and --plot name the same path ('" + png_dir + "'): give the picture a file of its own, such as " +
            (fs::path(png_dir) / "plot.png").string()};
  }
  if (!png_dir.empty() && inside(png.real, plot.real)) {
    return {"--png: '" + png_dir + "' would be inside the picture '" + plot_path + "'"};
  }
  if (!trace_path.empty() && inside(trace.real, plot.real)) {
    return {"--trace: '" + trace_path + "' would be inside the picture '" + plot_path + "'"};
  }
  if (!trace_path.empty() && inside(plot.real, trace.real)) {
    return {"--plot: '" + plot_path + "' would be inside the trace file '" + trace_path + "'"};
  }
  if (std::string problem = check_replaced_file("--plot", plot_path); !problem.empty()) return {std::move(problem)};
  return {};
}

namespace {

// An output file (`option` at `path`) and the PNG folder (either may be empty): not the same path,
// and the folder not inside the file. The message says to give `own` ("the trace a file of its
// own"), such as `example` in the folder, and names the file by `kind`.
std::string apart_from_png(const std::string& option, const std::string& path, const std::string& png_dir,
                           const char* own, const char* kind, const char* example) {
  if (path.empty() || png_dir.empty()) return {};
  const Place file = place_of(path), png = place_of(png_dir);
  if (same(file, png)) {
    return option + " and --png name the same path ('" + path + "' and '" + png_dir + "'): give " + own +
           ", such as " + (fs::path(png_dir) / example).string();
  }
  if (inside(png.real, file.real)) return "--png: '" + png_dir + "' would be inside the " + kind + " '" + path + "'";
  return {};
}

}  // namespace

std::vector<std::string> check_outputs(const std::string& trace_path, const std::string& png_dir,
                                       const std::string& vcd_path) {
  std::vector<std::string> problems;
  if (!vcd_path.empty()) {
    if (!trace_path.empty() && same(place_of(vcd_path), place_of(trace_path))) {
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

std::vector<std::string> check_apart(const std::vector<NamedOutput>& outputs) {
  std::vector<std::string> problems;
  std::vector<Place> places;
  places.reserve(outputs.size());
  std::map<std::string, std::size_t> by_identity;  // the first output of each file or place
  std::map<fs::path, std::size_t> files;           // the files (not the folders), by where they are
  auto named = [&](std::size_t i) { return outputs[i].option + " for " + outputs[i].owner; };
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Place& place = places.emplace_back(place_of(outputs[i].path));
    // An absolute path starts with '/', so the two kinds of key never meet. (Appended, not
    // `"#" + std::to_string(...)`: GCC 12 at -O3 takes that for an overflowing copy.)
    std::string key = place.exists ? "#" : place.real.string();
    if (place.exists) key += std::to_string(place.device) + ":" + std::to_string(place.inode);
    const auto [first, fresh] = by_identity.emplace(key, i);
    if (!fresh) {
      const std::size_t j = first->second;
      const bool files_both = !outputs[i].folder && !outputs[j].folder;
      problems.push_back(named(j) + " and " + named(i) + " name the same " + (files_both ? "file" : "path") + " ('" +
                         outputs[j].path + "' and " + "'" + outputs[i].path + "'): give each " +
                         (files_both ? "a file" : "a path") + " of its own");
    }
    if (!outputs[i].folder) files.emplace(place.real, i);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!outputs[i].folder) continue;
    for (fs::path above = places[i].real.parent_path(); !above.empty(); above = above.parent_path()) {
      if (const auto file = files.find(above); file != files.end()) {
        problems.push_back(outputs[i].option + ": '" + outputs[i].path + "' (for " + outputs[i].owner +
                           ") would be inside the file '" + outputs[file->second].path + "' (" + named(file->second) +
                           ")");
      }
      if (above == above.root_path()) break;
    }
  }
  return problems;
}

MadeFolders::~MadeFolders() {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    std::error_code ec;
    if (fs::is_empty(*it, ec) && !ec) fs::remove(*it, ec);
  }
}

std::string MadeFolders::make(const std::string& option, const fs::path& dir) {
  // The folders missing where the path leads, from the top down.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = place_of(dir).real; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.insert(missing.begin(), p);
    if (p == p.root_path()) break;
  }
  for (const fs::path& p : missing) {
    if (!fs::create_directory(p, ec) && ec) {
      return option + ": cannot create the directory '" + dir.string() + "': " + ec.message();
    }
    made_.push_back(p);
  }
  return {};
}

std::string MadeFolders::make_for_file(const std::string& option, const std::string& path) {
  const fs::path file(path);
  const fs::path folder = is_link(file) ? folder_of(place_of(file).real) : file.parent_path();
  if (folder.empty()) return {};
  return make(option, folder);
}

}  // namespace thermosim
