/*
 * Converts the container kinds between memory and blob by pointing a nested context at the
 * contained values and dispatching them by their own kind, which may lead back here for containers
 * inside containers. Each converter leaves bindata just behind its own value, and the element
 * loops rely on this to step from one element to the next. Sequences and vectors share their code,
 * while structures and arrays use one function for both directions. Runs of fixed-size elements
 * bypass the dispatch and move as blocks.
 */
#include "Marshal/CompositeConverters.h"

#include <cstring>
#include <string>

#include "Marshal/ConversionError.h"
#include "Marshal/ConverterDispatch.h"
#include "Marshal/ConverterTrace.h"
#include "Marshal/NestedContext.h"
#include "Marshal/OctetBuffer.h"
#include "Marshal/PrimitiveBlock.h"
#include "Marshal/ReadCursor.h"
#include "Marshal/TypeCodeConverters.h"
#include "Marshal/WireFormat.h"
#include "Marshal/ValueShape.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// The result is dereferenced directly, so the type must be one that has bridge data.
const ZOABinaryBridgeData& layoutOf(const ZOATypeCode_20_0* typeCode) {
  return *ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(typeCode);
}

[[noreturn]] void raiseUnsupported(const ZOATypeCode_20_0* typeCode) {
  raiseConversionError("ThriftRpcBridge: Unsupported data type " + typeNameOf(typeCode));
}

// The element type of a sequence, vector or array, which must exist for its elements.
ZOATypeCode_20_0* elementTypeOf(const ConversionContext& context) {
  ZOATypeCode_20_0* element = context.typeCode->getContentType();
  if (element == nullptr) raiseUnsupported(element);
  return element;
}

void* allocateZeroed(uint64_t bytes) {
  void* block = ZOA_AllocMemZero_20_0(bytes, 0);
  if (block == nullptr) raiseOutOfMemory(bytes);
  return block;
}

// Elements that a block read writes in full once their count is admitted: every byte
// of them is overwritten at once, so they are not zero-filled first. Enumerations are
// the exception, whose read can stop at an ordinal out of range.
void* allocateForBlockRead(uint64_t bytes, int32_t kind) {
  if (kind == tk_enum) return allocateZeroed(bytes);
  void* block = ZOA_AllocMem_20_0(bytes, 0);
  if (block == nullptr) raiseOutOfMemory(bytes);
  return block;
}

void convertStructure(Direction direction, const char* name, ConversionContext& context) {
  if (tcOn()) traceNamedHeader(name, " content=", context.typeCode, context);
  const ZOATypeCode_20_0* structure = context.typeCode;
  const uint32_t size = context.layout->size;
  auto* base = static_cast<uint8_t*>(context.bindata);
  {
    NestedContext member(context);
    member->bindata = base;
    // Base and size give convertMembers the bounds of the structure; a false result means a member
    // would lie outside them, and the conversion stops.
    if (!member.convertMembers(direction, structure, base, size)) {
      raiseConversionError("ThriftRpcBridge: members of " + structure->getName() +
                           " do not fit in its " + std::to_string(size) + " bytes");
    }
  }
  // Goes by the layout's size, not by where the last member ended: if the members fill 12 bytes of
  // a 16-byte structure, the next value still starts at offset 16.
  context.bindata = base + size;
}

// Writes a 32-bit count and then the elements. A null data pointer or a count of zero or less goes
// out as count 0 alone, so a count of 5 without data is sent as an empty sequence. The element
// type is required only when there are elements.
void writeSequence(const char* name, ConversionContext& context) {
  ZOATypeCode_20_0* element = context.typeCode->getContentType();
  if (tcOn()) traceNamedHeader(name, " content=", element, context);
  const auto* sequence = static_cast<const ZOASequence*>(context.bindata);
  if (sequence->count > 0 && sequence->data != nullptr) {
    writeU32(context, static_cast<uint32_t>(sequence->count));
    element = elementTypeOf(context);
    const int32_t kind = element->getKind();
    // With tc tracing on, every element takes the slower path through its own converter instead.
    if (!tcOn() && isBlockKind(kind)) {
      writeBlock(context, kind, sequence->data, static_cast<uint32_t>(sequence->count));
    } else {
      NestedContext item(context);
      item.target(element, sequence->data);
      // The target is set once; each converter advances bindata by its element, so elements of 8
      // bytes are met at offsets 0, 8 and 16.
      for (int32_t i = 0; i < sequence->count; ++i) dispatchBinToRpc(*item);
    }
  } else {
    writeU32(context, 0);
  }
  advance(context, sizeof(ZOASequence));
}

