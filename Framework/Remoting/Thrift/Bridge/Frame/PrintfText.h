#pragma once
// printf formatting into a string of whatever length the values need: the diagnostic
// lines of the pool and of the registry, and the POR texts, repeat values that peers
// wrote, which must not be cut or overrun a fixed buffer.
#include <string>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

std::string printfText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
