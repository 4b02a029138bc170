// The system's path syntax as the rooms meet it: the separator between a folder and its
// entries. Each system the program is built for has its own; the build picks it.
#pragma once

namespace scanwerk {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

}  // namespace scanwerk
