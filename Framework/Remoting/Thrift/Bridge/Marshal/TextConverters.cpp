/*
 * Moves three kinds of text between host records and the blob, each as a signed 32-bit count
 * followed by its units. A count below 1 stands for no text, so null and empty text look the same
 * to the receiver. The readers check the count against the remaining bytes before allocating,
 * which keeps a false count from reserving memory. String and WString records own a block of the
 * host allocator, which their readers replace or reuse, while UString is constructed in place.
 * Each converter ends by advancing over the size of its record.
 */
#include "Marshal/TextConverters.h"

#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <unicode/unistr.h>

#include "Marshal/ConversionError.h"
#include "Marshal/ConverterTrace.h"
#include "Marshal/OctetBuffer.h"
#include "Marshal/ReadCursor.h"
#include "Marshal/WireFormat.h"
#include "ZOA/HostMemory.h"
#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// The UString converters build the object in place and advance by its size, so an ICU build with
// another object size must stop here rather than misplace the values that follow.
static_assert(sizeof(icu::UnicodeString) == 64, "a UString value is a 64-byte UnicodeString");

namespace {

// Never returns null. The block belongs to the host allocator and has to go back through
// ZOA_FreeMem_20_0.
void* allocateOrRaise(uint64_t bytes) {
  void* block = ZOA_AllocMem_20_0(bytes, 0);
  if (block == nullptr) raiseOutOfMemory(bytes);
  return block;
}

// Lets a unique_ptr give a temporary block back to the host allocator, also when a later step
// raises.
struct HostBlockFree {
  void operator()(void* block) const { ZOA_FreeMem_20_0(block, 0); }
};

}  // namespace

void StringBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  if (tcOn()) traceHeader("StringBinToRpc", *context);
  const auto* value = static_cast<const ZOAString*>(context->bindata);
  if (value->length > 0 && value->text != nullptr) {
    const auto n = static_cast<uint32_t>(value->length);
    writeText(*context, value->text, n);
  } else {
    writeU32(*context, 0);
  }
  advance(*context, sizeof(ZOAString));
}

void StringRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  if (tcOn()) traceHeader("StringRpcToBin", *context);
  auto* value = static_cast<ZOAString*>(context->bindata);
  ReadCursor in(*context);
  // Read before the old text is freed: a blob too short for the count raises with the record
  // unchanged.
  const int32_t n = in.takeI32();
  // The record is empty before anything else can fail, so a failed read leaves no
  // dangling text behind.
  ZOA_FreeMem_20_0(value->text, 0);
  value->text = nullptr;
  value->length = 0;
  if (n < 1) {
    ZOA_TRACE(kTraceTc, "==Value: NULL");
  } else {
    // Taking the bytes first proves that they exist before a block of that size is requested.
    const uint8_t* bytes = in.take(static_cast<uint32_t>(n));
    // The terminator is not part of the count. The sum is made in 64 bits because 2147483647 + 1
    // does not fit in int32_t.
    auto* text = static_cast<char*>(allocateOrRaise(uint64_t(n) + 1));
    std::memcpy(text, bytes, static_cast<uint32_t>(n));
    text[n] = '\0';
    // The record gets the block only once it is filled and terminated, and text and length change
    // together.
    value->text = text;
    value->length = n;
    ZOA_TRACE(kTraceTc, "==Value: " << text);
  }
  advance(*context, sizeof(ZOAString));
}

void WStringBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  if (tcOn()) {
    std::wostringstream header;
    header << L"WStringBinToRpc: bindata=" << context->bindata << L", octetidx=" << context->octetidx;
    traceLineW(header.str());
  }
  const auto* value = static_cast<const ZOAWString*>(context->bindata);
  if (value->length > 0 && value->text != nullptr) {
    const auto n = static_cast<uint32_t>(value->length);
    writeU32(*context, n);
    uint8_t* out = reserveItems(*context, n, 4);
    // Each code unit is widened to 4 bytes, so two units take 8 bytes after the count. The offset
    // is computed as size_t because 4 × i leaves 32 bits from i = 2^30 on.
    for (uint32_t i = 0; i < n; ++i) storeU32(out + 4 * size_t{i}, value->text[i]);
  } else {
    writeU32(*context, 0);
  }
  advance(*context, sizeof(ZOAWString));
}

