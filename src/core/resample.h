#pragma once
// Separable filtered resampling of 24-bit rasters with integer contributor weights.
#include <cstdint>

#include "core/raster.h"

// Filter indexes 0..6: Box, Triangle, Hermite, Bell, B-spline, Lanczos3, Mitchell.
constexpr uint8_t kLanczos3 = 5;

using TFilterFunction = float (*)(float);

// Resizes source in place to newWidth x newHeight (24-bit). radius 0 selects the filter's default
// radius. On failure source keeps its old size and pixels (converted to 24-bit).
void ResampleBitmap(int newWidth, int newHeight, uint8_t filter, float radius, TBitmap& source);

// The core: writes every pixel of target (already sized, 24-bit) from source (24-bit).
void ResampleInto(TFilterFunction filter, float radius, const TBitmap& source, TBitmap& target);
