#pragma once
// A stored copy as the removers see it: reached below its root one folder at
// a time without following any link, so neither a stored path nor a link
// planted in a store leads outside the root or to another copy; a regular
// file only. Its identity is taken when it is opened, and it is removed only
// while its name, and the path the trash renames by, still lead to that very
// file, unchanged in its attributes, or else still holding the bytes last
// read and holding still while it is read again.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "HashEngine/FileHasher.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/FileStatus.hpp"
#include "Platform/Trash.hpp"
#include "Storage/SourceAccess.hpp"

namespace orrin {

class CheckedFile {
 public:
  /// The file a name leads to, as far as a change of it shows: the same
  /// inode with the same size and times is taken as unchanged.
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    static Identity of(const struct stat& info);
    /// Two names of one file, changed or not.
    bool sameFile(const Identity& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const Identity&) const = default;
  };

  /// What happens to a file the trash does not take.
  enum class Fallback { keep, deleteOutright };

  /// Opens `relPath` ("/"-separated) below `root`, which is taken as given.
  /// Throws `OrrinError::deletionNotSafe("Ungültiger Pfad: …")` when
  /// `joinChecked` refuses the path, std::system_error naming `relPath`
  /// when a folder or the file cannot be opened or a folder on the way is a
  /// link, and NotRegularFileError naming `url()` when the name leads to a
  /// FIFO, device or folder (found without waiting on it). Its attributes
  /// are read through `status`.
  static CheckedFile open(const std::filesystem::path& root, const std::string& relPath,
                          const FileStatus& status = {});

  /// `open`, or nothing when the file is gone: nothing exists at its path
  /// (the file or a folder on the way) below a root that opened and is the
  /// very folder `pinned` names, taken when the run resolved the root. A
  /// volume that vanished leaves no folder or another one at its mount point;
  /// then, as without `pinned`, `open`'s error is thrown.
  static std::optional<CheckedFile> openUnlessGone(const std::filesystem::path& root,
                                                   const std::optional<Identity>& pinned,
                                                   const std::string& relPath, const FileStatus& status = {});
  /// The folder the resolved `root` of `source` leads to now, for
  /// `openUnlessGone`; nothing when it cannot be read or is not the folder
  /// the source's bookmark (for writing or reading) was made of.
  static std::optional<Identity> rootIdentity(const Source& source, bool forWriting,
                                              const std::filesystem::path& root);

  const std::string& relPath() const { return relPath_; }
  /// root/relPath: the path the trash renames by.
  const std::filesystem::path& url() const { return url_; }
  /// The file as opened.
  const Identity& identity() const { return identity_; }

  /// SHA-256 of the whole file, from its first byte; kept for `remove`.
  /// Throws like `FileHasher::sha256`.
  FileDigest read(std::stop_token stop = {});

  /// Whether the name in the opened folder and the path both still lead to
  /// the file as opened, unchanged.
  bool unchanged() const;

  /// Moves the file to the trash (`trash`; empty: the user's), its info
  /// recording `removal`, once it is found `unchanged`, or else `settled`;
  /// otherwise throws `OrrinError::deletionNotSafe(changedReason)`. When the
  /// trash fails, its error is thrown (`keep`), or the file is deleted
  /// through its folder after the same check (`deleteOutright`); a failed
  /// deletion throws std::system_error naming `relPath`. Never removes a
  /// folder. Throws `CancellationError` when `stop` ends a second read.
  void remove(Fallback fallback, const std::string& changedReason, const Trash::Mover& trash,
              const Trash::Removal& removal, std::stop_token stop = {});

 private:
  CheckedFile() = default;

  /// Whether the name still leads to the file as opened and, read once
  /// more, it has the bytes `read` last gave and holds still meanwhile; its
  /// attributes as read now are then its identity. Changed attributes alone
  /// are no change of the file where a file system reports them late: FUSE
  /// and network shares keep them for a while, so the change time a
  /// copier's placement gave a file may show only after it was opened.
  bool settled(std::stop_token stop);

  FileStatus status_;
  FileDescriptor folder_;
  FileDescriptor file_;
  std::string name_;  ///< in `folder_`
  std::string relPath_;
  std::filesystem::path url_;
  Identity identity_;
  std::optional<FileDigest> read_;
};

/// The roots a removal run writes below: each store resolved for writing
/// once, on its first use, pinned to the folder it was then, and its access
/// ended when the run ends. A store that fails to resolve is tried again on
/// its next use. With trash folders given, those a store's files go to are
/// swept of the leftovers of stopped moves (`Trash::sweep`) when the store
/// is first resolved.
class WriteRoots {
 public:
  /// Copies are opened with their attributes read through `status`.
  explicit WriteRoots(const SourceAccess::Environment& environment = {},
                      std::optional<Trash::Environment> trash = std::nullopt, FileStatus status = {})
      : environment_(environment), trash_(std::move(trash)), status_(std::move(status)) {}

  /// Throws what `SourceAccess::resolve` throws.
  const std::filesystem::path& of(const Source& source);

  /// A copy the run chose, opened below its store's root; nothing when it is
  /// gone from that root (`CheckedFile::openUnlessGone`). Throws what `of`
  /// and `CheckedFile::open` throw.
  std::optional<CheckedFile> openCopy(const Source& source, const std::string& relPath);

  /// The bytes read of a trash entry that came from `relPath` below the
  /// store's root and holds the content `sha`: a copy that a removal moved
  /// to the trash before it was stopped. Nothing when there is none, or no
  /// trash folders were given. Throws `CancellationError`.
  std::optional<std::int64_t> trashedCopy(const Source& source, const std::string& relPath, const Bytes& sha,
                                          std::stop_token stop);

 private:
  struct Root {
    Root(std::filesystem::path url, std::optional<CheckedFile::Identity> pinned)
        : scope(std::move(url)), pinned(pinned) {}

    SourceAccess::Scope scope;
    std::optional<CheckedFile::Identity> pinned;
  };

  Root& rootOf(const Source& source);

  SourceAccess::Environment environment_;
  std::optional<Trash::Environment> trash_;
  FileStatus status_;
  std::map<std::int64_t, Root> roots_;
};

}  // namespace orrin
