#include "Server/ExportedStub.h"

#include "Server/ThriftServerUtil.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using Threading::RecursiveLock_20_0;

ExportedStub::~ExportedStub() = default;

StubRef::StubRef(ExportedStub* stub) : m_stub(stub) {
  if (m_stub) ++m_stub->m_inUse;
}

StubRef::StubRef(const StubRef& other) : m_stub(other.m_stub) {
  if (m_stub) {
    RecursiveLock_20_0 lock(ThriftServerUtil::getInstance().stubs().m_proxiesLock);
    ++m_stub->m_inUse;
  }
}

StubRef& StubRef::operator=(const StubRef& other) {
  if (this != &other) {
    StubRef copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StubRef& StubRef::operator=(StubRef&& other) noexcept {
  if (this != &other) {
    reset();
    m_stub = other.m_stub;
    other.m_stub = nullptr;
  }
  return *this;
}

StubRef::~StubRef() { reset(); }

void StubRef::reset() {
  ExportedStub* stub = m_stub;
  m_stub = nullptr;
  if (!stub) return;
  // Destroyed here, outside m_proxiesLock: it left the table when its life ended, so
  // no other thread can reach it any more.
  if (ExportedStub* dead = ThriftServerUtil::getInstance().stubs().dropInUse(stub)) delete dead;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
