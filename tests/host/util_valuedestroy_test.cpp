/*
 * Builds structures, exceptions, results and sequences by hand, destroys them, and checks that the
 * owned memory and references are given back. SetUp loads the types into a private cache and then
 * notes the number of live host blocks, which TearDown expects to find again. The helpers
 * hostString, hostTags and hostAny return small records that own host blocks, and a test moves
 * these into a value by plain copying, so a block has one owner at a time. Reference counts and a
 * fake object cover what the block count cannot show.
 */
#include "ZOA/ZOAValueDestroy.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOASequenceUtil.h"

namespace ZOA {
namespace {

// Builds values the way converters do (every buffer from the host allocator) and checks
// that destruction hands every block back and leaves the value empty.
class ValueDestroyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cache->loadXML(R"(<types>
      <sequence name="V.Tags" of="String"/>
      <sequence name="V.TagsList" of="V.Tags"/>
      <array name="V.Names3" of="String" length="3"/>
      <interface name="V.I"/>
      <struct name="V.Rec">
        <member name="id" type="Int8"/><member name="name" type="String"/><member name="tags" type="V.Tags"/>
        <member name="payload" type="Any"/><member name="wide" type="WString"/><member name="text" type="UString"/>
        <member name="type" type="TypeCode"/><member name="names" type="V.Names3"/><member name="object" type="V.I"/>
      </struct>
      <exception name="V.A" base="Exception"><member name="a" type="String"/></exception>
      <exception name="V.B" base="V.A"><member name="b" type="V.Tags"/></exception>
      <exception name="V.C" base="V.B"><member name="c" type="Int8"/><member name="d" type="Any"/></exception>
    </types>)");
    // Taken after the types are loaded, so blocks that the cache holds for them are not counted as
    // leaks.
    m_liveAtStart = Memory::liveBlocks();
  }
  void TearDown() override { EXPECT_EQ(Memory::liveBlocks(), m_liveAtStart) << "host blocks leaked"; }

  // The pointer carries no reference of its own; it stays valid because m_cache keeps the type
  // alive.
  ZOATypeCode_20_0* type(const char* name) { return m_cache->findByName(name).get(); }

  // The terminating zero is allocated and copied but not counted: "bb" takes 3 bytes and has count
  // 2.
  static ZOAString hostString(const std::string& s) {
    char* text = static_cast<char*>(ZOA_AllocMem_20_0(s.size() + 1, 0));
    std::memcpy(text, s.c_str(), s.size() + 1);
    return {static_cast<int32_t>(s.size()), 0, text};
  }
  // The array is one block and each text another, so {"x", "y"} makes three blocks that
  // destruction must find.
  static ZOASequence hostTags(std::initializer_list<const char*> tags) {
    ZOAString* data = static_cast<ZOAString*>(ZOA_AllocMemZero_20_0(sizeof(ZOAString) * tags.size(), 0));
    int32_t n = 0;
    for (const char* t : tags) data[n++] = hostString(t);
    return {n, 0, data};
  }
  // An Any that holds its own reference to the content's type.
  static ZOAAny hostAny(ZOATypeCode_20_0* tc, const void* content) {
    void* value = ZOA_AllocMemZero_20_0(tc->bridgeData().size, 0);
    // The copy is shallow: the Any takes over the buffers that content points to, so the caller
    // must not destroy its local afterwards.
    std::memcpy(value, content, tc->bridgeData().size);
    tc->addReference();
    return {tc, value};
  }

  // Destroyed with the fixture, after TearDown has compared the counts, so freeing the types
  // cannot disturb the result.
  std::unique_ptr<TypeCodeCache> m_cache = TypeCodeCache::createIsolated();
  int64_t m_liveAtStart = 0;
};

struct FakeObject {
  ZOABinaryObject record{};
  int releases = 0;
  FakeObject() {
    // The cast back to FakeObject relies on record being the first member, at offset 0; a field
    // placed before it would send the increment to the wrong address.
    record.releaseReference = [](ZOABinaryObject* self) { ++reinterpret_cast<FakeObject*>(self)->releases; };
  }
};

