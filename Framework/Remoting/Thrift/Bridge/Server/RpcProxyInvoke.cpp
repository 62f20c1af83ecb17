// RpcProxy::invoke: one remote call on the local object. Inputs are read from the
// received blob into ZOABinary values, the object is called, and the outputs, the
// return value or the raised exception are written into the reply's blob, through the
// same blob reader and writer that every other conversion (and the fuzzer) uses. Every value
// of the call is owned by one RAII holder from the moment it exists, so that each path
// out of the call, a failed conversion included, destroys what was built.
#include "Server/RpcProxy.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Frame/BridgeErrors.h"
#include "Frame/BridgeKind.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "Frame/Trace.h"
#include "Marshal/BlobReader.h"
#include "Marshal/BlobWriter.h"
#include "Marshal/OutgoingBlob.h"
#include "Marshal/ConversionError.h"
#include "Marshal/MethodSignature.h"
#include "Marshal/PrimitiveBlock.h"
#include "ZOA/Framework/Bridges/BridgeInfo.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

const char* const kTestHookText =
    "ThriftRpc Bridge: Internal bridge error triggered for testing in Thrift::RpcProxy";
const char* const kUnknownExceptionText =
    "ThriftRpc Bridge: Unknown exception caught processing Thrift::RpcProxy invoke, returning "
    "internal ZOAException exception";

// Where a block of the call comes from, and goes back to.
enum class Heap {
  host,     // the host allocator: what the stub allocates, and what a local object places
  general,  // malloc: what a remote object proxy of this bridge places for its caller
  frame,    // a FrameBlock of the call itself: nothing to free
};

// Values whose block (their size and the extra byte) fits here live in the call's own
// frame instead of a heap block of their own: every number, character, enumeration,
// text, Any and type code, a UString and small structures and arrays. Sequences of
// numbers do not: the reply may carry their elements from where they lie, and the
// value must then outlive the call (OutgoingBlob::hold).
constexpr uint32_t kFrameBlockBytes = 72;

bool fitsFrame(const ZOATypeCode_20_0* type, uint32_t bytes) {
  return bytes <= kFrameBlockBytes && !mayLendFrom(type);
}
struct alignas(16) FrameBlock {
  unsigned char bytes[kFrameBlockBytes];
};

// One value of the call in a zero-filled block. The value is destroyed with
// ZOA_DestroyBinary and the block freed to its heap when the holder goes or is reset.
// Move-only; one thread.
class ValueBlock {
 public:
  ValueBlock() = default;
  // A zero-filled block of `bytes`: in `frame` when it fits, else from the host allocator.
  // The first `overwritten` bytes, which the value's read writes in any case, are left
  // as the allocator gives them.
  ValueBlock(const ZOATypeCode_20_0* type, uint32_t bytes, FrameBlock& frame, uint64_t overwritten = 0)
      : m_type(type) {
    if (fitsFrame(type, bytes)) {
      std::memset(frame.bytes, 0, bytes);
      m_block = frame.bytes;
      m_heap = Heap::frame;
      return;
    }
    if (overwritten == 0 || overwritten > bytes) {
      m_block = ZOA_AllocMemZero_20_0(bytes, 0);
    } else {
      m_block = ZOA_AllocMem_20_0(bytes, 0);
      if (m_block != nullptr) std::memset(static_cast<uint8_t*>(m_block) + overwritten, 0, bytes - overwritten);
    }
    if (m_block == nullptr) raiseOutOfMemory(bytes);
  }
  // Takes over a block the callee placed in the argument array.
  static ValueBlock adopt(const ZOATypeCode_20_0* type, void* block, Heap heap) {
    ValueBlock value;
    value.m_type = type;
    value.m_block = block;
    value.m_heap = heap;
    return value;
  }
  ValueBlock(ValueBlock&& other) noexcept
      : m_type(other.m_type), m_block(other.m_block), m_heap(other.m_heap) {
    other.m_block = nullptr;
  }
  ValueBlock& operator=(ValueBlock&& other) noexcept {
    if (this != &other) {
      reset();
      m_type = other.m_type;
      m_block = other.m_block;
      m_heap = other.m_heap;
      other.m_block = nullptr;
    }
    return *this;
  }
  ValueBlock(const ValueBlock&) = delete;
  ValueBlock& operator=(const ValueBlock&) = delete;
  ~ValueBlock() { reset(); }

