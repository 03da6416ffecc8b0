#pragma once
// How a verified copy placed in a store (an archive import, a backup fill,
// a restore) becomes part of that store's inventory, and how a copy that a
// stopped run placed but never recorded is taken over instead of copied a
// second time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase.hpp"
#include "Storage/SafeCopier.hpp"

namespace orrin::PlacedCopy {

/// A placed copy as its store's inventory now knows it.
struct Registration {
  std::int64_t fileID = 0;
  std::string relPath;

  bool operator==(const Registration&) const = default;
};

/// Makes a copy just placed below `root` known to the inventory of
/// `store`: its file row (first and last seen in `scanRun`), the name it
/// came with, its content and, for a content never analysed, its analysis
/// (read from the copy before), in one database call. A failure never
/// touches the placed file.
Registration record(OrrinDatabase& db, const SafeCopier::Result& copy, const std::string& originalName,
                    const Source& store, const std::filesystem::path& root, std::int64_t scanRun);

/// The copy of the content `expected` in `folder` (below the root of
/// `store`) under `name` or a numbered name of it up to `index` that a
/// stopped run placed but never recorded; else the copy `copyNow` makes.
/// So a rerun before the next scan never copies such a content twice.
SafeCopier::Result placeOnce(OrrinDatabase& db, const SafeCopier::Folder& folder, const std::string& name,
                             int index, std::optional<std::int64_t> size, const Bytes& expected, const Source& store,
                             const std::function<SafeCopier::Result()>& copyNow, std::stop_token stop = {});

/// The path of `destination` below `root`, "/"-separated.
std::string relativePath(const std::filesystem::path& destination, const std::filesystem::path& root);

}  // namespace orrin::PlacedCopy
