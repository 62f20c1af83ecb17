/*
 * Reports a connection turned away at the cap: counts it, traces it and writes a throttled line;
 * the served count stays untouched, so a refusal must not be followed by ended().
 */
#include "Server/ConnectionCap.h"

#include <utility>

#include "Frame/Trace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ConnectionCap::ConnectionCap(std::string serverId, int32_t limit)
    : m_serverId(std::move(serverId)), m_limit(limit) {}

void ConnectionCap::refused() {
  // Counted ahead of the throttled line, so refusedCount() also includes refusals whose line is
  // left out.
  m_refused.fetch_add(1);
  ZOA_TRACE(kTraceGs, "T_Server: [" << m_serverId << "]: state=Up, " << m_limit
                                    << " connections served, new connection closed, accepting again, pid="
                                    << processId());
  m_line.write("*** T_Server: [" + m_serverId + "]: serves its limit of " + std::to_string(m_limit) +
               " connections (TbServerMaxConnections), new connection closed; the server accepts on");
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