void readSequence(const char* name, ConversionContext& context) {
  ZOATypeCode_20_0* element = context.typeCode->getContentType();
  if (tcOn()) traceNamedHeader(name, " content=", element, context);
  auto* sequence = static_cast<ZOASequence*>(context.bindata);
  ReadCursor in(context);
  // The count is read before the old content is destroyed, so a blob that ends here leaves the old
  // value whole.
  const int32_t n = in.takeI32();
  if (sequence->data != nullptr) ZOA_DestroyBinary(context.typeCode, sequence);
  // Cleared before anything below can raise; otherwise a later destruction would reach the content
  // just destroyed.
  sequence->data = nullptr;
  sequence->count = 0;
  // A zero or negative count is no error: the sequence simply stays empty, with null data.
  if (n > 0) {
    element = elementTypeOf(context);
    const auto count = static_cast<uint32_t>(n);
    const uint32_t size = layoutOf(element).size;
    // The count comes from the blob, so it is checked before memory is asked for: 2147483647
    // elements of 24 bytes would need over 51 GB.
    in.admitElements(element, count, size);
    // The count is stored with the block so that a read failing half-way leaves a value
    // whose destruction reaches every element (the rest are zero-filled, hence empty).
    const int32_t kind = element->getKind();
    const bool block = !tcOn() && isBlockKind(kind);
    // Multiplied in 64 bits: 600000000 elements of 8 bytes make 4800000000, which 32 bits would
    // cut to 505032704.
    const uint64_t bytes = uint64_t{count} * size;
    sequence->data = block ? allocateForBlockRead(bytes, kind) : allocateZeroed(bytes);
    sequence->count = n;
    if (block) {
      readBlock(context, kind, element, sequence->data, count);
    } else {
      NestedContext item(context);
      item.target(element, sequence->data);
      for (uint32_t i = 0; i < count; ++i) dispatchRpcToBin(*item);
    }
  }
  advance(context, sizeof(ZOASequence));
}

// The blob carries no count for an array: the length comes from the type code, so both ends must
// agree on the type. The elements lie directly at bindata, and nothing is allocated for them.
void convertArray(Direction direction, const char* name, ConversionContext& context) {
  ZOATypeCode_20_0* element = context.typeCode->getContentType();
  if (tcOn()) traceNamedHeader(name, " content=", element, context);
  element = elementTypeOf(context);
  const uint32_t size = context.layout->size;
  const uint32_t length = context.typeCode->getArrayLength();
  // The 64-bit product matters, as 2^29 elements of 8 bytes would wrap to 0 in 32 bits and pass.
  // For Real64 the check also keeps the 32-bit byte count below from overflowing.
  if (uint64_t{length} * layoutOf(element).size > size) {
    raiseConversionError("ThriftRpcBridge: elements of " + context.typeCode->getName() +
                         " do not fit in its " + std::to_string(size) + " bytes");
  }
  const int32_t kind = element->getKind();
  void* elements = context.bindata;
  // Unlike the block branch further down, this one is also taken while tc tracing is on.
  if (kind == tk_real64) {
    // Real64 arrays move as one block item.
    const uint32_t bytes = length * 8;
    if (bytes > 0) {
      if (direction == Direction::binToRpc) {
        // With a lender set, the block may be lent rather than copied, so the array must then stay
        // in place and unchanged until the blob's bytes have been used.
        copyOrLend(context, reserveRoom(context, bytes), elements, bytes);
      } else {
        std::memcpy(elements, ReadCursor(context).take(bytes), bytes);
      }
    }
  } else if (!tcOn() && isBlockKind(kind)) {
    if (direction == Direction::binToRpc) {
      writeBlock(context, kind, elements, length);
    } else {
      readBlock(context, kind, element, elements, length);
    }
  } else if (ValueShapes::skipsElements(
                 ValueShapes(context.bridgeRecord, kWorkLimit).of(element, context.depth + 1))) {
    // Up to 2^32 elements without memory or bytes: visiting them would only burn time.
  } else {
    NestedContext item(context);
    item.target(element, elements);
    for (uint32_t i = 0; i < context.typeCode->getArrayLength(); ++i) dispatch(direction, *item);
  }
  context.bindata = static_cast<uint8_t*>(elements) + size;
}

}  // namespace