  void* get() const { return m_block; }
  explicit operator bool() const { return m_block != nullptr; }
  // Hands the value to `blob`, which destroys it once the reply is sent; false, and the
  // value kept, for a value in the call's frame, which cannot outlive the call.
  bool handTo(OutgoingBlob& blob) {
    if (m_block == nullptr || m_heap == Heap::frame) return false;
    blob.hold(m_type, m_block, m_heap == Heap::host ? freeHostBlock : freeGeneralBlock);
    m_block = nullptr;
    return true;
  }
  void reset() {
    void* block = m_block;
    m_block = nullptr;
    if (block == nullptr) return;
    ZOA_DestroyBinary(m_type, block);
    switch (m_heap) {
      case Heap::host:
        freeHostBlock(block);
        break;
      case Heap::general:
        freeGeneralBlock(block);
        break;
      case Heap::frame:
        break;
    }
  }

 private:
  static void freeHostBlock(void* block) { ZOA_FreeMem_20_0(block, 0); }
  static void freeGeneralBlock(void* block) { std::free(block); }

  const ZOATypeCode_20_0* m_type = nullptr;  // borrowed from the interface type code
  void* m_block = nullptr;
  Heap m_heap = Heap::host;
};

// The argument array of one call and the values behind it. An out entry is empty until
// the callee places its value there; whatever the callee placed belongs to the call and
// is destroyed with the rest, also when the call ends in an exception or a failure.
// Up to kFrameParameters parameters live in the object itself, more on the heap.
class CallArguments {
 public:
  static constexpr uint32_t kFrameParameters = 8;

  // `placedHeap`: where the callee takes the blocks it places (see placedValueHeap).
  CallArguments(uint32_t count, Heap placedHeap) : m_count(count), m_placedHeap(placedHeap) {
    if (count > kFrameParameters) {
      m_moreArgs.reset(new void*[count]());
      m_moreSlots.reset(new Slot[count]);
    }
    m_args = count > kFrameParameters ? m_moreArgs.get() : m_frameArgs;
    m_slots = count > kFrameParameters ? m_moreSlots.get() : m_frameSlots;
  }
  ~CallArguments() { takeOverPlacedValues(); }
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;

  // The block of an input, which its read fills from the received blob.
  void setInput(uint32_t i, const ZOATypeCode_20_0* type) {
    Slot& slot = m_slots[i];
    slot.type = type;
    slot.value = ValueBlock(type, valueSize(type) + 1, slot.frame, bytesEveryReadWrites(type));
    m_args[i] = slot.value.get();
  }
  // An input that lies in the received blob as its memory (BlobReader::viewInPlace):
  // the callee reads it there, and nothing is allocated, destroyed or freed for it.
  void setInPlace(uint32_t i, const ZOATypeCode_20_0* type, const void* value) {
    Slot& slot = m_slots[i];
    slot.type = type;
    slot.inPlace = true;
    // An in value, which the callee only reads.
    m_args[i] = const_cast<void*>(value);
  }
  void setOutput(uint32_t i, const ZOATypeCode_20_0* type) { m_slots[i].type = type; }
  // Owns the values the callee placed in out entries from now on.
  void takeOverPlacedValues() {
    for (uint32_t i = 0; i < m_count; ++i) {
      Slot& slot = m_slots[i];
      if (!slot.value && !slot.inPlace && m_args[i] != nullptr) {
        slot.value = ValueBlock::adopt(slot.type, m_args[i], m_placedHeap);
      }
    }
  }
  void** array() { return m_count == 0 ? nullptr : m_args; }
  void* value(uint32_t i) const { return m_args[i]; }
  void destroy(uint32_t i) {
    m_slots[i].value.reset();
    m_args[i] = nullptr;
  }
  // The value of parameter i goes with the reply (see ValueBlock::handTo); false when
  // it stays, to be destroyed here.
  bool handTo(uint32_t i, OutgoingBlob& blob) {
    if (!m_slots[i].value.handTo(blob)) return false;
    m_args[i] = nullptr;
    return true;
  }

 private:
  struct Slot {
    FrameBlock frame;
    ValueBlock value;
    const ZOATypeCode_20_0* type = nullptr;
    bool inPlace = false;  // the entry points into the received blob
  };

