// Encode and decode speed of the value converters against two references: a plain copy
// of the same bytes into a freshly allocated buffer, and the Thrift binary protocol
// writing and reading the equivalent lists through a memory buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/BlobReader.h"
#include "Marshal/BlobWriter.h"
#include "Marshal/ConverterTables.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAValues.h"

namespace {

using ZOA::ZOATypeCode_20_0;
using ZOA::Framework::Remoting::ThriftRpc::BlobReader;
using ZOA::Framework::Remoting::ThriftRpc::BlobWriter;
using ZOA::Framework::Remoting::ThriftRpc::ThriftRpcBridgeData;
using ZOA::Values::OwnedValue;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

// The length attribute of B.Real64Array in bridge() repeats this number as text. The two must
// change together, because the Values constructor writes kElements doubles into that array's fixed
// block.
constexpr int32_t kElements = 1000000;
constexpr int32_t kStructures = 100000;
constexpr size_t kStringBytes = 1 << 20;

// The function-local static runs the setup once, on the first call, and later calls return the
// same object. That setup fills the converter tables and registers the B.* types, so code that
// looks up one of those names has to come through here first, as type() does.
ThriftRpcBridgeData& bridge() {
  static const std::shared_ptr<ThriftRpcBridgeData> data = [] {
    auto d = std::make_shared<ThriftRpcBridgeData>();
    ZOA::Framework::Remoting::ThriftRpc::fillConverterTables(*d);
    // B.Mixed puts an Int8, an Int32, a Real64 and a string side by side, so a sequence of it
    // exercises member-by-member conversion rather than one run of equal numbers.
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(R"(<types>
      <sequence name="B.Int32Seq" of="ZOA.Int32"/>
      <sequence name="B.Real64Seq" of="ZOA.Real64"/>
      <array name="B.Real64Array" of="ZOA.Real64" length="1000000"/>
      <struct name="B.Mixed">
        <member name="a" type="ZOA.Int8"/><member name="b" type="ZOA.Int32"/>
        <member name="c" type="ZOA.Real64"/><member name="d" type="ZOA.ZOAString"/>
      </struct>
      <sequence name="B.MixedSeq" of="B.Mixed"/>
    </types>)", true, nullptr);
    return d;
  }();
  return *data;
}

ZOATypeCode_20_0* type(const char* name) {
  // Called for its side effect: the B.* names must be registered before the lookup below.
  bridge();
  return ZOA::getCachedTypeCode_20_0(name, false).get();  // type codes live for the process
}

// The values under test, built once.
struct Values {
  // Members are initialised in declaration order before the constructor body runs, so this first
  // type() call already triggers the setup in bridge().
  OwnedValue int32s{type("B.Int32Seq")};
  OwnedValue real64s{type("B.Real64Seq")};
  OwnedValue array{type("B.Real64Array")};
  OwnedValue text{ZOA::getTC_ZOA_ZOAString_20_0()};
  OwnedValue mixed{type("B.MixedSeq")};

