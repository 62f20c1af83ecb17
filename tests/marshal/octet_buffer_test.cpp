/*
 * Pins how the writers' octet buffer grows, is handed over and is limited in size. Some tests
 * drive a BlobWriter with real values, others call reserveRoom and reserveItems on a bare
 * ConversionContext, where octetidx counts the bytes reserved and octetcap those allocated. A bare
 * context that has reserved room is given back with releaseOctets.
 */
#include "Marshal/OctetBuffer.h"

#include <cstring>
#include <string>

#include "TestTypes.h"

namespace marshal_test {
namespace {

using ZOA::Framework::Remoting::ThriftRpc::ConversionContext;
using ZOA::Framework::Remoting::ThriftRpc::releaseOctets;
using ZOA::Framework::Remoting::ThriftRpc::reserveItems;
using ZOA::Framework::Remoting::ThriftRpc::reserveRoom;

class OctetBufferTest : public TypedMarshalTest {};

TEST_F(OctetBufferTest, FirstWriteAllocates256Bytes) {
  OwnedValue value(type("ZOA.Int32"));
  BlobWriter writer(&m_bridge);
  writer.write(value.type(), value.get());
  EXPECT_EQ(writer.capacity(), 256u);
}

TEST_F(OctetBufferTest, String600GrowsTo1000) {
  // A 4-byte length and 600 characters make 604 bytes, which is rounded up to 1000.
  OwnedValue value(ZOA::getTC_ZOA_ZOAString_20_0());
  ZOA::Values::setString(value.as<ZOAString>(), std::string(600, 'x'));
  BlobWriter writer(&m_bridge);
  writer.write(value.type(), value.get());
  EXPECT_EQ(writer.size(), 604u);
  EXPECT_EQ(writer.capacity(), 1000u);
}

// The 100 elements of 8 bytes have no count in front. Their 800 bytes are reserved in one go, so
// the capacity is that need rounded up, not a result of stepping up from 256.
TEST_F(OctetBufferTest, Real64ArrayOf100AllocatesAThousandAtOnce) {
  OwnedValue value(type("T.Real64x100"));
  BlobWriter writer(&m_bridge);
  writer.write(value.type(), value.get());
  EXPECT_EQ(writer.size(), 800u);
  EXPECT_EQ(writer.capacity(), 1000u);
}

TEST_F(OctetBufferTest, ItemEndingExactlyAtCapacityGrowsFirst) {
  OwnedValue value(type("ZOA.Int32"));
  BlobWriter writer(&m_bridge);
  // 63 items end at 252. The 64th would end at 256 and just fit, but reaching the capacity already
  // triggers growth.
  for (int i = 0; i < 63; ++i) writer.write(value.type(), value.get());
  EXPECT_EQ(writer.size(), 252u);
  EXPECT_EQ(writer.capacity(), 256u);
  writer.write(value.type(), value.get());
  EXPECT_EQ(writer.capacity(), 512u);
}

TEST_F(OctetBufferTest, RoundedCapacityCanBeFilledExactlyThenGrows) {
  ConversionContext context;
  // Here growth itself leaves no spare byte, so code must not count on one behind the contents.
  // The fill lets the last byte be checked after the move.
  std::memset(reserveRoom(context, 1000), 1, 1000);  // needs 1000: rounds to 1000 exactly
  EXPECT_EQ(context.octetcap, 1000u);
  reserveRoom(context, 1);
  EXPECT_EQ(context.octetcap, 2000u);
  EXPECT_EQ(context.octets[999], 1) << "contents move with the buffer";
  releaseOctets(context);
}

// The block path must leave the buffer as item-by-item reservation would.
TEST_F(OctetBufferTest, BlockReservationMatchesItemByItem) {
  struct Case {
    uint32_t prefix, count, item;
  };
  // The cases end just below a capacity (4 + 62 * 4 = 252), exactly on it (4 + 63 * 4 = 256), or
  // step over it from an odd offset (3 + 127 * 2 = 257).
  for (const Case& c : {Case{0, 1, 4}, Case{0, 64, 4}, Case{4, 63, 4}, Case{4, 62, 4}, Case{0, 1000000, 8},
                        Case{1000, 1, 2}, Case{999, 1, 1}, Case{998, 1, 2}, Case{3, 129, 2},
                        Case{0, 300, 1}, Case{600, 100, 8}}) {
    ConversionContext single, block;
    // With no prefix, both contexts start without a buffer, which covers the first allocation too.
    if (c.prefix > 0) {
      reserveRoom(single, c.prefix);
      reserveRoom(block, c.prefix);
    }
    for (uint32_t i = 0; i < c.count; ++i) reserveRoom(single, c.item);
    reserveItems(block, c.count, c.item);
    EXPECT_EQ(block.octetcap, single.octetcap) << c.prefix << " " << c.count << " " << c.item;
    EXPECT_EQ(block.octetidx, single.octetidx);
    releaseOctets(single);
    releaseOctets(block);
  }
}

// A large reply or request used to be copied once more, from the writer's buffer into
// the string that Thrift sends; take() hands over the buffer itself.
TEST_F(OctetBufferTest, TakeHandsOverTheBufferWithoutACopy) {
  OwnedValue value(type("T.Real64x100"));
  BlobWriter writer(&m_bridge);
  writer.write(value.type(), value.get());
  writer.write(value.type(), value.get());
  const std::string expected = writer.bytes();
  // Noted before take(), which leaves the writer without a buffer.
  const uint8_t* buffer = writer.data();

  const std::string blob = writer.take();
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(blob.data()), buffer) << "the blob was copied";
  EXPECT_TRUE(blob == expected);
  EXPECT_EQ(blob.size(), 1600u);
  EXPECT_EQ(writer.size(), 0u);
  EXPECT_EQ(writer.capacity(), 0u);
  EXPECT_EQ(writer.take(), std::string()) << "an empty writer hands over an empty blob";

  // The writer starts a new blob by the same growth rule.
  writer.write(value.type(), value.get());
  EXPECT_EQ(writer.capacity(), 1000u);
  EXPECT_TRUE(writer.take() == expected.substr(0, 800));
}

TEST_F(OctetBufferTest, BlobsBeyondTheThriftLimitAreRefused) {
  ConversionContext context;
  reserveRoom(context, 16);
  // 0x40000000 * 2 + 16 = 2147483664. The refusal must come before the index moves, so the context
  // stays usable.
  EXPECT_EQ(failureOf([&] { reserveItems(context, 0x40000000, 2); }),
            "ThriftRpcBridge: value blob of 2147483664 bytes exceeds the limit of 2147483647 bytes");
  EXPECT_EQ(context.octetidx, 16u);
  releaseOctets(context);
}

}  // namespace
}  // namespace marshal_test
