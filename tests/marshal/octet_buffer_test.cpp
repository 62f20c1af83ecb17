/*
 * Pins down how the buffer behind a blob grows, both through BlobWriter with typed values and
 * through direct reservations on a ConversionContext, where octetidx counts the bytes reserved and
 * octetcap the room. The expected capacities step through 256, 512, 1000 and 2000, and reserving
 * in one block has to take the same steps as reserving item by item. Tests that reserve on a bare
 * context release its octets themselves, while a BlobStorage outlives the writer that filled it.
 */
#include "Marshal/OctetBuffer.h"

#include <cstring>
#include <string>

#include "TestTypes.h"

namespace marshal_test {
namespace {

using ZOA::Framework::Remoting::ThriftRpc::BlobStorage;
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
  OwnedValue value(ZOA::getTC_ZOA_ZOAString_20_0());
  ZOA::Values::setString(value.as<ZOAString>(), std::string(600, 'x'));
  BlobWriter writer(&m_bridge);
  writer.write(value.type(), value.get());
  // 600 characters and a 4-byte length make 604, which is beyond 512, so the capacity lands on
  // 1000.
  EXPECT_EQ(writer.size(), 604u);
  EXPECT_EQ(writer.capacity(), 1000u);
}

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
  for (int i = 0; i < 63; ++i) writer.write(value.type(), value.get());
  EXPECT_EQ(writer.size(), 252u);
  EXPECT_EQ(writer.capacity(), 256u);
  // These 4 bytes would end at 256 and just fit, yet reaching the end of an existing buffer
  // already makes it grow.
  writer.write(value.type(), value.get());
  EXPECT_EQ(writer.capacity(), 512u);
}

TEST_F(OctetBufferTest, RoundedCapacityCanBeFilledExactlyThenGrows) {
  ConversionContext context;
  std::memset(reserveRoom(context, 1000), 1, 1000);  // needs 1000: rounds to 1000 exactly
  EXPECT_EQ(context.octetcap, 1000u);
  // The buffer is full to its last byte, so one more forces growth. The pointer returned earlier
  // may then be stale, so byte 999 is read through the context.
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
  // The totals miss, touch or jump over a capacity: 4 + 62 * 4 = 252 stays within 256, 4 + 63 * 4
  // ends at 256 and grows, and 3 + 129 * 2 steps from 255 to 257. With 600 + 100 * 8 the fiftieth
  // item ends exactly at 1000.
  for (const Case& c : {Case{0, 1, 4}, Case{0, 64, 4}, Case{4, 63, 4}, Case{4, 62, 4}, Case{0, 1000000, 8},
                        Case{1000, 1, 2}, Case{999, 1, 1}, Case{998, 1, 2}, Case{3, 129, 2},
                        Case{0, 300, 1}, Case{600, 100, 8}}) {
    ConversionContext single, block;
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
// the string that Thrift sends; the blob now lies in the storage its owner keeps, from
// where the transport writes it, and the storage keeps its room from blob to blob
// while the capacity follows the growth rule afresh for every blob.
TEST_F(OctetBufferTest, TheBlobLiesInTheStorageItsOwnerKeeps) {
  OwnedValue value(type("T.Real64x100"));
  BlobStorage storage;
  const uint8_t* firstRoom = nullptr;
  std::string expected;
  {
    BlobWriter writer(&m_bridge, storage);
    writer.write(value.type(), value.get());
    writer.write(value.type(), value.get());
    expected = writer.bytes();
    EXPECT_EQ(writer.capacity(), 2000u);
    EXPECT_EQ(storage.data(), writer.data()) << "the blob was copied";
    EXPECT_TRUE(storage.view() == expected);
    firstRoom = storage.data();
  }
  EXPECT_EQ(storage.size(), 1600u) << "the storage keeps the blob when the writer goes";

  // A second writer on the same storage empties it at once but keeps its memory, so expected has
  // to hold its own copy of the bytes.
  BlobWriter writer(&m_bridge, storage);
  EXPECT_EQ(storage.size(), 0u);
  writer.write(value.type(), value.get());
  EXPECT_EQ(writer.capacity(), 1000u) << "a new blob grows by the rule again";
  EXPECT_EQ(storage.data(), firstRoom) << "the room of the last blob is used again";
  EXPECT_TRUE(storage.view() == expected.substr(0, 800));
  EXPECT_EQ(writer.take(), expected.substr(0, 800));
  EXPECT_EQ(writer.size(), 0u);
  EXPECT_EQ(writer.capacity(), 0u);
  EXPECT_EQ(writer.take(), std::string()) << "an empty writer hands over an empty blob";
}

TEST_F(OctetBufferTest, BlobsBeyondTheThriftLimitAreRefused) {
  ConversionContext context;
  reserveRoom(context, 16);
  // 16 + 0x40000000 * 2 is 2147483664, and the refused block must leave octetidx where it was.
  EXPECT_EQ(failureOf([&] { reserveItems(context, 0x40000000, 2); }),
            "ThriftRpcBridge: value blob of 2147483664 bytes exceeds the limit of 2147483647 bytes");
  EXPECT_EQ(context.octetidx, 16u);
  releaseOctets(context);
}

}  // namespace
}  // namespace marshal_test
