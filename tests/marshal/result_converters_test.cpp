/*
 * Checks how a ZOAResult_20_0 is turned into wire bytes and read back, with its chained results
 * and its Any values. The numeric table id never travels: the writer sends the table's name and
 * the reader looks the id up again, both through the manager held by MessageTableManagerHolder.
 * The fixture therefore puts its own tables into that holder before each test and takes them out
 * afterwards. Expected bytes are spelled out, so a changed field order or width shows up.
 */
#include <cstdlib>
#include <map>

#include "Frame/MessageTableManagerHolder.h"
#include "TestTypes.h"
#include "ZOA/BaseStringUtility.h"
#include "ZOA/ServiceObject.h"

namespace marshal_test {
namespace {

using ZOA::Framework::Remoting::ThriftRpc::MessageTableManagerHolder;

// Tables 1 "T1" and 2 "Second".
class FakeTables : public ZOA::ServiceObject<ZOA::ZOAIMsgTableManagerInterface> {
 public:
  // An unknown name leaves *tableId unwritten, so the 0 a receiver ends up with is set by the
  // decoder, not here.
  ZOAResult_20_0 getTableId(const icu::UnicodeString& name, uint32_t* tableId) override {
    for (const auto& entry : m_tables) {
      if (name == icu::UnicodeString::fromUTF8(entry.second)) {
        *tableId = entry.first;
        return ZOAResult_20_0::ok();
      }
    }
    return ZOAResult_20_0::error(1);
  }
  ZOAResult_20_0 getTableName(uint32_t tableId, icu::UnicodeString* name) override {
    auto found = m_tables.find(tableId);
    if (found == m_tables.end()) return ZOAResult_20_0::error(1);
    *name = icu::UnicodeString::fromUTF8(found->second);
    return ZOAResult_20_0::ok();
  }

 private:
  std::map<uint32_t, std::string> m_tables{{1, "T1"}, {2, "Second"}};
};

class ResultConvertersTest : public TypedMarshalTest {
 protected:
  ResultConvertersTest() {
    MessageTableManagerHolder::instance().set(ZOA::makeService<FakeTables>());
  }
  // WithoutManagerNoNameIsSent has already emptied the holder when this runs, so release() is
  // called twice there.
  ~ResultConvertersTest() override { MessageTableManagerHolder::instance().release(); }

  static ZOATypeCode_20_0* resultType() { return ZOA::getTC_ZOA_ZOAResult_20_0(); }
};

TEST_F(ResultConvertersTest, ResultTravelsWithItsTableName) {
  OwnedValue value(resultType());
  ZOAResult_20_0& r = value.as<ZOAResult_20_0>();
  r.tableId = 1;
  r.messageId = 7;
  // In order: error code 0, name length 2 with "T1", message id 7, chained flag 0, number of Any
  // values 0.
  const std::string wire = hex("00 00 00 00  02 00 00 00 54 31  07 00 00 00  00 00 00 00  00 00 00 00");
  EXPECT_EQ(toHex(encode(resultType(), value.get())), toHex(wire));

  OwnedValue back(resultType());
  decode(wire, resultType(), back.get());
  EXPECT_EQ(back.as<ZOAResult_20_0>().tableId, 1u);
  EXPECT_EQ(back.as<ZOAResult_20_0>().messageId, 7u);
}

TEST_F(ResultConvertersTest, AnySequenceRepeatsItsCount) {
  OwnedValue value(resultType());
  ZOAResult_20_0& r = value.as<ZOAResult_20_0>();
  r.tableId = 1;
  r.messageId = 7;
  void* anys = ZOA::Values::allocSequence(r.anys, type("ZOA.Any"), 1);
  *static_cast<int32_t*>(ZOA::Values::setAny(*static_cast<ZOAAny*>(anys), type("ZOA.Int32"))) = 5;
  // The count 1 stands twice before the elements; the one element is its type code followed by the
  // Int32 5.
  const std::string wire = hex("00 00 00 00  02 00 00 00 54 31  07 00 00 00  00 00 00 00") +
                           hex("01 00 00 00  01 00 00 00") + typeCodeBytes(type("ZOA.Int32")) +
                           hex("05 00 00 00");
  EXPECT_EQ(toHex(encode(resultType(), value.get())), toHex(wire));

  OwnedValue back(resultType());
  decode(wire, resultType(), back.get());
  ASSERT_EQ(back.as<ZOAResult_20_0>().anys.count, 1);
  EXPECT_EQ(ZOA::Values::anyContent<int32_t>(*static_cast<ZOAAny*>(back.as<ZOAResult_20_0>().anys.data)), 5);
}

TEST_F(ResultConvertersTest, UnknownTableNameReadsAsZeroAndNoNameLeavesTheId) {
  OwnedValue back(resultType());
  back.as<ZOAResult_20_0>().tableId = 9;
  decode(hex("00 00 00 00  00 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00"), resultType(), back.get());
  EXPECT_EQ(back.as<ZOAResult_20_0>().tableId, 9u) << "length 0 leaves TableID untouched";

  // 58 58 is "XX", which neither table is called. The id still holds the 9 set above, so reading 0
  // shows that an unresolved name overwrites it.
  decode(hex("00 00 00 00  02 00 00 00 58 58  01 00 00 00  00 00 00 00  00 00 00 00"), resultType(),
         back.get());
  EXPECT_EQ(back.as<ZOAResult_20_0>().tableId, 0u);
}

TEST_F(ResultConvertersTest, WithoutManagerNoNameIsSent) {
  // Table 1 does have a name, so the zero length expected below is due to the empty holder alone.
  MessageTableManagerHolder::instance().release();
  OwnedValue value(resultType());
  value.as<ZOAResult_20_0>().tableId = 1;
  EXPECT_EQ(toHex(encode(resultType(), value.get())),
            toHex(hex("00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00")));
}

TEST_F(ResultConvertersTest, ThreeDeepChainTravelsAsNestedEncodings) {
  OwnedValue value(resultType());
  ZOAResult_20_0& top = value.as<ZOAResult_20_0>();
  top.errorCode = 1;
  // calloc leaves null pointers and zero counts, so fields not set below encode as zeros and the
  // last node ends the chain.
  top.chained = static_cast<ZOAResult_20_0*>(std::calloc(1, sizeof(ZOAResult_20_0)));
  top.chained->errorCode = 2;
  top.chained->tableId = 2;
  top.chained->chained = static_cast<ZOAResult_20_0*>(std::calloc(1, sizeof(ZOAResult_20_0)));
  top.chained->chained->errorCode = 3;
  // A chained result sits between its parent's flag and its parent's Any count, so the two zero
  // words at the end are the counts of the middle result and then of the top one.
  const std::string wire = hex("01 00 00 00  00 00 00 00  00 00 00 00  01 00 00 00") +
                           hex("02 00 00 00  06 00 00 00") + "Second" +
                           hex("00 00 00 00  01 00 00 00") +
                           hex("03 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00") +
                           hex("00 00 00 00") + hex("00 00 00 00");
  EXPECT_EQ(toHex(encode(resultType(), value.get())), toHex(wire));

  OwnedValue back(resultType());
  decode(wire, resultType(), back.get());
  const ZOAResult_20_0& r = back.as<ZOAResult_20_0>();
  ASSERT_NE(r.chained, nullptr);
  EXPECT_EQ(r.chained->tableId, 2u);
  ASSERT_NE(r.chained->chained, nullptr);
  EXPECT_EQ(r.chained->chained->errorCode, 3u);
  EXPECT_EQ(r.chained->chained->chained, nullptr);
}

}  // namespace
}  // namespace marshal_test