TEST_F(ValueDestroyTest, StructureWithEveryOwningKindGivesEverythingBack) {
  ZOATypeCode_20_0* rec = type("V.Rec");
  // The offsets below are written by hand, so a changed layout must stop the test before it writes
  // into the wrong fields.
  ASSERT_EQ(rec->bridgeData().size, 200u);
  alignas(8) unsigned char value[200] = {};
  // A String, sequence or Any takes 16 bytes and pointers align to 8, so the Int8 at 0 pushes name
  // to 8 and tags to 24. The UString fills 72 to 136, and the three names fill 144 to 192.
  auto at = [&](size_t offset) { return value + offset; };  // the layout: 0, 8, 24, 40, 56, 72, 136, 144, 192

  *at(0) = 7;
  *reinterpret_cast<ZOAString*>(at(8)) = hostString("record");
  *reinterpret_cast<ZOASequence*>(at(24)) = hostTags({"a", "bb", "ccc"});
  ZOASequence inner = hostTags({"inside", "an", "any"});
  *reinterpret_cast<ZOAAny*>(at(40)) = hostAny(type("V.Tags"), &inner);
  char16_t* wide = static_cast<char16_t*>(ZOA_AllocMem_20_0(3 * sizeof(char16_t), 0));
  wide[0] = u'h';
  wide[1] = u'i';
  wide[2] = 0;
  *reinterpret_cast<ZOAWString*>(at(56)) = {2, 0, wide};
  // The field is raw memory until now, so the string is constructed in place; assigning would use
  // an object that does not exist yet.
  new (at(72)) icu::UnicodeString(u"a text long enough to live on the heap rather than inline");
  ZOATypeCode_20_0* heldType = getTC_ZOA_ZOAResult_20_0();
  // Read before the structure gets its reference, so the count must return to exactly this number.
  // The count of V.Tags further down is read while the Any already holds its reference, so there a
  // drop of one is expected.
  const int32_t typeRefs = heldType->referenceCount();
  heldType->addReference();
  *reinterpret_cast<ZOATypeCode_20_0**>(at(136)) = heldType;
  for (int i = 0; i < 3; ++i) reinterpret_cast<ZOAString*>(at(144))[i] = hostString("name" + std::to_string(i));
  FakeObject object;
  *reinterpret_cast<ZOABinaryObject**>(at(192)) = &object.record;
  const int32_t tagsRefs = type("V.Tags")->referenceCount();

  destroyValue(rec, value);

  EXPECT_EQ(object.releases, 1);
  EXPECT_EQ(heldType->referenceCount(), typeRefs);
  EXPECT_EQ(type("V.Tags")->referenceCount(), tagsRefs - 1);  // the Any's reference
  // The comparison includes the padding between the fields, which works because value started out
  // zero-filled.
  unsigned char empty[200] = {};
  empty[0] = 7;  // numbers are left as they are
  EXPECT_EQ(std::memcmp(value, empty, sizeof value), 0) << "every owning field is null or zero";
}

TEST_F(ValueDestroyTest, ExceptionReleasesClassDataOfTheWholeChainAndNestedRecords) {
  ZOATypeCode_20_0* c = type("V.C");
  // One block holds the members of the whole chain, base class first: 16 bytes for a, 16 for b, c
  // padded to 8, and 16 for d make 56.
  ASSERT_EQ(c->bridgeData().classDataSize, 56u);  // a at 0, b at 16, c at 32, d at 40
  ZOAExceptionRecord record{};
  c->addReference();
  record.typeCode = c;
  record.text = hostString("outer failure");
  unsigned char* data = static_cast<unsigned char*>(ZOA_AllocMemZero_20_0(56, 0));
  *reinterpret_cast<ZOAString*>(data) = hostString("from A");
  *reinterpret_cast<ZOASequence*>(data + 16) = hostTags({"from", "B"});
  data[32] = 1;
  int32_t number = 42;
  *reinterpret_cast<ZOAAny*>(data + 40) = hostAny(getBuiltInTypeCode(tk_int32), &number);
  record.classData = data;

  // Two nested records from the general heap, as a reader builds them.
  ZOAExceptionRecord* nested = static_cast<ZOAExceptionRecord*>(std::calloc(1, sizeof(ZOAExceptionRecord)));
  ZOATypeCode_20_0* sys = getTC_ZOA_ZOASystemException_20_0();
  sys->addReference();
  nested->typeCode = sys;
  nested->text = hostString("nested");
  nested->classData = ZOA_AllocMemZero_20_0(sys->bridgeData().classDataSize, 0);
  nested->nested = static_cast<ZOAExceptionRecord*>(std::calloc(1, sizeof(ZOAExceptionRecord)));
  // This record has neither typeCode nor classData, yet its text is a host block that must still
  // come back.
  nested->nested->text = hostString("innermost, no class");
  record.nested = nested;

  const int32_t cRefs = c->referenceCount();
  const int32_t sysRefs = sys->referenceCount();
  destroyValue(getTC_ZOA_ZOAException_20_0(), &record);  // the record names its own class

  EXPECT_EQ(c->referenceCount(), cRefs - 1);
  EXPECT_EQ(sys->referenceCount(), sysRefs - 1);
  ZOAExceptionRecord empty{};
  EXPECT_EQ(std::memcmp(&record, &empty, sizeof record), 0);
}

