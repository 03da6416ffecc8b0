#pragma once
// The application's stored settings: keys and defaults in one table, read
// by the model when a job is requested and bound by the settings screens.

#include <QString>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace orrin::AppSettings {

template <class T>
struct Key {
  const char* name;
  T fallback;
  T lowest = std::numeric_limits<T>::lowest();
  T highest = std::numeric_limits<T>::max();

  /// A hand-edited settings file may hold anything: a value outside the
  /// range reads as its nearest bound, one that is no number as the default.
  T clamp(T value) const {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(value)) return fallback;
    }
    return std::clamp(value, lowest, highest);
  }
};

inline constexpr Key<int> hashParallelism{"hashParallelism", 4, 1, 16};
inline constexpr Key<int> importParallelism{"importParallelism", 4, 1, 16};
inline constexpr Key<double> visualThreshold{"visualThreshold", 0.35, 0.10, 0.80};
inline constexpr Key<bool> allowNetwork{"allowNetwork", false};
inline constexpr Key<bool> aiEnabled{"aiEnabled", true};
inline constexpr Key<bool> deletionEnabled{"deletionEnabled", false};
inline constexpr Key<bool> introSeen{"introSeen", false};
inline constexpr Key<double> thumbSize{"thumbSize", 150.0};

}  // namespace orrin::AppSettings
