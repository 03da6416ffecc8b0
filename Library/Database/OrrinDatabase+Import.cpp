#include "Database/OrrinDatabase.hpp"

namespace orrin {

void OrrinDatabase::setSourceOriginalNames(const std::map<std::string, std::string>& names,
                                           std::int64_t sourceID) {
  locked([&] {
    conn_.transaction([&] {
      for (const auto& [relPath, name] : names)
        conn_.run("UPDATE file SET original_name = ? WHERE source_id = ? AND rel_path = ?", name, sourceID,
                  relPath);
    });
  });
}

}  // namespace orrin
