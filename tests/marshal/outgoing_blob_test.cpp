// Blobs whose writer lends large blocks of the values' memory instead of copying them:
// the pieces make the very bytes of a blob written without loans, the capacity follows
// the same growth rule, and settling copies the loans in.
#include "Marshal/OutgoingBlob.h"

#include <cstring>
#include <mutex>
#include <string>

#include "TestTypes.h"

namespace marshal_test {
namespace {

using ZOA::Framework::Remoting::ThriftRpc::BlobPieces;
using ZOA::Framework::Remoting::ThriftRpc::OutgoingBlob;

// 10,000 Real64 are 80,000 bytes, above the loan threshold; ten of them in one structure
// are more blocks than one blob lends.
const char* lendingTypesXml() {
  return R"(<types>
  <array name="L.Reals" of="ZOA.Real64" length="10000"/>
  <array name="L.Shorts" of="ZOA.Int16" length="10000"/>
  <array name="L.Bytes" of="ZOA.Int8" length="100000"/>
  <struct name="L.Ten">
    <member name="a" type="L.Reals"/><member name="b" type="L.Reals"/><member name="c" type="L.Reals"/>
    <member name="d" type="L.Reals"/><member name="e" type="L.Reals"/><member name="f" type="L.Reals"/>
    <member name="g" type="L.Reals"/><member name="h" type="L.Reals"/><member name="i" type="L.Reals"/>
    <member name="j" type="L.Reals"/><member name="tag" type="ZOA.Int32"/>
  </struct>
  <struct name="L.Mixed">
    <member name="head" type="ZOA.Int8"/><member name="reals" type="L.Reals"/>
    <member name="text" type="ZOA.ZOAString"/><member name="shorts" type="L.Shorts"/>
    <member name="bytes" type="L.Bytes"/><member name="numbers" type="T.Int32Seq"/>
  </struct>
</types>)";
}

class OutgoingBlobTest : public TypedMarshalTest {
 protected:
  static void SetUpTestSuite() {
    TypedMarshalTest::SetUpTestSuite();
    static std::once_flag once;
    std::call_once(once, [] { loadTypes(lendingTypesXml()); });
  }

  // Every byte of the value's memory set, so that a loan and a copy would differ if one
  // of them went wrong.
  static void scribble(OwnedValue& value) {
    auto* bytes = static_cast<uint8_t*>(value.get());
    const uint32_t size = ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(value.type())->size;
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 7);
  }
};

std::string joined(const BlobPieces& pieces) {
  std::string bytes;
  for (size_t i = 0; i < pieces.count; ++i) {
    bytes.append(reinterpret_cast<const char*>(pieces.pieces[i].data), pieces.pieces[i].size);
  }
  EXPECT_EQ(bytes.size(), pieces.size);
  return bytes;
}

TEST_F(OutgoingBlobTest, PiecesMakeTheBytesOfACopiedBlob) {
  struct Case {
    const char* name;
    const char* type;
    size_t loans;
  };
  const Case cases[] = {
      {"a small array: copied", "T.Real64x100", 0},
      {"a large array of Real64: lent", "L.Reals", 1},
      {"more blocks than loans: the rest copied", "L.Ten", OutgoingBlob::kMaxLoans},
      {"one block lent, the smaller and the wider ones copied, between other members", "L.Mixed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedValue value(type(c.type));
    if (std::strcmp(c.type, "L.Mixed") == 0) {
      // Only the arrays: the string and the sequence hold addresses, and stay empty.
      // Members at 0 (Int8), 8 (Reals), 80008 (String), 80024 (Shorts), 100024 (Bytes),
      // 200024 (Int32 sequence).
      auto* base = static_cast<uint8_t*>(value.get());
      for (size_t i = 8; i < 80008; ++i) base[i] = static_cast<uint8_t>(i * 31);
      for (size_t i = 80024; i < 200024; ++i) base[i] = static_cast<uint8_t>(i * 29 + 3);
      ZOA::Values::setString(*reinterpret_cast<ZOAString*>(base + 80008), "between the blocks");
    } else {
      scribble(value);
    }
    BlobWriter copying(&m_bridge);
    copying.write(value.type(), value.get());
    const std::string copied = copying.bytes();

    OutgoingBlob blob;
    BlobWriter lending(&m_bridge, blob);
    lending.write(value.type(), value.get());
    EXPECT_EQ(blob.loans(), c.loans);
    EXPECT_EQ(lending.capacity(), copying.capacity());
    EXPECT_TRUE(joined(blob.pieces()) == copied);
    EXPECT_TRUE(blob.settle() == copied);
    EXPECT_EQ(blob.loans(), 0u);
  }
}

// A sequence of numbers lends its elements; one of a kind whose memory is not its
// encoding (Int8 travels in 2 bytes) is copied.
TEST_F(OutgoingBlobTest, SequencesLendOnlyWhereMemoryIsTheEncoding) {
  for (const char* name : {"T.Real64Seq", "T.Int32Seq", "T.Int8Seq"}) {
    SCOPED_TRACE(name);
    OwnedValue value(type(name));
    ZOATypeCode_20_0* element = type(name)->getContentType();
    const uint32_t size = ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(element)->size;
    const auto count = static_cast<int32_t>(200000 / size);
    auto* data = static_cast<uint8_t*>(ZOA::Values::allocSequence(value.as<ZOASequence>(), element, count));
    for (size_t i = 0; i < size_t{size} * static_cast<size_t>(count); ++i) data[i] = static_cast<uint8_t>(i % 97);
    BlobWriter copying(&m_bridge);
    copying.write(value.type(), value.get());
    OutgoingBlob blob;
    BlobWriter lending(&m_bridge, blob);
    lending.write(value.type(), value.get());
    EXPECT_EQ(blob.loans(), std::strcmp(name, "T.Int8Seq") == 0 ? 0u : 1u);
    EXPECT_TRUE(joined(blob.pieces()) == copying.bytes());
  }
}

// A value held by the blob is destroyed when the blob has been sent, not before.
TEST_F(OutgoingBlobTest, HeldValuesGoWithClear) {
  const int64_t before = ZOA::Memory::liveBlocks();
  OutgoingBlob blob;
  {
    auto* value = static_cast<ZOASequence*>(ZOA_AllocMemZero_20_0(sizeof(ZOASequence), 0));
    ZOA::Values::allocSequence(*value, type("ZOA.Real64"), 20000);
    BlobWriter lending(&m_bridge, blob);
    lending.write(type("T.Real64Seq"), value);
    ASSERT_EQ(blob.loans(), 1u);
    blob.hold(type("T.Real64Seq"), value, [](void* block) { ZOA_FreeMem_20_0(block, 0); });
  }
  EXPECT_EQ(ZOA::Memory::liveBlocks(), before + 2) << "the value and its elements live on";
  EXPECT_EQ(blob.pieces().size, 4u + 160000u);
  blob.clear();
  EXPECT_EQ(ZOA::Memory::liveBlocks(), before);
  EXPECT_EQ(blob.size(), 0u);
}

}  // namespace
}  // namespace marshal_test