  // Fills the values that the member initialisers created. The sequences get their element storage
  // from allocSequence, while the array's elements lie directly in the value's own block, so
  // array.get() is already the pointer to the first double.
  Values() {
    auto* i = static_cast<int32_t*>(
        ZOA::Values::allocSequence(int32s.as<ZOASequence>(), type("ZOA.Int32"), kElements));
    auto* r = static_cast<double*>(
        ZOA::Values::allocSequence(real64s.as<ZOASequence>(), type("ZOA.Real64"), kElements));
    auto* a = static_cast<double*>(array.get());
    for (int32_t k = 0; k < kElements; ++k) {
      // The largest product is 999999 * 7 = 6999993, well inside int32_t. Raising kElements above
      // roughly 306 million would overflow it.
      i[k] = k * 7;
      r[k] = k * 0.5;
      a[k] = k * 0.25;
    }
    ZOA::Values::setString(text.as<ZOAString>(), std::string(kStringBytes, 'x'));
    ZOATypeCode_20_0* m = type("B.Mixed");
    void* s = ZOA::Values::allocSequence(mixed.as<ZOASequence>(), m, kStructures);
    for (int32_t k = 0; k < kStructures; ++k) {
      // The element type is known only at run time, so the stride comes from the type code's size:
      // structure k starts size * k bytes into the block. Using size_t keeps the product out of
      // 32-bit int arithmetic.
      void* e = static_cast<char*>(s) + size_t{m->bridgeData().size} * k;
      // The cast keeps the low eight bits, so the value wraps around: k = 100 stores 100, k = 300
      // stores 44.
      ZOA::Values::member<int8_t>(e, m, "a") = static_cast<int8_t>(k);
      ZOA::Values::member<int32_t>(e, m, "b") = k;
      ZOA::Values::member<double>(e, m, "c") = k * 1.5;
      ZOA::Values::setString(ZOA::Values::member<ZOAString>(e, m, "d"), "8 bytes!");
    }
  }
};

// Built on the first call, which happens while a benchmark evaluates its arguments and so before
// its timed loop starts. All benchmarks share this one object, so they must leave the values
// unchanged.
Values& values() {
  static Values v;
  return v;
}

// Encodes a value once, outside any timed loop. The result is the input for the decode benchmarks
// and sets the byte count for the copy reference.
std::string encoded(const OwnedValue& value) {
  BlobWriter writer(&bridge());
  writer.write(value.type(), value.get());
  return writer.bytes();
}

// The writer is constructed and destroyed inside the loop body, so the growth and release of its
// storage count towards the encode time.
void encodeValue(benchmark::State& state, const OwnedValue& value) {
  for (auto _ : state) {
    BlobWriter writer(&bridge());
    writer.write(value.type(), value.get());
    benchmark::DoNotOptimize(writer.data());
    // SetBytesProcessed replaces the total instead of adding to it, hence the sum with the
    // previous value: three passes of n bytes leave 3n, from which the library derives the
    // throughput.
    state.SetBytesProcessed(state.bytes_processed() + writer.size());
  }
}

// Decoding builds a fresh value each time, as the receiving side of a call does: the
// value's own zero-filled block and everything the reader allocates are timed. Destroying
// the value afterwards is the host's ZOA_DestroyBinary and is not.
void decodeValue(benchmark::State& state, const OwnedValue& value) {
  const std::string blob = encoded(value);
  for (auto _ : state) {
    // Held through a pointer so that the value can be destroyed at a chosen point, between
    // PauseTiming and ResumeTiming. A plain local would be destroyed at the end of the loop body,
    // with the clock running.
    auto back = std::make_unique<OwnedValue>(value.type());
    BlobReader reader(&bridge(), blob);
    reader.read(value.type(), back->get());
    benchmark::DoNotOptimize(back->get());
    state.PauseTiming();
    back.reset();
    state.ResumeTiming();
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(blob.size()));
  }
}

// The reference: the same number of bytes copied into a freshly allocated buffer.
void copyReference(benchmark::State& state, const OwnedValue& value) {
  // Only the length and bytes of the encoded form matter here; nothing is converted. Allocation,
  // copy and release are all timed.
  const std::string blob = encoded(value);
  for (auto _ : state) {
    void* fresh = std::malloc(blob.size());
    std::memcpy(fresh, blob.data(), blob.size());
    benchmark::DoNotOptimize(fresh);
    // Makes the compiler treat the copied bytes as observed. Without it the memcpy could be
    // dropped, since the buffer is freed right afterwards without being read.
    benchmark::ClobberMemory();
    std::free(fresh);
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(blob.size()));
  }
}

void BM_Encode_Int32Sequence(benchmark::State& s) { encodeValue(s, values().int32s); }
void BM_Decode_Int32Sequence(benchmark::State& s) { decodeValue(s, values().int32s); }
void BM_Memcpy_Int32Sequence(benchmark::State& s) { copyReference(s, values().int32s); }
void BM_Encode_Real64Sequence(benchmark::State& s) { encodeValue(s, values().real64s); }
void BM_Decode_Real64Sequence(benchmark::State& s) { decodeValue(s, values().real64s); }
void BM_Memcpy_Real64Sequence(benchmark::State& s) { copyReference(s, values().real64s); }
void BM_Encode_Real64Array(benchmark::State& s) { encodeValue(s, values().array); }
// An Array lies in place in memory its caller provides; the reader only fills it.
void BM_Decode_Real64Array(benchmark::State& state) {
  const OwnedValue& value = values().array;
  const std::string blob = encoded(value);
  // Built once before the loop, so each pass overwrites the same block and the cost of obtaining
  // fresh memory stays out of the result. The FreshValue variant below includes that cost.
  OwnedValue back(value.type());
  for (auto _ : state) {
    BlobReader reader(&bridge(), blob);
    reader.read(value.type(), back.get());
    benchmark::DoNotOptimize(back.get());
    benchmark::ClobberMemory();
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(blob.size()));
  }
}
// The same including the caller's fresh zero-filled value block.
void BM_Decode_Real64ArrayFreshValue(benchmark::State& s) { decodeValue(s, values().array); }
void BM_Memcpy_Real64Array(benchmark::State& s) { copyReference(s, values().array); }
void BM_Encode_String1MB(benchmark::State& s) { encodeValue(s, values().text); }
void BM_Decode_String1MB(benchmark::State& s) { decodeValue(s, values().text); }
void BM_Memcpy_String1MB(benchmark::State& s) { copyReference(s, values().text); }
void BM_Encode_StructureSequence(benchmark::State& s) { encodeValue(s, values().mixed); }
void BM_Decode_StructureSequence(benchmark::State& s) { decodeValue(s, values().mixed); }

