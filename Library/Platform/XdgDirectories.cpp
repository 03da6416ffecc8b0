/*
 * Resolves the per-user base folders from the environment on each call, falling back to a path
 * below the home folder when a variable gives no absolute path.
 */
#include "Platform/XdgDirectories.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "Core/Models.hpp"

namespace orrin::XdgDirectories {

namespace {

// The password database is asked only when HOME is unset, empty or relative.
std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    return pw->pw_dir;
  throw OrrinError::database("Kein Benutzerordner gefunden (HOME ist nicht gesetzt)");
}

// With HOME=/home/a and XDG_DATA_HOME=data, the relative value is passed over and
// /home/a/.local/share results.
std::filesystem::path fromEnv(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  return home() / fallback;
}

}  // namespace

std::filesystem::path dataHome() { return fromEnv("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path cacheHome() { return fromEnv("XDG_CACHE_HOME", ".cache"); }

}  // namespace orrin::XdgDirectories
