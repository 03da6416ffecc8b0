#include "HangGuard.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace orrin {

int HangGuard::currentThreadID() { return static_cast<int>(gettid()); }

bool threadIsRunnable(int tid) {
  if (tid == 0) return true;
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  // A thread gone from the table has just returned: its answer is on the way.
  if (!std::getline(stat, line)) return true;
  // The state follows the command name, which may itself hold ") ".
  const auto end = line.rfind(')');
  if (end == std::string::npos || end + 2 >= line.size()) return false;
  return line[end + 2] == 'R';
}

}  // namespace orrin
