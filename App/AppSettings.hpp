#pragma once
// The application's stored settings: keys and defaults in one table, read
// by the model when a job is requested and bound by the settings screens.

#include <QString>
#include <QVariant>

namespace orrin::AppSettings {

template <class T>
struct Key {
  const char* name;
  T fallback;
};

inline constexpr Key<int> hashParallelism{"hashParallelism", 4};
inline constexpr Key<int> importParallelism{"importParallelism", 4};
inline constexpr Key<double> visualThreshold{"visualThreshold", 0.35};
inline constexpr Key<bool> allowNetwork{"allowNetwork", false};
inline constexpr Key<bool> aiEnabled{"aiEnabled", true};
inline constexpr Key<bool> deletionEnabled{"deletionEnabled", false};
inline constexpr Key<bool> introSeen{"introSeen", false};
inline constexpr Key<double> thumbSize{"thumbSize", 150.0};

}  // namespace orrin::AppSettings
