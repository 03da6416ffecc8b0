#include "MediaEngine/FeaturePrinter.hpp"
