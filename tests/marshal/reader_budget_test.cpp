// What one blob can make the readers do: the work and memory it costs are bounded by its
// size, whatever the types it names say, and values as deep as the host loads are read
// (and destroyed) within a thread's stack.
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Marshal/ConversionContext.h"
#include "Marshal/ReadCursor.h"
#include "TestTypes.h"

namespace marshal_test {
namespace {

using ZOA::Framework::Remoting::ThriftRpc::ConversionContext;
using ZOA::Framework::Remoting::ThriftRpc::kWorkAllowance;
using ZOA::Framework::Remoting::ThriftRpc::kWorkPerBlobByte;
using ZOA::Framework::Remoting::ThriftRpc::ReadCursor;

constexpr const char* kMalformed = "ThriftRpcBridge: Malformed value blob: ";

// `levels` structures, each holding two members of the one before: values of the last one
// encode to nothing but have 2^levels parts.
std::string doublingTypes(const std::string& prefix, int levels) {
  std::string xml = "<types><struct name=\"" + prefix + "0\"/>";
  for (int i = 1; i <= levels; ++i) {
    const std::string inner = prefix + std::to_string(i - 1);
    xml += "<struct name=\"" + prefix + std::to_string(i) + "\"><member name=\"a\" type=\"" +
           inner + "\"/><member name=\"b\" type=\"" + inner + "\"/></struct>";
  }
  return xml + "</types>";
}

// An Any whose type code carries its own definition (as a sender that knows it writes it).
std::string anyOf(const std::string& name, const std::string& xml) {
  return prefixed(name) + prefixed(xml);
}

class ReaderBudgetTest : public TypedMarshalTest {
 protected:
  // Reads `blob` as one value of `type`; returns the failure text ("" when it reads) and
  // the work charged. Every host block the read allocated must be gone afterwards.
  std::string readOnce(const std::string& blob, ZOATypeCode_20_0* t, uint64_t* work = nullptr,
                       int64_t* allocations = nullptr) {
    const int64_t live = ZOA::Memory::liveBlocks();
    std::string text;
    {
      OwnedValue back(t);
      const int64_t before = ZOA::Memory::totalAllocations();
      BlobReader reader(&m_bridge, blob);
      try {
        reader.read(t, back.get());
        EXPECT_TRUE(reader.atEnd());
      } catch (const ZOA::ZOASystemException_20& error) {
        EXPECT_EQ(error.getCode(), 2026000000);
        text = error.getText();
      }
      if (work != nullptr) *work = reader.context().work;
      if (allocations != nullptr) *allocations = ZOA::Memory::totalAllocations() - before;
    }
    EXPECT_EQ(ZOA::Memory::liveBlocks(), live);
    return text;
  }

