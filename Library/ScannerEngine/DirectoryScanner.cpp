#include "ScannerEngine/DirectoryScanner.hpp"
#include "Platform/PathNames.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

#include "Core/Models.hpp"
#include "Platform/CheckedPath.hpp"
#include "Platform/MountTable.hpp"

namespace orrin {

namespace {

/// Every folder below the root is opened relative to its parent's
/// descriptor and never through a link, so a folder swapped for a link
/// while the walk runs is not entered.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// Hidden names (our own ".tam-*.tmp" temporaries among them) and the
/// metadata and recycle folders of other systems.
bool isSkippedName(std::string_view name) {
  if (name.starts_with('.')) return true;
  return std::find(DirectoryScanner::excludedNames.begin(), DirectoryScanner::excludedNames.end(),
                   name) != DirectoryScanner::excludedNames.end();
}


/// "json" in any letter case; no other character lower-cases to one of
/// these letters, so an ASCII comparison is exact.
bool isJSONExtension(std::string_view ext) {
  constexpr std::string_view json = "json";
  return std::equal(ext.begin(), ext.end(), json.begin(), json.end(),
                    [](char a, char b) { return (a | 0x20) == b; });
}

/// An open folder stream that owns its descriptor.
class FolderStream {
 public:
  explicit FolderStream(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (fd >= 0 && !dir_) ::close(fd);
  }
  ~FolderStream() {
    if (dir_) ::closedir(dir_);
  }
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;

  explicit operator bool() const { return dir_ != nullptr; }
  DIR* stream() const { return dir_; }
  int fd() const { return ::dirfd(dir_); }

 private:
  DIR* dir_;
};

/// The names of one folder, sorted byte-wise. The storage is kept per depth
/// and reused for every folder at that depth.
class Listing {
 public:
  struct Item {
    std::uint32_t offset;
    std::uint32_t length;
    unsigned char type;  ///< d_type: DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN, ...
  };

  /// Reads every name but "." and ".."; false when reading stopped early
  /// (the names read so far are kept).
  bool read(DIR* dir) {
    names_.clear();
    items_.clear();
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(dir);
      if (!d) return errno == 0;
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      items_.push_back({static_cast<std::uint32_t>(names_.size()),
                        static_cast<std::uint32_t>(name.size()), d->d_type});
      names_.append(name).push_back('\0');  // each name stays usable as a C string
    }
  }

  void sort() {
    std::sort(items_.begin(), items_.end(),
              [this](const Item& a, const Item& b) { return name(a) < name(b); });
  }

  const std::vector<Item>& items() const { return items_; }
  std::string_view name(const Item& item) const { return {names_.data() + item.offset, item.length}; }
  const char* cName(const Item& item) const { return names_.data() + item.offset; }

 private:
  std::string names_;
  std::vector<Item> items_;
};

struct FileID {
  dev_t device;
  ino_t inode;
  bool operator==(const FileID&) const = default;
};

/// One walk over one root: the batch, the counters and the reused buffers.
class Walk {
 public:
  Walk(std::size_t batchSize, bool collectJSON, const DirectoryScanner::BatchHandler& onBatch,
       std::stop_token stop, std::shared_ptr<const PlaceholderProbe> probe,
       const std::filesystem::path& root)
      : batchSize_(batchSize), collectJSON_(collectJSON), onBatch_(onBatch),
        stop_(std::move(stop)), probe_(std::move(probe)), root_(root) {
    batch_.reserve(batchSize_);
  }

  DirectoryScanner::Result run(const FolderStream& root, const struct stat& status) {
    ancestors_.push_back({status.st_dev, status.st_ino});
    visitFolder(root, 0);
    checkStop();
    if (!batch_.empty()) onBatch_(std::move(batch_));
    return std::move(result_);
  }

 private:
  void visitFolder(const FolderStream& folder, std::size_t depth) {
    if (levels_.size() <= depth) levels_.emplace_back();
    Listing& listing = levels_[depth];
    if (!listing.read(folder.stream())) ++result_.errors;
    listing.sort();
    for (const auto& item : listing.items()) {
      checkStop();
      visitEntry(folder.fd(), listing, item, depth);
    }
  }

  void visitEntry(int folder, const Listing& listing, const Listing::Item& item, std::size_t depth) {
    const std::string_view name = listing.name(item);
    if (isSkippedName(name)) return;
    switch (item.type) {
      case DT_DIR: descend(folder, listing.cName(item), name, depth); return;
      case DT_REG: visitFile(folder, listing.cName(item), name, nullptr); return;
      case DT_UNKNOWN: visitUntyped(folder, listing.cName(item), name, depth); return;
      default: return;  // links, devices, pipes and sockets are never recorded
    }
  }