// Unlike the String reader, this one keeps the existing block when the new text has the same
// length and overwrites it in place.
void WStringRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  if (tcOn()) traceHeader("WStringRpcToBin", *context);
  auto* value = static_cast<ZOAWString*>(context->bindata);
  ReadCursor in(*context);
  const int32_t n = in.takeI32();
  if (n > 0) {
    const auto count = static_cast<uint32_t>(n);
    // Runs before the old text is touched, so a refused count leaves the record as it was. It also
    // ensures that the take below cannot fail, since 4 × count bytes are known to remain; the loop
    // therefore always fills the block.
    in.checkCount(count, 4, 2);
    if (value->text != nullptr && value->length != n) {
      ZOA_FreeMem_20_0(value->text, 0);
      value->text = nullptr;
      value->length = 0;
    }
    if (value->text == nullptr) {
      // One extra unit holds the terminator: 3 units need (3 + 1) × 2 = 8 bytes.
      value->text = static_cast<char16_t*>(allocateOrRaise((uint64_t{count} + 1) * 2));
    }
    const uint8_t* slots = in.take(uint64_t{count} * 4);
    for (uint32_t i = 0; i < count; ++i) {
      // Only the low 16 bits of a slot count: 0x00010041 is read as 0x0041.
      value->text[i] = static_cast<char16_t>(loadU32(slots + 4 * size_t{i}));
    }
    value->text[count] = 0;
    value->length = n;
    ZOA_TRACE(kTraceTc, "==Value: " << static_cast<const void*>(value->text));
  } else {
    ZOA_FreeMem_20_0(value->text, 0);
    value->text = nullptr;
    value->length = 0;
    ZOA_TRACE(kTraceTc, "==Value: NULL");
  }
  advance(*context, sizeof(ZOAWString));
}

void UStringBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  if (tcOn()) traceHeader("UStringBinToRpc", *context);
  const auto* value = static_cast<const icu::UnicodeString*>(context->bindata);
  const int32_t n = value->length();
  if (n > 0) {
    writeU32(*context, static_cast<uint32_t>(n));
    // Two bytes per unit here, not the four of WString. The largest length, 2147483647, gives
    // 4294967294, which still fits in 32 bits.
    const uint32_t bytes = 2 * static_cast<uint32_t>(n);
    std::memcpy(reserveRoom(*context, bytes), value->getBuffer(), bytes);
  } else {
    writeU32(*context, 0);
  }
  advance(*context, sizeof(icu::UnicodeString));
}

void UStringRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  if (tcOn()) traceHeader("UStringRpcToBin", *context);
  // The memory holds no live string. An empty one is constructed first so that the value
  // can be destroyed whatever happens below.
  auto* value = new (context->bindata) icu::UnicodeString();
  ReadCursor in(*context);
  const int32_t n = in.takeI32();
  if (n < 1) {
    ZOA_TRACE(kTraceTc, "==Value: NULL");
  } else {
    const uint64_t bytes = 2 * uint64_t(static_cast<uint32_t>(n));
    const uint8_t* units = in.take(bytes);
    // The blob gives no alignment; the code units are copied into an aligned block first.
    std::unique_ptr<void, HostBlockFree> aligned(allocateOrRaise(bytes));
    std::memcpy(aligned.get(), units, bytes);
    // setTo copies the units into the string's own storage, so the temporary block may be freed at
    // the end of this scope.
    value->setTo(static_cast<const UChar*>(aligned.get()), n);
    // ICU reports a failed allocation by making the string bogus, not by throwing; without this
    // test the text would be lost silently.
    if (value->isBogus()) raiseOutOfMemory(bytes);
  }
  advance(*context, sizeof(icu::UnicodeString));
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
