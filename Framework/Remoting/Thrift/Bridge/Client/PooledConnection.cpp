/*
 * Holds what is known of one connection and formats it as a diagnostic line, from its own state,
 * the reference kept by its pool and, while busy, the names of the current call. The pool is
 * followed without a null check, so it has to be there whenever line() is called.
 */
#include "Client/PooledConnection.h"

#include <utility>

#include "Client/ConnectionPool.h"
#include "Frame/PrintfText.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

PooledConnection::PooledConnection(ConnectionPool* pool_, std::unique_ptr<T_Client> client_,
                                   int32_t localKernelId_)
    : pool(pool_), client(std::move(client_)), localKernelId(localKernelId_) {}

std::string PooledConnection::line(const std::string& prefix, bool fullForm) const {
  const ZOA_POR& por = pool->por;
  const char* state = busy ? "busy" : "free";
  // These pointers borrow the record's own strings, which must not change before the text is
  // formatted.
  const char* impl = busy ? implName.c_str() : "NA";
  const char* intf = busy ? intfName.c_str() : "NA";
  if (fullForm) {
    return printfText("    conxn[KID=0x%08x -> KID=%s] %s %s %s - %s",
                      static_cast<unsigned>(localKernelId),
                      ConnectionPool::attribute(por, "kid").c_str(),
                      ConnectionPool::attribute(por, "sec").c_str(), state, impl, intf);
  }
  // The strings that attribute() returns are temporaries; they live until the end of the full
  // expression, so their c_str() pointers hold during the call. A missing attribute prints as
  // nothing.
  return printfText("%s[%s:%d.%s-P%s-K%s-S%s]  %s  %12ld  %s - %s", prefix.c_str(),
                    por.serverInfo.ep.addr.c_str(), por.serverInfo.ep.port,
                    ConnectionPool::attribute(por, "sec").c_str(),
                    ConnectionPool::attribute(por, "pid").c_str(),
                    ConnectionPool::attribute(por, "kid").c_str(),
                    ConnectionPool::attribute(por, "sst").c_str(), state,
                    static_cast<long>(lastUsed), impl, intf);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