  /// File systems that do not report entry types in the listing.
  void visitUntyped(int folder, const char* cName, std::string_view name, std::size_t depth) {
    struct stat status;
    if (::fstatat(folder, cName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      ++result_.errors;
      return;
    }
    if (S_ISDIR(status.st_mode)) descend(folder, cName, name, depth);
    else if (S_ISREG(status.st_mode)) visitFile(folder, cName, name, &status);
  }

  void descend(int parent, const char* cName, std::string_view name, std::size_t depth) {
    const FolderStream folder(::openat(parent, cName, folderFlags));
    struct stat status;
    if (!folder || ::fstat(folder.fd(), &status) != 0) {
      ++result_.errors;
      return;
    }
    const FileID id{status.st_dev, status.st_ino};
    // A bind mount of an ancestor would lead round in a circle.
    if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) return;
    const auto prefixLength = prefix_.size();
    prefix_.append(name).push_back('/');
    ancestors_.push_back(id);
    visitFolder(folder, depth + 1);
    ancestors_.pop_back();
    prefix_.resize(prefixLength);
  }

  /// `known` is the file's status when it has been read already.
  void visitFile(int folder, const char* cName, std::string_view name, const struct stat* known) {
    const auto ext = extensionOf(name);
    if (collectJSON_ && isJSONExtension(ext)) {
      result_.jsonPaths.push_back(relativePath(name));
      return;
    }
    if (!MediaTypes::isInventoried(ext)) return;
    struct stat status;
    if (!known) {
      if (::fstatat(folder, cName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        ++result_.errors;
        return;
      }
      if (!S_ISREG(status.st_mode)) return;  // replaced since the listing was read
      known = &status;
    }
    record(name, *known);
  }

  void record(std::string_view name, const struct stat& status) {
    ScannedEntry entry;
    entry.relPath = relativePath(name);
    entry.size = status.st_size;
    entry.mtime = dateOf(status.st_mtim);
    if (probe_ && isPlaceholder(entry.relPath)) entry.availability = Availability::placeholder;
    batch_.push_back(std::move(entry));
    ++result_.mediaCount;
    if (batch_.size() >= batchSize_) handOver();
  }

  bool isPlaceholder(const std::string& relPath) const {
    const auto path = joinChecked(root_, relPath);
    return path && probe_->isPlaceholder(*path);
  }

  void handOver() {
    checkStop();
    onBatch_(std::move(batch_));
    batch_.clear();  // a moved-from vector is valid but unspecified
    batch_.reserve(batchSize_);
  }

  std::string relativePath(std::string_view name) const {
    std::string path;
    path.reserve(prefix_.size() + name.size());
    path.append(prefix_).append(name);
    return path;
  }

  void checkStop() const {
    if (stop_.stop_requested()) throw CancellationError();
  }

  const std::size_t batchSize_;
  const bool collectJSON_;
  const DirectoryScanner::BatchHandler& onBatch_;
  const std::stop_token stop_;
  const std::shared_ptr<const PlaceholderProbe> probe_;  ///< nullptr: no placeholder tests
  const std::filesystem::path& root_;

  DirectoryScanner::Result result_;
  std::vector<ScannedEntry> batch_;
  std::string prefix_;               ///< relative path of the current folder plus "/", or ""
  std::vector<FileID> ancestors_;    ///< the folders on the current path, root first
  std::deque<Listing> levels_;       ///< one listing per depth; a deque keeps references stable
};

}  // namespace

DirectoryScanner::DirectoryScanner(int batchSize, bool collectJSON,
                                   std::shared_ptr<const PlaceholderProbe> placeholders)
    : batchSize_(std::max(1, batchSize)), collectJSON_(collectJSON), placeholders_(std::move(placeholders)) {}

DirectoryScanner::Result DirectoryScanner::scan(const std::filesystem::path& root,
                                                const BatchHandler& onBatch,
                                                std::stop_token stop) const {
  // The root itself may be reached through a link: the caller has resolved it.
  const FolderStream folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status;
  if (!folder || ::fstat(folder.fd(), &status) != 0)
    throw OrrinError::sourceUnavailable(root.string());
  auto probe = isNetworkVolume(root) ? nullptr : placeholders_;
  Walk walk(static_cast<std::size_t>(batchSize_), collectJSON_, onBatch, std::move(stop),
            std::move(probe), root);
  return walk.run(folder, status);
}

bool DirectoryScanner::isPlaceholderNow(const PlaceholderProbe* probe, const std::filesystem::path& path,
                                        bool network) {
  return !network && probe && probe->isPlaceholder(path);
}

bool DirectoryScanner::isNetworkVolume(const std::filesystem::path& path) {
  const auto mount = MountTable::mountOf(path);
  return mount && MountTable::isNetworkFilesystem(mount->fsType);
}

}  // namespace orrin
