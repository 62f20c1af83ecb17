/*
 * Formats in two passes, first measuring and then writing; an empty result or a formatting error
 * gives an empty string.
 */
#include "Frame/PrintfText.h"

#include <cstdarg>
#include <cstdio>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

std::string printfText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (needed > 0) {
    out.assign(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(&out[0], out.size(), format, again);
    out.resize(static_cast<size_t>(needed));
  }
  va_end(again);
  return out;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