  const uint32_t m_count;
  const Heap m_placedHeap;
  void* m_frameArgs[kFrameParameters] = {};  // what the callee sees: one address per parameter
  Slot m_frameSlots[kFrameParameters];
  std::unique_ptr<void*[]> m_moreArgs;
  std::unique_ptr<Slot[]> m_moreSlots;
  void** m_args;
  Slot* m_slots;
};

// The heap of the out values a callee places where the argument array has none: a
// remote object proxy of this bridge (a stub in a chain of processes) takes them from
// the general heap for its caller, a local object from the host allocator.
Heap placedValueHeap(ZOABinaryObject* callee) {
  return isBridgeProxy(callee) ? Heap::general : Heap::host;
}

// The exception record of one call: all members zero before the call, its contents
// destroyed on every path.
class ExceptionSlot {
 public:
  ExceptionSlot() = default;
  ~ExceptionSlot() { clear(); }
  ExceptionSlot(const ExceptionSlot&) = delete;
  ExceptionSlot& operator=(const ExceptionSlot&) = delete;
  ZOAExceptionRecord* get() { return &m_record; }
  bool raised() const { return Values::isRaised(m_record); }
  void clear() { ZOA_DestroyBinary(getTC_ZOA_ZOAException_20_0(), &m_record); }

 private:
  ZOAExceptionRecord m_record{};
};

// A reply that carries one exception value: the host's system exception class with the
// code as its class data and the text, so that neither is lost on the way. Whatever the
// failed call had written is dropped: the writer starts a new blob.
int32_t exceptionReply(ThriftRpcBridgeData* bridge, int32_t code, const std::string& text,
                       const char* dumpTitle, OutgoingBlob& outVals) {
  ExceptionSlot exception;
  Values::setSystemException(*exception.get(), code, text);
  BlobWriter reply(bridge, outVals);
  reply.write(getTC_ZOA_ZOAException_20_0(), exception.get());
  // The exception goes with this frame: nothing of it may stay lent.
  const std::string_view bytes = outVals.settle();
  if (traceOn(kTraceHd)) hexDump(dumpTitle, bytes.data(), static_cast<int32_t>(bytes.size()));
  return 1;
}

// Reads the in and inout values from the received blob, straight from its bytes, into
// the blocks of the argument array; an in value whose bytes in the blob are its memory
// (BlobReader::viewInPlace) is passed where it lies, since the blob outlives the call;
// out entries stay empty for the callee.
void readInputs(ThriftRpcBridgeData* bridge, const MethodSignature& signature,
                std::string_view inVals, CallArguments& arguments, const std::string& self) {
  // The reader refuses a blob longer than it can address.
  BlobReader input(bridge, inVals.data(), inVals.size());
  ZOA_TRACE(kTraceRp, "RpcProxy::invoke(" << self << ") - Convert Thrift inputs to ZOABinary");
  signature.walk(MethodSignature::Pass::inputs, [&](const MethodSignature::Parameter& parameter) {
    const uint32_t k = parameter.index + 1;
    ZOA_TRACE(kTraceRp, "RpcProxy::invoke(" << self << ") - Parameter " << k << ") "
                                            << typeName(parameter.type) << " "
                                            << signature.parameterName(parameter.index));
    if (!parameter.converted) {
      arguments.setOutput(parameter.index, parameter.type);
      return;
    }
    const uint32_t before = input.position();
    // An in value that the blob holds as its memory is not copied out of it.
    const void* inPlace = parameter.direction == dir_in ? input.viewInPlace(parameter.type) : nullptr;
    if (inPlace != nullptr) {
      arguments.setInPlace(parameter.index, parameter.type, inPlace);
    } else {
      arguments.setInput(parameter.index, parameter.type);
      input.read(parameter.type, arguments.value(parameter.index));
    }
    ZOA_TRACE(kTraceRp, "RpcProxy::invoke(" << self << ") - Input Thrift value for parameter " << k
                                            << " contained " << input.position() - before
                                            << " octets");
  });
}