// Thrift's binary protocol over a fresh memory buffer: list<i32> and list<double>.
template <class T>
void thriftWrite(benchmark::State& state, const ZOASequence& sequence) {
  const auto* elements = static_cast<const T*>(sequence.data);
  for (auto _ : state) {
    // A new buffer for each pass starts small and grows while the list is written, so that growth
    // is part of the measured time.
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol protocol(buffer);
    // The branch is chosen at compile time. Every T other than int32_t takes the double path, so a
    // further element type needs its own branch here and in thriftRead.
    if constexpr (std::is_same<T, int32_t>::value) {
      protocol.writeListBegin(apache::thrift::protocol::T_I32, static_cast<uint32_t>(sequence.count));
      for (int32_t k = 0; k < sequence.count; ++k) protocol.writeI32(elements[k]);
    } else {
      protocol.writeListBegin(apache::thrift::protocol::T_DOUBLE, static_cast<uint32_t>(sequence.count));
      for (int32_t k = 0; k < sequence.count; ++k) protocol.writeDouble(elements[k]);
    }
    protocol.writeListEnd();
    benchmark::DoNotOptimize(buffer->available_read());
    // Nothing has been read from the buffer, so available_read() is the full encoded size: a list
    // header of 5 bytes plus the elements, 4000005 bytes for a million i32 values.
    state.SetBytesProcessed(state.bytes_processed() + buffer->available_read());
  }
}

template <class T>
void thriftRead(benchmark::State& state, const ZOASequence& sequence) {
  // The list is encoded once, before timing starts, from the same elements that the bridge's
  // converters are measured with.
  auto source = std::make_shared<TMemoryBuffer>();
  {
    TBinaryProtocol protocol(source);
    protocol.writeListBegin(std::is_same<T, int32_t>::value ? apache::thrift::protocol::T_I32
                                                           : apache::thrift::protocol::T_DOUBLE,
                            static_cast<uint32_t>(sequence.count));
    for (int32_t k = 0; k < sequence.count; ++k) {
      if constexpr (std::is_same<T, int32_t>::value) {
        protocol.writeI32(static_cast<const int32_t*>(sequence.data)[k]);
      } else {
        protocol.writeDouble(static_cast<const double*>(sequence.data)[k]);
      }
    }
    protocol.writeListEnd();
  }
  const std::string bytes = source->getBufferAsString();
  for (auto _ : state) {
    // This constructor form observes the given bytes without copying or owning them, so bytes must
    // outlive the loop. It takes a non-const pointer, hence the const_cast, although the loop only
    // reads. A new buffer per pass also starts reading at the beginning again.
    auto buffer = std::make_shared<TMemoryBuffer>(
        reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())), static_cast<uint32_t>(bytes.size()));
    TBinaryProtocol protocol(buffer);
    TType elementType;
    uint32_t count = 0;
    protocol.readListBegin(elementType, count);
    // The count read from the list header sizes the vector, which zero-fills its elements before
    // they are read. Both that and the vector's destruction are timed.
    std::vector<T> out(count);
    for (uint32_t k = 0; k < count; ++k) {
      if constexpr (std::is_same<T, int32_t>::value) {
        protocol.readI32(out[k]);
      } else {
        protocol.readDouble(out[k]);
      }
    }
    protocol.readListEnd();
    benchmark::DoNotOptimize(out.data());
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes.size()));
  }
}

void BM_ThriftWrite_ListI32(benchmark::State& s) { thriftWrite<int32_t>(s, values().int32s.as<ZOASequence>()); }
void BM_ThriftRead_ListI32(benchmark::State& s) { thriftRead<int32_t>(s, values().int32s.as<ZOASequence>()); }
void BM_ThriftWrite_ListDouble(benchmark::State& s) { thriftWrite<double>(s, values().real64s.as<ZOASequence>()); }
void BM_ThriftRead_ListDouble(benchmark::State& s) { thriftRead<double>(s, values().real64s.as<ZOASequence>()); }

}  // namespace

// Registration only records the function; the values are built later, when a selected benchmark
// first needs them. By default benchmarks run in this order, which places each Thrift or memcpy
// reference next to the converter it is compared with.
BENCHMARK(BM_Encode_Int32Sequence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThriftWrite_ListI32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_Int32Sequence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThriftRead_ListI32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy_Int32Sequence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode_Real64Sequence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThriftWrite_ListDouble)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_Real64Sequence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThriftRead_ListDouble)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy_Real64Sequence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode_Real64Array)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_Real64Array)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_Real64ArrayFreshValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy_Real64Array)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode_String1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_String1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy_String1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode_StructureSequence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_StructureSequence)->Unit(benchmark::kMicrosecond);

// Supplies main(), which parses the library's command-line flags, such as a name filter, and then
// runs the benchmarks registered above.
BENCHMARK_MAIN();
