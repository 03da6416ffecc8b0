/*
 * Gives tests folders on disk that clean up after themselves, plus helpers to fill and inspect
 * them. TempDir owns its folder from construction to destruction, and tests build paths below it
 * with the slash operator. PrivateTemp redirects TMPDIR instead and leaves its folder in place
 * when it ends.
 */
#pragma once
// A private temporary folder per test, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Support/ScopedEnvironment.hpp"

namespace orrin::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orrin-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
    // string then holds the real name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Removal has to list the folder and unlink its entries, which fails if a test took those
    // rights away. Errors go to ec because an exception leaving a destructor would end the
    // process.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty string, just like an empty file.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The names in a folder (none when it does not exist).
inline std::set<std::string> namesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  // A failed open or increment sets ec and ends the loop, keeping the names gathered so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

/// Points TMPDIR, and so the importer's staging folders, at a private
/// folder for one scope.
class PrivateTemp {
 public:
  explicit PrivateTemp(std::filesystem::path path) : path_(std::move(path)), tmpdir_("TMPDIR", path_.string()) {
    std::filesystem::create_directories(path_);
  }
  PrivateTemp(const PrivateTemp&) = delete;
  PrivateTemp& operator=(const PrivateTemp&) = delete;

  /// Whatever is left in the folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  // Must stay declared before tmpdir_, whose initialiser reads it after the constructor's argument
  // has been moved from.
  std::filesystem::path path_;
  ScopedEnvironment tmpdir_;
};

}  // namespace orrin::test