// A zero-filled block for the return value (in `frame` when it fits); none when the
// method returns nothing.
ValueBlock makeReturnSpace(const MethodSignature& signature, FrameBlock& frame, const std::string& self) {
  ZOATypeCode_20_0* returnType = signature.returnType();
  const bool hasReturn = signature.hasReturn();
  const uint32_t returnSize = hasReturn ? valueSize(returnType) : 0;
  ValueBlock returnSpace;
  if (hasReturn) returnSpace = ValueBlock(returnType, returnSize, frame);
  ZOA_TRACE(kTraceRp, "RpcProxy::invoke(" << self << ") - Allocate space for ZOABinary return value "
                                          << typeName(returnType) << " - rSize=" << returnSize
                                          << " rSpace=" << RpcProxy::pointerText(returnSpace.get()));
  return returnSpace;
}

// The reply of a call that ended in the callee's exception: that exception alone. The
// inputs, the return space and any out values the callee placed go with their holders;
// none of them is sent.
int32_t writeRaisedException(ThriftRpcBridgeData* bridge, ExceptionSlot& exception, OutgoingBlob& outVals) {
  BlobWriter reply(bridge, outVals);
  reply.write(getTC_ZOA_ZOAException_20_0(), exception.get());
  // The record is emptied here: nothing of it may stay lent.
  const std::string_view bytes = outVals.settle();
  exception.clear();
  if (traceOn(kTraceHd)) {
    hexDump("RpcProxy::invoke, user exception", bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  return 1;
}

// The reply of a call that returned: the out and inout values in declaration order and
// the return value, each destroyed once it is written.
void writeOutputs(ThriftRpcBridgeData* bridge, const MethodSignature& signature,
                  CallArguments& arguments, ValueBlock& returnSpace, OutgoingBlob& outVals,
                  const std::string& self) {
  BlobWriter reply(bridge, outVals);
  ZOA_TRACE(kTraceRp, "RpcProxy(" << self << ") - Convert ZOABinary outputs to Thrift");
  signature.walk(MethodSignature::Pass::outputs, [&](const MethodSignature::Parameter& parameter) {
    const uint32_t k = parameter.index + 1;
    ZOA_TRACE(kTraceRp, "RpcProxy(" << self << ") - Parameter " << k << ") " << typeName(parameter.type)
                                    << " " << signature.parameterName(parameter.index));
    size_t loans = outVals.loans();
    if (parameter.converted) {
      void* value = arguments.value(parameter.index);
      // An out value the callee left out travels as the type's empty value (zero-filled
      // memory), so the reply still holds one value per output.
      FrameBlock frame;
      ValueBlock empty;
      if (value == nullptr) {
        empty = ValueBlock(parameter.type, valueSize(parameter.type) + 1, frame);
        value = empty.get();
      }
      const uint32_t before = reply.size();
      reply.write(parameter.type, value);
      ZOA_TRACE(kTraceRp, "RpcProxy(" << self << ") - Output ZOABinary value for parameter " << k
                                      << " contained " << reply.size() - before << " octets");
      // The empty value is gone at the end of this step.
      if (empty) outVals.settleFrom(loans);
    }
    ZOA_TRACE(kTraceRp, "RpcProxy(" << self << ") - Destroy the ZOABinary value for parameter " << k);
    // A value whose memory the reply carries goes when the reply has been sent.
    if (outVals.loans() == loans || !arguments.handTo(parameter.index, outVals)) {
      outVals.settleFrom(loans);
      arguments.destroy(parameter.index);
    }
  });

  ZOATypeCode_20_0* returnType = signature.returnType();
  ZOA_TRACE(kTraceRp, "RpcProxy(" << self << ") - Convert output ZOABinary return value "
                                  << typeName(returnType)
                                  << " - rSpace=" << RpcProxy::pointerText(returnSpace.get()));
  if (signature.hasReturn()) {
    const size_t loans = outVals.loans();
    const uint32_t before = reply.size();
    reply.write(returnType, returnSpace.get());
    ZOA_TRACE(kTraceRp, "RpcProxy(" << self << ") - Return ZOABinary value contained "
                                    << reply.size() - before << " octets");
    ZOA_TRACE(kTraceRp, "RpcProxy(" << self << ") - Destroy the ZOABinary value for return value");
    if (outVals.loans() == loans || !returnSpace.handTo(outVals)) {
      outVals.settleFrom(loans);
      returnSpace.reset();
    }
  }
}

}  // namespace

int32_t RpcProxy::invoke(int32_t methodIndex, const std::string& inVals, std::string& outVals) {
  OutgoingBlob out;
  const int32_t error = invokeInto(methodIndex, inVals, out);
  outVals.assign(out.settle());
  return error;
}

int32_t RpcProxy::invokeInto(int32_t methodIndex, std::string_view inVals, OutgoingBlob& outVals) {
  outVals.clear();
  static const std::string kNoMethod;
  const bool valid = validMethod(methodIndex);
  const std::string& method =
      valid ? m_typeCode->getMethodName(static_cast<uint32_t>(methodIndex)) : kNoMethod;
  ZOA_TRACE(kTraceRn, "RpcProxy::invoke([" << m_zoapor << "]" << m_interfaceName << "->" << method
                                           << "(" << methodIndex << ")");
  Bridges::BridgeInfo::getBridgeInfo().incrCallCount(m_bridge->statIndex);
  try {
    if (!valid) {
      raiseSystemException(BridgeErrors::kBridgeError, "ThriftRpcBridge: method index " +
                                             std::to_string(methodIndex) + " is not a method of " +
                                             m_interfaceName + " (" +
                                             std::to_string(m_typeCode->getMethodCount()) +
                                             " methods)");
    }
    if (method == kTestHookMethod) {
      ZOASystemException_20(BridgeErrors::kBridgeError, kTestHookText, false).raise("ZOAException");
    }
    return invokeMethod(static_cast<uint32_t>(methodIndex), inVals, outVals);
  } catch (const ZOASystemException_20& e) {
    ZOA_TRACE_ALWAYS("RpcProxy(" << pointerText(this)
                                 << ") - Caught internal ZOASystemException - ID=" << e.getCode()
                                 << " Text=" << e.getText());
    return exceptionReply(m_bridge.get(), e.getCode(), e.getText(), "RpcProxy::invoke, ZOASystemException",
                          outVals);
  } catch (...) {
    ZOA_TRACE_ALWAYS("RpcProxy(" << pointerText(this) << ") - Caught unknown internal exception");
    return exceptionReply(m_bridge.get(), BridgeErrors::kBridgeError, kUnknownExceptionText,
                          "RpcProxy::invoke, unknown exception", outVals);
  }
}

void RpcProxy::callObject(uint32_t method, void** args, void* returnSpace,
                          ZOAExceptionRecord* exception) {
  ZOABinaryObject* object = m_object.get();
  const auto index = static_cast<int32_t>(method);
  if (m_bridge->routeViaRemoting && m_bridge->remotingRemote) {
    m_bridge->remotingRemote->invokeRouted(object, index, args, returnSpace, exception);
  } else {
    object->invoke(object, index, args, returnSpace, exception);
  }
}

int32_t RpcProxy::invokeMethod(uint32_t method, std::string_view inVals, OutgoingBlob& outVals) {
  const MethodSignature signature(*m_typeCode, method);
  // Only the trace lines name the stub; formatting its address is not free.
  const std::string self = traceOn(kTraceRp) ? pointerText(this) : std::string();

  CallArguments arguments(signature.parameterCount(), placedValueHeap(m_object.get()));
  readInputs(m_bridge.get(), signature, inVals, arguments, self);
  FrameBlock returnFrame;
  ValueBlock returnSpace = makeReturnSpace(signature, returnFrame, self);

  ZOA_TRACE(kTraceRp, "RpcProxy(" << self
                                  << ") - Perform ZOABinary interface call for function index="
                                  << method);
  ExceptionSlot exception;
  callObject(method, arguments.array(), returnSpace.get(), exception.get());
  arguments.takeOverPlacedValues();

  if (exception.raised()) {
    ZOA_TRACE(kTraceRn, "RpcProxy::invoke([" << m_zoapor << "]" << m_interfaceName << "->"
                                             << signature.name() << "(" << method
                                             << ") - returned with an exception");
    return writeRaisedException(m_bridge.get(), exception, outVals);
  }
  writeOutputs(m_bridge.get(), signature, arguments, returnSpace, outVals, self);
  ZOA_TRACE(kTraceRp, "RpcProxy::invoke(" << self << "," << m_zoapor << ") - Leave invoke");
  return 0;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
