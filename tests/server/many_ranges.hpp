#pragma once

#include <cstddef>
#include <string>

// A Range value asking for the first byte `parts` times over: the many-part answer with the most parts,
// and the shortest part heads, that a file can be asked for.
inline std::string manyRanges(std::size_t parts) {
  std::string value = "bytes=0-0";
  for (std::size_t i = 1; i < parts; ++i) value += ",0-0";
  return value;
}
