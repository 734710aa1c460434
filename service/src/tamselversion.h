#pragma once

// The agent's own version, trailing full stop included; stored data is stamped with it.
inline constexpr char kTamselVersion[] = "4.2.0.";
