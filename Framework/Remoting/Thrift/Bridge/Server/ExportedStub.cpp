#include "Server/ExportedStub.h"

#include <string>

#include "Marshal/OutgoingBlob.h"
#include "Server/StubTable.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ExportedStub::~ExportedStub() = default;

int32_t ExportedStub::invokeInto(int32_t methodIndex, std::string_view inVals, OutgoingBlob& outVals) {
  std::string out;
  const int32_t error = invoke(methodIndex, std::string(inVals), out);
  outVals.clear();
  outVals.storage().assign(out);
  return error;
}

StubRef::StubRef(ExportedStub* stub) : m_stub(stub) {
  if (m_stub) m_stub->m_useState.fetch_add(1, std::memory_order_relaxed);
}

StubRef::StubRef(const StubRef& other) : m_stub(other.m_stub) {
  // The copied reference holds a count, so the stub cannot be destroyed meanwhile.
  if (m_stub) m_stub->m_useState.fetch_add(1, std::memory_order_relaxed);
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
  if (ExportedStub* dead = StubTable::dropInUse(stub)) delete dead;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
