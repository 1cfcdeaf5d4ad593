// A folder of the fuzz process's own under the temporary folder: made on first use,
// removed with all it holds when the process ends normally, as the replay of a corpus
// and a fuzzing run both do.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace tolvane::fuzzing {

// Empty when no folder could be made.
inline const std::filesystem::path& private_folder() {
  namespace fs = std::filesystem;
  struct Folder {
    fs::path path;
    Folder() {
      std::error_code failed;
      const fs::path temp = fs::temp_directory_path(failed);
      if (failed) return;
      std::mt19937_64 random{std::random_device{}()};
      for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path made = temp / ("tolvane-fuzz-" + std::to_string(random()));
        if (fs::create_directory(made, failed)) {
          path = made;
          return;
        }
        if (failed) return;
      }
    }
    ~Folder() {
      if (path.empty()) return;
      std::error_code ignored;
      // A folder that is the working folder cannot be removed on Windows.
      fs::current_path(path.parent_path(), ignored);
      fs::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace tolvane::fuzzing
