// A folder of a test's own: made fresh under the temporary folder, open as a directory for a
// machine to write in, and removed with everything in it when the test is done (folders a test
// made read-only included).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace support {

class Scratch {
 public:
  // /tmp/<name>-XXXXXX, or wherever TMPDIR says.
  explicit Scratch(const std::string& name = "talven-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
    path = pattern;
    fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~Scratch() {
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    writable(path);
    std::filesystem::remove_all(path, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::filesystem::path path;
  int fd = -1;  // the folder, for pc::Machine::set_directory and the *at() calls

  // The path of `name` in the folder.
  std::string file(const std::string& name) const { return (path / name).string(); }

 private:
  // Gives back what the test took from its folders, so that they can be emptied.
  static void writable(const std::filesystem::path& dir) {
    ::chmod(dir.c_str(), 0700);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
      if (entry.is_directory(error) && !entry.is_symlink(error)) writable(entry.path());
    }
  }
};

}  // namespace support
