/*
 * Checks that reading a value blob either gives the value or fails with a known text and leaves no
 * host memory behind. Good blobs come from builders that fill an OwnedValue, which the fixture
 * then encodes; bad ones are cut short or written by hand as hex. A BlobReader reads them into a
 * second OwnedValue, and failureOf turns the exception into text to compare. The allocation
 * counters are read before and after, so the order of scopes matters: a value must be destroyed,
 * or already exist at the first reading, to stay out of the difference.
 */
#include "Marshal/BlobReader.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>

#include "Frame/MessageTableManagerHolder.h"
#include "Marshal/ReadCursor.h"
#include "TestTypes.h"

namespace marshal_test {
namespace {

using ZOA::Framework::Remoting::ThriftRpc::ReadCursor;
using ZOA::Values::classMember;
using ZOA::Values::member;

// Builds one value of the type in `value`.
using Builder = std::function<void(OwnedValue& value)>;

struct EncodedCase {
  const char* name;
  const char* type;
  Builder build;
};

// The names exception and result are shorthands for the two built-in types fetched by getter;
// other names go to the type cache, where a missing one is reported as a test failure.
ZOATypeCode_20_0* typeNamed(const char* name) {
  if (std::strcmp(name, "exception") == 0) return ZOA::getTC_ZOA_ZOAException_20_0();
  if (std::strcmp(name, "result") == 0) return ZOA::getTC_ZOA_ZOAResult_20_0();
  return type(name);
}

// The cases favour values that own further memory, often several levels deep, so that a cut can
// fall while some parts are built and others are not. The builders look up their types when they
// run, not when the list is made, so the types must be loaded by then.
std::vector<EncodedCase> encodedCases() {
  return {
      {"String", "ZOA.ZOAString",
       [](OwnedValue& v) { ZOA::Values::setString(v.as<ZOAString>(), "hello"); }},
      {"WString", "ZOA.WString",
       [](OwnedValue& v) { ZOA::Values::setWString(v.as<ZOAWString>(), u"wide"); }},
      {"UString", "ZOA.UString",
       [](OwnedValue& v) { ZOA::Values::setUString(v.get(), icu::UnicodeString(u"uni")); }},
      {"StringArray", "T.StringX3",
       [](OwnedValue& v) {
         // Element 1 is left unset, which puts an empty string between two filled ones.
         ZOA::Values::setString(static_cast<ZOAString*>(v.get())[0], "a");
         ZOA::Values::setString(static_cast<ZOAString*>(v.get())[2], "ccc");
       }},
      {"UStringSequence", "T.UStringSeq",
       [](OwnedValue& v) {
         void* data = ZOA::Values::allocSequence(v.as<ZOASequence>(), type("ZOA.UString"), 3);
         for (int i = 0; i < 3; ++i) {
           // UString elements lie 64 bytes apart, so the third starts at byte 128.
           ZOA::Values::setUString(static_cast<char*>(data) + 64 * i, icu::UnicodeString(u"u"));
         }
       }},
      {"Mixed", "T.MixedSeq",
       [](OwnedValue& v) {
         ZOATypeCode_20_0* mixed = type("T.Mixed");
         void* data = ZOA::Values::allocSequence(v.as<ZOASequence>(), mixed, 2);
         for (int i = 0; i < 2; ++i) {
           void* m = static_cast<char*>(data) + i * mixed->bridgeData().size;
           member<int32_t>(m, mixed, "b") = i;
           ZOA::Values::setString(member<ZOAString>(m, mixed, "d"), "eight ch");
         }
       }},
      {"Holders", "T.HolderSeq",
       [](OwnedValue& v) {
         ZOATypeCode_20_0* holder = type("T.Holder");
         void* data = ZOA::Values::allocSequence(v.as<ZOASequence>(), holder, 2);
         for (int i = 0; i < 2; ++i) {
           void* h = static_cast<char*>(data) + i * holder->bridgeData().size;
           // setAny returns the storage inside the Any, here a sequence that still has to be given
           // its elements. The result is a string in a sequence in an Any in a struct in a
           // sequence; names[0] stays empty.
           void* inner = ZOA::Values::setAny(member<ZOAAny>(h, holder, "value"), type("T.StringSeq"));
           void* names = ZOA::Values::allocSequence(*static_cast<ZOASequence*>(inner),
                                                    type("ZOA.ZOAString"), 2);
           ZOA::Values::setString(static_cast<ZOAString*>(names)[1], "deep");
           void* more = ZOA::Values::allocSequence(member<ZOASequence>(h, holder, "names"),
                                                   type("ZOA.ZOAString"), 1);
           ZOA::Values::setString(static_cast<ZOAString*>(more)[0], "x");
         }
       }},
      {"Exception", "exception",
       [](OwnedValue& v) {
         ZOAExceptionRecord& e = v.as<ZOAExceptionRecord>();
         ZOA::Values::raiseException(e, type("T.C"), "outer");
         ZOA::Values::setString(classMember<ZOAString>(e, "detail"), "detail");
         // The nested record must exist, zeroed, before raiseException fills it in place on the
         // next line.
         e.nested = static_cast<ZOAExceptionRecord*>(std::calloc(1, sizeof(ZOAExceptionRecord)));
         ZOA::Values::raiseException(*e.nested, type("T.C"), "inner");
         ZOA::Values::setString(classMember<ZOAString>(*e.nested, "detail"), "more");
       }},
      {"ResultChain", "result",
       [](OwnedValue& v) {
         ZOAResult_20_0& r = v.as<ZOAResult_20_0>();
         // Links three results, outermost first, as each link is stored in the one before. The
         // zeroed memory gives the last a null chained pointer. Only the middle one holds values:
         // two Anys, the first left empty.
         r.chained = static_cast<ZOAResult_20_0*>(std::calloc(1, sizeof(ZOAResult_20_0)));
         r.chained->chained = static_cast<ZOAResult_20_0*>(std::calloc(1, sizeof(ZOAResult_20_0)));
         void* anys = ZOA::Values::allocSequence(r.chained->anys, type("ZOA.Any"), 2);
         ZOA::Values::setString(
             *static_cast<ZOAString*>(ZOA::Values::setAny(static_cast<ZOAAny*>(anys)[0], type("ZOA.ZOAString"))),
             "in result");
       }},
      {"Everything", "T.Everything",
       [](OwnedValue& v) {
         ZOATypeCode_20_0* t = type("T.Everything");
         ZOA::Values::setString(member<ZOAString>(v.get(), t, "str"), "s");
         ZOA::Values::setWString(member<ZOAWString>(v.get(), t, "wstr"), u"w");
         ZOA::Values::setAny(member<ZOAAny>(v.get(), t, "any"), type("T.Pair"));
         // The value gets a reference of its own: retain adds one and detach hands it over, so the
         // member does not share the count held by the cache.
         member<ZOATypeCode_20_0*>(v.get(), t, "tc") = ZOA::TypeCodeRef::retain(type("ZOA.Int8")).detach();
         ZOA::Values::setUString(static_cast<char*>(v.get()) + ZOA::Values::structureMember(t, "ustr").offset,
                                 icu::UnicodeString(u"u"));
         ZOA::Values::allocSequence(member<ZOASequence>(v.get(), t, "seq"), type("T.Pair"), 2);
       }},
  };
}

class BlobReaderTest : public TypedMarshalTest {};

// Every prefix shorter than the whole fails as a malformed blob, and destroying what the
// failed read built gives back every block.
TEST_F(BlobReaderTest, EveryTruncatedEncodingFailsCleanly) {
  for (const EncodedCase& c : encodedCases()) {
    ZOATypeCode_20_0* t = typeNamed(c.type);
    std::string wire;
    {
      OwnedValue value(t);
      c.build(value);
      wire = encode(t, value.get());
    }
    // The source value is gone by now and only its bytes remain, so the baseline holds nothing
    // that belongs to this case.
    const int64_t live = ZOA::Memory::liveBlocks();
    for (size_t length = 0; length < wire.size(); ++length) {
      {
        OwnedValue back(t);
        const std::string blob = wire.substr(0, length);
        BlobReader reader(&m_bridge, blob);
        const std::string text = failureOf([&] { reader.read(t, back.get()); });
        // Searching from position 0 makes this a test for a prefix. The rest of the text depends
        // on where the cut falls: in the 9 bytes of hello, a cut at 2 splits the length and a cut
        // at 6 splits the characters.
        EXPECT_EQ(text.rfind("ThriftRpcBridge: Malformed value blob: ", 0), 0u)
            << c.name << " cut at " << length << ": " << text;
      }
      // Compared after the inner scope, once the half-read value is destroyed. It stops at the
      // first leak, because later cuts would be measured against a baseline that no longer holds.
      ASSERT_EQ(ZOA::Memory::liveBlocks(), live) << c.name << " cut at " << length;
    }
    // The uncut blob must still decode to its end, which shows that the failures above come from
    // the cutting.
    OwnedValue whole(t);
    decode(wire, t, whole.get());
  }
}

struct HostileCase {
  const char* name;
  const char* type;
  const char* wire;
  const char* text;
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileCountTest : public TypedMarshalTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileCountTest, FailsBeforeAllocating) {
  const HostileCase& c = GetParam();
  ZOATypeCode_20_0* t = type(c.type);
  OwnedValue back(t);
  // The total does not go down when a block is freed, so it also catches an allocation that was
  // made for the bad count and released again; the live count would miss that.
  const int64_t allocations = ZOA::Memory::totalAllocations();
  const std::string blob = hex(c.wire);
  BlobReader reader(&m_bridge, blob);
  EXPECT_EQ(failureOf([&] { reader.read(t, back.get()); }), c.text);
  EXPECT_EQ(ZOA::Memory::totalAllocations(), allocations);
}

// Offset 4 is the place just after the 32-bit count. ElementsPastTheEnd claims 3 elements of 8
// bytes, 24 in all, with 16 left. StringPastTheEnd needs bytes 4 to 8 of a 6-byte blob.
// UStringPastTheEnd claims 2147483647 units of two bytes, 4294967294 in all, which still fits in
// 32 unsigned bits.
INSTANTIATE_TEST_SUITE_P(
    Counts, HostileCountTest,
    ::testing::Values(
        HostileCase{"HugeSequence", "T.Int32Seq", "ff ff ff 7f 01 00 00 00",
                    "ThriftRpcBridge: Malformed value blob: a count of 2147483647 at offset 4 "
                    "exceeds the 4 bytes that remain"},
        HostileCase{"ElementsPastTheEnd", "T.Real64Seq", "03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                    "ThriftRpcBridge: Malformed value blob: a count of 3 at offset 4 exceeds the 16 "
                    "bytes that remain"},
        HostileCase{"StringPastTheEnd", "ZOA.ZOAString", "05 00 00 00 61 62",
                    "ThriftRpcBridge: Malformed value blob: an item of 5 bytes at offset 4 runs past "
                    "the end of the 6-byte blob"},
        HostileCase{"WStringPastTheEnd", "ZOA.WString", "00 00 00 40 61 00 00 00",
                    "ThriftRpcBridge: Malformed value blob: a count of 1073741824 at offset 4 "
                    "exceeds the 4 bytes that remain"},
        HostileCase{"UStringPastTheEnd", "ZOA.UString", "ff ff ff 7f 61 00",
                    "ThriftRpcBridge: Malformed value blob: an item of 4294967294 bytes at offset 4 "
                    "runs past the end of the 6-byte blob"}),
    [](const ::testing::TestParamInfo<HostileCase>& tested) { return tested.param.name; });

// count x element size beyond 32 bits: 1024 arrays of 4 MB each. The blob claims to be
// nearly 4 GB long; nothing past its first bytes is touched because the count fails first.
TEST_F(BlobReaderTest, StorageBeyond32BitsFailsBeforeAllocating) {
  ZOATypeCode_20_0* t = type("T.BigUStringsSeq");
  OwnedValue back(t);
  const std::string wire = hex("00 04 00 00");
  BlobReader reader(&m_bridge, wire);
  // Raising the cap gets the count past the check against the remaining bytes, so the storage
  // check is the one that fails. 1024 times 4194304 is 4294967296, one more than 32 bits can hold;
  // a 32-bit product would wrap to 0. The real buffer has just the 4 bytes of the count.
  reader.context().octetcap = 0xFFFFFFF0u;
  const int64_t allocations = ZOA::Memory::totalAllocations();
  EXPECT_EQ(failureOf([&] { reader.read(t, back.get()); }),
            "ThriftRpcBridge: Malformed value blob: a count of 1024 elements of 4194304 bytes at "
            "offset 4 exceeds 4294967295 bytes of storage");
  EXPECT_EQ(ZOA::Memory::totalAllocations(), allocations);
}

TEST_F(BlobReaderTest, AnyOfAnUnresolvedTypeFailsInsteadOfReadingOn) {
  OwnedValue back(type("ZOA.Any"));
  // A name, an empty definition and four bytes of content. Without the type the reader cannot know
  // how long the content is, so it cannot skip it and go on.
  const std::string blob = prefixed("T.NotHere") + hex("00 00 00 00 05 00 00 00");
  BlobReader reader(&m_bridge, blob);
  EXPECT_EQ(failureOf([&] { reader.read(back.type(), back.get()); }),
            "ThriftRpcBridge: Unable to resolve the type T.NotHere of an Any value");
}

TEST_F(BlobReaderTest, AnyContentLargerThanTheRestFailsBeforeAllocating) {
  OwnedValue back(type("ZOA.Any"));
  // The type needs 100 times 8 bytes, 800 in all, but only 8 follow the header.
  const std::string wire = prefixed("T.Real64x100") + hex("00 00 00 00") + std::string(8, '\0');
  const int64_t live = ZOA::Memory::liveBlocks();
  BlobReader reader(&m_bridge, wire);
  const std::string text = failureOf([&] { reader.read(back.type(), back.get()); });
  EXPECT_EQ(text.rfind("ThriftRpcBridge: Malformed value blob: the content of an Any of at least 800 bytes", 0), 0u)
      << text;
  EXPECT_EQ(ZOA::Memory::liveBlocks(), live);
}

TEST_F(BlobReaderTest, NestingBeyondTheLimitFails) {
  std::string wire;
  const std::string anyType = prefixed("ZOA.Any") + hex("00 00 00 00");
  // Each header is 15 bytes: a 4-byte length, the 7 letters of the name and an empty definition.
  // The limit of 512 is reached well before the 600 headers are used up.
  for (int i = 0; i < 600; ++i) wire += anyType;
  wire += hex("00 00 00 00");
  const int64_t live = ZOA::Memory::liveBlocks();
  {
    OwnedValue back(type("ZOA.Any"));
    BlobReader reader(&m_bridge, wire);
    EXPECT_EQ(failureOf([&] { reader.read(back.type(), back.get()); }),
              "ThriftRpcBridge: values are nested deeper than 512 levels");
  }
  EXPECT_EQ(ZOA::Memory::liveBlocks(), live);
}

// An array of Real64 whose bytes in the blob are its memory, at an aligned place, is
// viewed where it lies: the reader moves as far and the budget pays as much as for
// reading it, and a short blob fails with the same text. Anywhere else, and for other
// types, nothing is viewed and nothing moves.
TEST_F(BlobReaderTest, AnAlignedReal64ArrayIsViewedWhereItLies) {
  ZOATypeCode_20_0* t = type("T.Real64x4");
  const double values[4] = {1.5, -2.0, 0.25, 1e300};
  alignas(16) unsigned char storage[64] = {};
  std::memcpy(storage, values, sizeof values);
  {
    // Two readers over the same bytes, one viewing and one copying, so that position and remaining
    // work can be compared afterwards.
    BlobReader viewing(&m_bridge, storage, sizeof values);
    BlobReader reading(&m_bridge, storage, sizeof values);
    const void* view = viewing.viewInPlace(t);
    EXPECT_EQ(view, static_cast<const void*>(storage));
    OwnedValue back(t);
    reading.read(t, back.get());
    EXPECT_EQ(std::memcmp(back.get(), values, sizeof values), 0);
    EXPECT_EQ(viewing.position(), reading.position());
    EXPECT_EQ(ReadCursor(viewing.context()).workLeft(), ReadCursor(reading.context()).workLeft());
  }
  {
    BlobReader viewing(&m_bridge, storage, sizeof values - 1);
    BlobReader reading(&m_bridge, storage, sizeof values - 1);
    OwnedValue back(t);
    const std::string viewed = failureOf([&] { viewing.viewInPlace(t); });
    EXPECT_EQ(viewed, failureOf([&] { reading.read(t, back.get()); }));
    EXPECT_EQ(viewed.rfind("ThriftRpcBridge: Malformed value blob: ", 0), 0u) << viewed;
  }
  struct NotViewed {
    const char* type;
    size_t offset;
  };
  // Offset 8 suits a double but is still refused, since storage is aligned to 16 and the view
  // needs more than 8. The other cases are an odd address, another element type, a sequence, whose
  // count comes first, and a single number. A null result must leave position and budget alone, so
  // that the same reader can still read the value normally.
  for (const NotViewed& c : {NotViewed{"T.Real64x4", 8}, NotViewed{"T.Real64x4", 1}, NotViewed{"T.Int8x4", 0},
                             NotViewed{"T.Real64Seq", 0}, NotViewed{"ZOA.Real64", 0}}) {
    SCOPED_TRACE(std::string(c.type) + " at " + std::to_string(c.offset));
    BlobReader reader(&m_bridge, storage + c.offset, sizeof values);
    const uint64_t work = ReadCursor(reader.context()).workLeft();
    EXPECT_EQ(reader.viewInPlace(type(c.type)), nullptr);
    EXPECT_EQ(reader.position(), 0u);
    EXPECT_EQ(ReadCursor(reader.context()).workLeft(), work);
  }
}

TEST_F(BlobReaderTest, ValuesFollowEachOtherWithoutGaps) {
  OwnedValue a(type("ZOA.Int8")), b(ZOA::getTC_ZOA_ZOAString_20_0());
  // The Int8 takes two bytes here, 05 00, and the string's length follows at offset 2 with no
  // padding to a multiple of 4.
  const std::string blob = hex("05 00 02 00 00 00 68 69");
  BlobReader reader(&m_bridge, blob);
  reader.read(a.type(), a.get());
  reader.read(b.type(), b.get());
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(a.as<int8_t>(), 5);
  EXPECT_EQ(ZOA::Values::getString(b.as<ZOAString>()), "hi");
}

}  // namespace
}  // namespace marshal_test