TEST_F(ValueDestroyTest, ResultReleasesItsAnysAndTheChainedRecords) {
  // Each call makes four host blocks: the array, the two contents and the text of the String, so
  // the chain of three results owns twelve.
  auto fill = [&](ZOAResult_20_0& r, int32_t n) {
    r.errorCode = 5;
    ZOAAny* anys = static_cast<ZOAAny*>(ZOA_AllocMemZero_20_0(2 * sizeof(ZOAAny), 0));
    anys[0] = hostAny(getBuiltInTypeCode(tk_int32), &n);
    ZOAString s = hostString("message argument");
    anys[1] = hostAny(getTC_ZOA_ZOAString_20_0(), &s);
    r.anys = {2, 0, anys};
  };
  ZOAResult_20_0 result = ZOAResult_20_0::ok();
  fill(result, 1);
  // link follows the tail, giving the chain 1, 2, 3. The head lives on the stack, so only its
  // contents may be freed, while the two others are heap blocks themselves.
  ZOAResult_20_0* link = &result;
  for (int i = 2; i <= 3; ++i) {
    link->chained = static_cast<ZOAResult_20_0*>(std::calloc(1, sizeof(ZOAResult_20_0)));
    link = link->chained;
    fill(*link, i);
  }

  ZOAResult_20_0::releaseDataReference(result);

  EXPECT_EQ(result.anys.count, 0);
  EXPECT_EQ(result.anys.data, nullptr);
  EXPECT_EQ(result.chained, nullptr);
  // Plain numbers survive the release, so the error code can still be read afterwards.
  EXPECT_EQ(result.errorCode, 5u);
}

TEST_F(ValueDestroyTest, SequenceDataIsFreedElementByElement) {
  ZOASequence tags = hostTags({"x", "y"});
  // This call takes the type of the elements, whereas destroyValue below takes the type of the
  // sequence itself.
  Sequence::freeSeqData_20_0(tags, getTC_ZOA_ZOAString_20_0());
  EXPECT_EQ(tags.count, 0);
  EXPECT_EQ(tags.data, nullptr);

  // Two levels make six blocks: the outer array, two inner arrays and three texts.
  ZOASequence* inner = static_cast<ZOASequence*>(ZOA_AllocMemZero_20_0(2 * sizeof(ZOASequence), 0));
  inner[0] = hostTags({"p"});
  inner[1] = hostTags({"q", "r"});
  ZOASequence nested{2, 0, inner};
  destroyValue(type("V.TagsList"), &nested);
  EXPECT_EQ(nested.data, nullptr);
}

TEST_F(ValueDestroyTest, EmptyAndNeverConstructedValuesAreLeftAlone) {
  alignas(8) unsigned char zeros[200] = {};
  // Fresh zero-filled memory, as a caller hands out for out parameters: nothing to free,
  // and a UString there was never constructed.
  destroyValue(type("V.Rec"), zeros);
  ZOAExceptionRecord record{};
  destroyValue(getTC_ZOA_ZOAException_20_0(), &record);
  ZOAResult_20_0 result = ZOAResult_20_0::ok();
  destroyValue(getTC_ZOA_ZOAResult_20_0(), &result);
  // A missing type or a missing value makes the call do nothing.
  destroyValue(nullptr, zeros);
  destroyValue(type("V.Rec"), nullptr);
  unsigned char expected[200] = {};
  EXPECT_EQ(std::memcmp(zeros, expected, sizeof zeros), 0);

  // An empty UString that was constructed is destroyed like any other.
  alignas(8) unsigned char text[64];
  // A constructed UnicodeString holds a vtable pointer, so its bytes are not all zero even when it
  // is empty; that sets it apart from the never constructed one above.
  new (text) icu::UnicodeString();
  destroyValue(getBuiltInTypeCode(tk_ustring), text);
  EXPECT_EQ(std::memcmp(text, expected, sizeof text), 0);
}

}  // namespace
}  // namespace ZOA