// Writes the type code first and the value after it, because the reader needs the type to decode
// what follows. If either is missing, a single 32-bit 0 stands for the whole Any.
void AnyBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  if (tcOn()) traceHeader("AnyBinToRpc", *context);
  auto* any = static_cast<ZOAAny*>(context->bindata);
  if (any->typeCode != nullptr && any->value != nullptr) {
    NestedContext part(*context);
    part.target(getTC_ZOA_ZOATypeCode_20_0(), &any->typeCode);
    dispatchBinToRpc(*part);
    part.target(any->typeCode, any->value);
    dispatchBinToRpc(*part);
  } else {
    ZOA_TRACE(kTraceTc, "==Value: NULL");
    writeU32(*context, 0);
  }
  advance(*context, sizeof(ZOAAny));
}

void AnyRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  if (tcOn()) traceHeader("AnyRpcToBin", *context);
  auto* any = static_cast<ZOAAny*>(context->bindata);
  if (any->value != nullptr) ZOA_DestroyBinary(context->typeCode, any);
  ZOA_FreeMem_20_0(any->value, 0);
  // Cleared before the type code is read, so a raise there does not leave a pointer to freed
  // memory.
  any->value = nullptr;
  {
    NestedContext part(*context);
    part.target(getTC_ZOA_ZOATypeCode_20_0(), &any->typeCode);
    const std::string name = readTypeCode(*part);
    // Three outcomes are told apart: a resolved type is followed by its content, a name without a
    // type raises, and neither leaves the Any without a value.
    if (any->typeCode != nullptr) {
      ZOATypeCode_20_0* content = any->typeCode;
      // The content must follow; nothing is allocated for one the blob cannot hold.
      const uint32_t size = layoutOf(content).size;
      ReadCursor(*part).admitValue(content, size, "the content of an Any");
      // Stored in the Any before the content is read, and zero-filled, so that a read failing
      // half-way leaves a block that destroying the Any can still reach.
      any->value = allocateZeroed(size);
      part.target(content, any->value);
      dispatchRpcToBin(*part);
    } else if (!name.empty()) {
      // The sender's content follows, but its size is unknown here: reading on would
      // misread every later value.
      raiseConversionError("ThriftRpcBridge: Unable to resolve the type " + name +
                           " of an Any value");
    }
  }
  advance(*context, sizeof(ZOAAny));
}

// The bridge argument goes unused here and in the converters below; nested values find their
// tables through the context's bridgeRecord.
void StructureBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  convertStructure(Direction::binToRpc, "StructureBinToRpc", *context);
}
void StructureRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  convertStructure(Direction::rpcToBin, "StructureRpcToBin", *context);
}

void SequenceBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  writeSequence("SequenceBinToRpc", *context);
}
void SequenceRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  readSequence("SequenceRpcToBin", *context);
}
// Vectors have the same memory and blob form as sequences; only the name in the trace differs.
void VectorBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  writeSequence("VectorBinToRpc", *context);
}
void VectorRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  readSequence("VectorRpcToBin", *context);
}

void ArrayBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  convertArray(Direction::binToRpc, "ArrayBinToRpc", *context);
}
// BlobReader::viewInPlace compares the table entry with this function's address and then uses the
// blob's bytes as the array. A change to how Real64 elements are read must be matched there.
void ArrayRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  convertArray(Direction::rpcToBin, "ArrayRpcToBin", *context);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
