/*
 * Converts runs of fixed-size elements with a single reservation or bounds check for the whole
 * run. Kinds whose memory and blob widths differ, or whose values need normalizing, go through
 * their PrimitiveWire rule one by one; the others are copied whole or, on writing, lent through
 * copyOrLend(). Enumerations are the exception on reading, where each ordinal is checked before it
 * is stored. The type queries tell callers beforehand what a read is bound to fill and whether a
 * write may lend.
 */
#include "Marshal/PrimitiveBlock.h"

#include <cstring>

#include "Marshal/KindTable.h"
#include "Marshal/OctetBuffer.h"
#include "Marshal/OutgoingBlob.h"
#include "Marshal/PrimitiveConverters.h"
#include "Marshal/PrimitiveWire.h"
#include "Marshal/ReadCursor.h"
#include "ZOA/TypeKind.h"
#include "ZOA/ZOABinary.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

template <class Rule>
void putAll(uint8_t* out, const void* elements, uint32_t count) {
  // The two pointers advance by different strides: for WChar, `out` moves 4 bytes per element
  // while `in` moves 2.
  const auto* in = static_cast<const uint8_t*>(elements);
  for (uint32_t i = 0; i < count; ++i) {
    Rule::put(out, in);
    out += Rule::kWire;
    in += sizeof(typename Rule::Memory);
  }
}

template <class Rule>
void getAll(const uint8_t* in, void* elements, uint32_t count) {
  auto* out = static_cast<uint8_t*>(elements);
  for (uint32_t i = 0; i < count; ++i) {
    Rule::get(in, out);
    in += Rule::kWire;
    out += sizeof(typename Rule::Memory);
  }
}

// Memory and blob widths agree, so a block is a plain copy.
uint32_t sameWidth(int32_t kind) {
  const KindFacts& facts = kindFacts(kind);
  // Returns 0 both for kinds of varying size and for those that change width, such as a 1-byte
  // value in a 2-byte slot.
  return facts.fixedWire && facts.memorySize == facts.minWire ? facts.minWire : 0;
}

}  // namespace

bool isBlockKind(int32_t kind) { return blockWireSize(kind) != 0; }

uint32_t blockWireSize(int32_t kind) {
  const KindFacts& facts = kindFacts(kind);
  return facts.fixedWire ? facts.minWire : 0;
}

uint64_t bytesEveryReadWrites(const ZOATypeCode_20_0* type) {
  if (type == nullptr || type->getKind() != tk_array) return 0;
  const ZOATypeCode_20_0* element = type->getContentType();
  if (element == nullptr) return 0;
  const int32_t kind = element->getKind();
  if (!isBlockKind(kind) || kind == tk_enum) return 0;
  // Multiplied in 64 bits, so 0x40000000 elements of 4 bytes count as 4 GiB instead of wrapping to
  // 0.
  const uint64_t elements = uint64_t{type->getArrayLength()} * kindFacts(kind).memorySize;
  // An array whose elements would not fit its size is refused before anything is read.
  return elements <= ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(type)->size ? elements : 0;
}

// Judges the type alone; whether a loan is really made depends on the block's size and the loans
// left when it is written.
bool mayLendFrom(const ZOATypeCode_20_0* type) {
  if (type == nullptr) return false;
  const int32_t kind = type->getKind();
  if (kind != tk_sequence && kind != tk_vector && kind != tk_array) return false;
  const ZOATypeCode_20_0* element = type->getContentType();
  return element != nullptr && sameWidth(element->getKind()) != 0;
}

void writeBlock(ConversionContext& context, int32_t kind, const void* elements, uint32_t count) {
  if (count == 0) return;
  uint8_t* out = reserveItems(context, count, blockWireSize(kind));
  using namespace PrimitiveWire;
  switch (kind) {
    case tk_int8:
    case tk_uint8:
    case tk_char:
      putAll<Byte>(out, elements, count);
      return;
    case tk_bool:
      putAll<PrimitiveWire::Bool>(out, elements, count);
      return;
    case tk_wchar:
      putAll<PrimitiveWire::WChar>(out, elements, count);
      return;
    default:
      copyOrLend(context, out, elements, count * sameWidth(kind));
      return;
  }
}

void copyOrLend(ConversionContext& context, uint8_t* out, const void* elements, uint32_t bytes) {
  // Loans are kept by offset because a later reservation may move the buffer, which would leave
  // `out` dangling.
  const auto offset = static_cast<uint32_t>(out - context.octets);
  // lend() comes last because its success already records the loan. 8192 elements of 8 bytes make
  // 65536 bytes and are offered; 8191 are copied.
  if (context.lender != nullptr && bytes >= OutgoingBlob::kMinLoan && context.lender->lend(offset, elements, bytes)) {
    return;
  }
  std::memcpy(out, elements, bytes);
}

void readBlock(ConversionContext& context, int32_t kind, const ZOATypeCode_20_0* elementType,
               void* elements, uint32_t count) {
  if (count == 0) return;
  const uint32_t start = context.octetidx;
  // The whole block is checked before any element is stored, so a short blob leaves `elements`
  // untouched. The product is 64-bit so that a huge count cannot wrap to a small one.
  const uint8_t* in = ReadCursor(context).take(uint64_t{count} * blockWireSize(kind));
  using namespace PrimitiveWire;
  switch (kind) {
    case tk_int8:
    case tk_uint8:
    case tk_char:
      getAll<Byte>(in, elements, count);
      return;
    case tk_bool:
      getAll<PrimitiveWire::Bool>(in, elements, count);
      return;
    case tk_wchar:
      getAll<PrimitiveWire::WChar>(in, elements, count);
      return;
    case tk_enum: {
      const uint32_t members = elementType->getEnumMemberCount();
      auto* out = static_cast<uint32_t*>(elements);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t ordinal = loadU32(in + 4 * size_t{i});
        // The comparison is unsigned, so an ordinal sent as -1 reads as 0xFFFFFFFF and is refused
        // too.
        if (ordinal >= members) {
          // As element-wise reading leaves it: just past the offending slot.
          context.octetidx = start + 4 * (i + 1);
          // take() had moved the position past the whole block. With start 100 and a bad ordinal
          // at i = 2, it is set back to 112, and elements 0 and 1 are already stored.
          raiseEnumOutOfRange();
        }
        out[i] = ordinal;
      }
      return;
    }
    default:
      std::memcpy(elements, in, size_t{count} * sameWidth(kind));
      return;
  }
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
