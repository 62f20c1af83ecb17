#include "Marshal/KindTable.h"

#include "Marshal/NotImplementedConverter.h"
#include "TestTypes.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAValues.h"

namespace marshal_test {
namespace {

namespace rpc = ZOA::Framework::Remoting::ThriftRpc;

class KindTableTest : public MarshalTest {};

// The rows are written by hand; the host's built-in type of each kind shows whether they
// hold: its layout is the row's memory size, and a zero value of it (empty, null or 0)
// encodes to the row's least number of blob bytes.
TEST_F(KindTableTest, RowsAgreeWithTheHostLayoutAndTheEncodingOfAZeroValue) {
  int checked = 0;
  for (int32_t kind = 0; kind < ZOA::kTypeKindCount; ++kind) {
    const rpc::KindFacts& facts = rpc::kindFacts(kind);
    EXPECT_EQ(facts.kind, kind);
    ZOATypeCode_20_0* typeCode = builtIn(kind);
    if (typeCode == nullptr || facts.memorySize == 0) continue;
    EXPECT_EQ(ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(typeCode)->size, facts.memorySize)
        << facts.name;
    ASSERT_NE(facts.binToRpc, &rpc::NotImplementedBinToRpc) << facts.name;
    OwnedValue value(typeCode);
    // Zeroed memory is no UnicodeString; an empty one is the zero value of a UString.
    if (kind == ZOA::tk_ustring) ZOA::Values::setUString(value.get(), icu::UnicodeString());
    EXPECT_EQ(encode(typeCode, value.get()).size(), facts.minWire) << facts.name;
    ++checked;
  }
  EXPECT_GE(checked, 19) << "the built-in types cover the kinds that travel";
}

TEST(KindTable, KindsOutsideTheTableAreKindZero) {
  for (int32_t kind : {-1, ZOA::kTypeKindCount, 1000}) {
    EXPECT_EQ(&rpc::kindFacts(kind), &rpc::kindFacts(ZOA::tk_null)) << kind;
  }
}

}  // namespace
}  // namespace marshal_test