  static uint64_t budgetOf(size_t bytes) { return kWorkPerBlobByte * bytes + kWorkAllowance; }
};

TEST_F(ReaderBudgetTest, ATypeWithExponentiallyManyPartsIsRefusedBeforeAnythingIsRead) {
  // Without the budget: 2^40 structure visits to read the Any, as many to destroy it.
  const std::string blob = anyOf("RB.D40", doublingTypes("RB.D", 40));
  uint64_t work = 0;
  int64_t allocations = 0;
  const std::string text = readOnce(blob, type("ZOA.Any"), &work, &allocations);
  EXPECT_EQ(text, std::string(kMalformed) + "a value of RB.D40 at offset " +
                      std::to_string(blob.size()) + " would take more than the " +
                      std::to_string(budgetOf(blob.size()) - 1) + " units of work left to the " +
                      std::to_string(blob.size()) + "-byte blob");
  EXPECT_EQ(work, 1u);         // the Any itself
  EXPECT_EQ(allocations, 0);   // no block for the content
  // A sequence of them is refused at its count, before its block is allocated.
  loadTypes("<types><sequence name=\"RB.D40Seq\" of=\"RB.D40\"/></types>");
  EXPECT_EQ(readOnce(hex("01 00 00 00"), type("RB.D40Seq"), &work, &allocations)
                .rfind(std::string(kMalformed) + "1 elements of RB.D40 at offset 4 would take", 0),
            0u);
  EXPECT_EQ(allocations, 0);
}

TEST_F(ReaderBudgetTest, ManyPartsThatTheBudgetPaysAreRead) {
  // D10: 2047 structures per value, no bytes; the allowance pays for hundreds of them.
  loadTypes(doublingTypes("RB.E", 10));
  loadTypes("<types><sequence name=\"RB.E10Seq\" of=\"RB.E10\"/></types>");
  uint64_t work = 0;
  EXPECT_EQ(readOnce(hex("64 00 00 00"), type("RB.E10Seq"), &work), "");
  EXPECT_EQ(work, 1u + 100u * 2047u);
  // ... but not a million of them.
  EXPECT_EQ(readOnce(hex("40 42 0f 00"), type("RB.E10Seq"), &work)
                .rfind(std::string(kMalformed) + "1000000 elements of RB.E10 at offset 4", 0),
            0u);
  EXPECT_EQ(work, 1u);
}

TEST_F(ReaderBudgetTest, KindsWithoutReaderAreRefusedBeforeAnythingIsAllocatedForThem) {
  // Without the check: 4 GB zero-filled for the array, then a walk of 536870911 elements.
  struct Case {
    const char* kind;
  };
  const Case cases[] = {{"null"}, {"pointer"}, {"map"}, {"union"}, {"fixed"}, {"valuebox"},
                        {"native"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string k = c.kind;
    const std::string native = "RB.N_" + k;
    const std::string xml = "<types><native name=\"" + native + "\" kind=\"" + k +
                            "\"/><array name=\"RB.A_" + k + "\" of=\"" + native +
                            "\" length=\"536870911\"/><struct name=\"RB.S_" + k +
                            "\"><member name=\"x\" type=\"ZOA.Int32\"/><member name=\"y\" "
                            "type=\"" + native + "\"/></struct><sequence name=\"RB.Q_" + k +
                            "\" of=\"RB.S_" + k + "\"/><exception name=\"RB.X_" + k +
                            "\" base=\"ZOA.ZOAException\"><member name=\"x\" type=\"" +
                            native + "\"/></exception></types>";
    int64_t allocations = -1;
    EXPECT_EQ(readOnce(anyOf("RB.A_" + k, xml), type("ZOA.Any"), nullptr, &allocations),
              "ThriftRpcBridge: Unsupported data type " + native);
    EXPECT_EQ(allocations, 0);
    // Inside a structure the Int32 in front is not read first.
    EXPECT_EQ(readOnce(hex("02 00 00 00 05 00 00 00"), type("RB.Q_" + k), nullptr, &allocations),
              "ThriftRpcBridge: Unsupported data type " + native);
    EXPECT_EQ(allocations, 0);
    // An exception's class data block is not allocated either.
    EXPECT_EQ(readOnce(anyOf("RB.X_" + k, "") + hex("00 00 00 00 00 00 00 00"),
                       ZOA::getTC_ZOA_ZOAException_20_0(), nullptr, &allocations),
              "ThriftRpcBridge: Unsupported data type " + native);
    EXPECT_EQ(allocations, 0);
  }
}

TEST_F(ReaderBudgetTest, ElementsWithoutBytesNeedNoBytesToFollow) {
  loadTypes(R"(<types><struct name="RB.Empty"/><sequence name="RB.EmptySeq" of="RB.Empty"/>
    <array name="RB.EmptyX4" of="RB.Empty" length="4"/>
    <sequence name="RB.EmptyX4Seq" of="RB.EmptyX4"/></types>)");
  struct Case {
    const char* name;
    const char* type;
    const char* wire;
    int32_t count;
    uint64_t work;
  };
  const Case cases[] = {
      {"five at the end of the blob", "RB.EmptySeq", "05 00 00 00", 5, 1 + 5},
      {"a count above the bytes", "RB.EmptySeq", "e8 03 00 00", 1000, 1 + 1000},
      // Arrays of such elements are neither read nor walked element by element.
      {"arrays of them", "RB.EmptyX4Seq", "03 00 00 00", 3, 1 + 3 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedValue back(type(c.type));
    const std::string wire = hex(c.wire);
    BlobReader reader(&m_bridge, wire);
    reader.read(back.type(), back.get());
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(back.as<ZOASequence>().count, c.count);
    EXPECT_EQ(reader.context().work, c.work);
  }
  // Beyond the allowance they are refused at the count, before any block is allocated.
  uint64_t work = 0;
  int64_t allocations = -1;
  EXPECT_EQ(readOnce(hex("ff ff ff 7f"), type("RB.EmptySeq"), &work, &allocations),
            std::string(kMalformed) + "2147483647 elements of RB.Empty at offset 4 would take more than the " +
                std::to_string(budgetOf(4) - 1) + " units of work left to the 4-byte blob");
  EXPECT_EQ(allocations, 0);
}

TEST_F(ReaderBudgetTest, MemoryCountsAgainstTheBudget) {
  // 100 elements of 64 bytes: 100 conversions and 800 units for their block.
  uint64_t work = 0;
  std::string wire = hex("64 00 00 00");
  for (int i = 0; i < 100; ++i) wire += hex("00 00 00 00");
  EXPECT_EQ(readOnce(wire, type("T.UStringSeq"), &work), "");
  EXPECT_EQ(work, 1u + 100u + 100u * 64u / 8u);
}

TEST_F(ReaderBudgetTest, TheCountCheckDoesNotWrap) {
  // 2^31 elements of at least 2^33 bytes each: their product is 2^64, which wraps to 0.
  ConversionContext context;
  context.octetcap = UINT32_MAX;
  EXPECT_EQ(failureOf([&] { ReadCursor(context).checkCount(0x80000000u, uint64_t{1} << 33, 1); }),
            std::string(kMalformed) + "a count of 2147483648 at offset 0 exceeds the 4294967295 bytes that remain");
  EXPECT_EQ(failureOf([&] { ReadCursor(context).checkCount(0x80000000u, 1, uint64_t{1} << 33); }),
            std::string(kMalformed) + "a count of 2147483648 elements of 8589934592 bytes at offset 0 exceeds 4294967295 bytes of storage");
  ReadCursor(context).checkCount(UINT32_MAX, 1, 1);
}

// Runs `action` on a thread whose stack is painted first, and returns how much of the
// stack it used.
size_t stackUsedBy(const std::function<void()>& action) {
  constexpr size_t kStack = size_t{16} << 20;
  constexpr unsigned char kPaint = 0xA5;
  std::vector<unsigned char> stack(kStack, kPaint);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack.data(), kStack);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&action)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  size_t untouched = 0;
  while (untouched < kStack && stack[untouched] == kPaint) ++untouched;
  return kStack - untouched;
}

TEST_F(ReaderBudgetTest, ValuesAsDeepAsTheHostLoadsAreReadAndDestroyedWithinAThreadStack) {
  // The deepest by-value nesting the host loads: 256 structures around an Int32.
  std::string xml = "<types>";
  for (int i = 0; i < 256; ++i) {
    xml += "<struct name=\"RB.L" + std::to_string(i) + "\"><member name=\"m\" type=\"" +
           (i == 255 ? std::string("ZOA.Int32") : "RB.L" + std::to_string(i + 1)) +
           "\"/></struct>";
  }
  loadTypes(xml + "</types>");
  const std::string l0 = prefixed("RB.L0") + prefixed("");
  const std::string any = prefixed("ZOA.Any") + prefixed("");
  // As many Anys around it as the nesting limit of 512 leaves room for: each Any reads
  // its content one level deeper.
  const uint32_t anys = 256;
  std::string blob;
  for (uint32_t i = 0; i < anys - 1; ++i) blob += any;
  blob += l0 + hex("2a 00 00 00");
  bool read = false;
  std::string failure;
  const size_t used = stackUsedBy([&] {
    try {
      OwnedValue back(type("ZOA.Any"));
      BlobReader reader(&m_bridge, blob);
      reader.read(back.type(), back.get());
      read = reader.atEnd();
    } catch (const ZOA::ZOASystemException_20& error) {
      failure = error.getText();
    }
  });
  EXPECT_TRUE(read) << failure;
  // One level more is refused.
  EXPECT_EQ(readOnce(any + blob, type("ZOA.Any")),
            "ThriftRpcBridge: values are nested deeper than 512 levels");
  // Connection threads get the default 8 MB; a quarter of that must do also under
  // AddressSanitizer.
  EXPECT_LT(used, size_t{2} << 20) << used << " bytes of stack";
  RecordProperty("stack_bytes", static_cast<int>(used));
}

}  // namespace
}  // namespace marshal_test
