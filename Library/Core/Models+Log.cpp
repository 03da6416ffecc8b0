/*
 * Sends log lines to the sink if one is set, otherwise to syslog. One mutex, shared by all
 * loggers, guards both the output and the change of a sink.
 */
#include <syslog.h>

#include <mutex>

#include "Core/Models.hpp"

namespace orrin {

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(Level level, std::string_view message) const {
  // Held while the sink runs, so a sink must not log or call setSink itself.
  std::lock_guard lock(sinkMutex());
  if (sink_) {
    sink_(level, message);
    return;
  }
  const int priority = level == Level::error ? LOG_ERR : level == Level::info ? LOG_INFO : LOG_DEBUG;
  static const bool opened = [this] {
    // syslog keeps the ident pointer: the logger lives for the whole process.
    openlog(subsystem_.c_str(), LOG_PID, LOG_USER);
    return true;
  }();
  (void)opened;
  // A string_view need not end in a zero byte, so its length goes along.
  syslog(priority, "[%s] %.*s", category_.c_str(), static_cast<int>(message.size()),
         message.data());
}

Logger::Sink Logger::setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  std::swap(sink_, sink);
  return sink;
}

namespace Log {
Logger& orrin() {
  static Logger logger(std::string(bundleIdentifier), "orrin");
  return logger;
}
}  // namespace Log

}  // namespace orrin
