#pragma once
// The context of the values inside a composite. It starts from a copy of the outer
// context's buffer state and copies that state back when it goes out of scope, also
// when a nested conversion raises, so the owner of the outermost context always holds
// the current buffer (a write may have moved it). The outer context must not be used
// for reading or writing while a nested context on it is alive.
#include <cstdint>

#include "Marshal/ConversionContext.h"
#include "Marshal/ConverterDispatch.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// Composites nested deeper than this fail the conversion. Twice the deepest by-value
// nesting the host loads, so that a value of any loaded type fits with as many levels of
// sequences, Anys and exceptions again around and inside it; reading and destroying a
// value this deep takes about 150 KB of stack (700 KB under AddressSanitizer), well within
// the 8 MB that threads get by default, the servers' connection threads included.
constexpr uint32_t kMaxNestingDepth = 512;

class NestedContext {
 public:
  explicit NestedContext(ConversionContext& outer);
  ~NestedContext() {
    m_outer.octets = m_context.octets;
    m_outer.octetidx = m_context.octetidx;
    m_outer.octetcap = m_context.octetcap;
    m_outer.work = m_context.work;
  }
  NestedContext(const NestedContext&) = delete;
  NestedContext& operator=(const NestedContext&) = delete;

  // Points the context at a value of the given type (its bridge data included).
  void target(ZOATypeCode_20_0* typeCode, void* value);
  // The same with the type's bridge data already at hand.
  void target(ZOATypeCode_20_0* typeCode, const ZOABinaryBridgeData* layout, void* value) {
    m_context.typeCode = typeCode;
    m_context.layout = layout;
    m_context.bindata = value;
  }

  // Converts the members of `record` one after the other, each at the next offset from
  // `base` that its alignment allows, going on from where bindata stands (so that the
  // members of a chain of classes follow each other). Returns false, without converting
  // it, at the first member that would end past `size` bytes: the host's bridge data puts
  // it outside the value. A member without a type raises.
  bool convertMembers(Direction direction, const ZOATypeCode_20_0* record, uint8_t* base,
                      uint32_t size);

  ConversionContext& operator*() { return m_context; }
  ConversionContext* operator->() { return &m_context; }

 private:
  ConversionContext& m_outer;
  ConversionContext m_context;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
