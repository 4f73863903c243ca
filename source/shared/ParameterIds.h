#pragma once

// Parameter ids as hosts store them with projects and automation: never change.
namespace ParameterIds
{
inline constexpr const char* bypass = "bypass";
inline constexpr const char* mode = "mode";
inline constexpr const char* drive = "drive";
inline constexpr const char* mix = "mix";
inline constexpr const char* output = "output";

inline constexpr const char* all[] = { bypass, mode, drive, mix, output };
} // namespace ParameterIds
