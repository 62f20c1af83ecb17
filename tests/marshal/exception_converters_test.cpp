/*
 * Pins the bytes an exception record takes in a value blob, and which records and blobs are
 * refused. A test fills a record inside an OwnedValue, encodes it and compares the hex with a wire
 * string built by hand; where reading matters, a blob is decoded into a fresh OwnedValue. On the
 * wire come the class's type code, the length-prefixed text, a 32-bit nested flag, the nested
 * record if that flag is 1, and then the class members, base class first.
 */
#include <cstdlib>

#include "TestTypes.h"

namespace marshal_test {
namespace {

using ZOA::Values::classMember;

class ExceptionConvertersTest : public TypedMarshalTest {
 protected:
  static ZOATypeCode_20_0* exceptionType() { return ZOA::getTC_ZOA_ZOAException_20_0(); }
};

TEST_F(ExceptionConvertersTest, ClassChainMembersFollowTheNestedFlag) {
  OwnedValue value(exceptionType());
  ZOAExceptionRecord& e = value.as<ZOAExceptionRecord>();
  ZOA::Values::raiseException(e, type("T.C"), "boom");
  classMember<int32_t>(e, "code") = 42;
  classMember<int8_t>(e, "flag") = -1;
  ZOA::Values::setString(classMember<ZOAString>(e, "detail"), "why");
  // The one-byte C.flag fills a two-byte slot, so -1 goes out as ff 00, without sign extension;
  // dropping the 00 would shift the length of C.detail.
  const std::string wire = typeCodeBytes(type("T.C")) + hex("04 00 00 00") + "boom" +
                           hex("00 00 00 00") +         // no nested exception
                           hex("2a 00 00 00") +         // B.code
                           hex("ff 00") +               // C.flag
                           hex("03 00 00 00") + "why";  // C.detail
  EXPECT_EQ(toHex(encode(exceptionType(), value.get())), toHex(wire));

  OwnedValue back(exceptionType());
  decode(wire, exceptionType(), back.get());
  ZOAExceptionRecord& r = back.as<ZOAExceptionRecord>();
  EXPECT_EQ(r.typeCode, type("T.C"));
  EXPECT_EQ(ZOA::Values::getString(r.text), "boom");
  EXPECT_EQ(classMember<int32_t>(r, "code"), 42);
  EXPECT_EQ(ZOA::Values::getString(classMember<ZOAString>(r, "detail")), "why");
}

// The root class has no members to send, so the blob ends at the nested flag, yet the reader must
// still create class data for the record to count as raised.
TEST_F(ExceptionConvertersTest, RootClassSendsClassTextAndFlagOnly) {
  OwnedValue value(exceptionType());
  ZOA::Values::raiseException(value.as<ZOAExceptionRecord>(), exceptionType(), "root");
  const std::string wire =
      typeCodeBytes(exceptionType()) + hex("04 00 00 00") + "root" + hex("00 00 00 00");
  EXPECT_EQ(toHex(encode(exceptionType(), value.get())), toHex(wire));

  OwnedValue back(exceptionType());
  decode(wire, exceptionType(), back.get());
  EXPECT_TRUE(ZOA::Values::isRaised(back.as<ZOAExceptionRecord>()))
      << "class data even for the root class";
}

TEST_F(ExceptionConvertersTest, NestedExceptionWithoutClassDataIsNotSent) {
  OwnedValue value(exceptionType());
  ZOAExceptionRecord& e = value.as<ZOAExceptionRecord>();
  ZOA::Values::raiseException(e, exceptionType(), "outer");
  // Zeroed memory leaves the type code and class data null. The writer thus meets a non-null
  // pointer to a record that was never raised, and must send the flag as 0.
  e.nested = static_cast<ZOAExceptionRecord*>(std::calloc(1, sizeof(ZOAExceptionRecord)));
  ZOA::Values::setString(e.nested->text, "not raised");
  EXPECT_EQ(toHex(encode(exceptionType(), value.get())),
            toHex(typeCodeBytes(exceptionType()) + hex("05 00 00 00") + "outer" + hex("00 00 00 00")));
}

TEST_F(ExceptionConvertersTest, NestedExceptionAndThreeClassChainRoundTrip) {
  OwnedValue value(exceptionType());
  ZOAExceptionRecord& e = value.as<ZOAExceptionRecord>();
  ZOA::Values::raiseException(e, type("T.C"), "outer");
  classMember<int32_t>(e, "code") = 1;
  e.nested = static_cast<ZOAExceptionRecord*>(std::calloc(1, sizeof(ZOAExceptionRecord)));
  ZOA::Values::raiseException(*e.nested, type("T.B"), "inner");
  classMember<int32_t>(*e.nested, "code") = 2;
  const std::string wire = encode(exceptionType(), value.get());
  const std::string nestedPart = typeCodeBytes(type("T.B")) + hex("05 00 00 00") + "inner" +
                                 hex("00 00 00 00") + hex("02 00 00 00");
  // Searching for the flag 1 joined to the whole nested record proves that nothing stands between
  // them.
  EXPECT_NE(wire.find(hex("01 00 00 00") + nestedPart), std::string::npos) << toHex(wire);

  OwnedValue back(exceptionType());
  decode(wire, exceptionType(), back.get());
  ZOAExceptionRecord& r = back.as<ZOAExceptionRecord>();
  ASSERT_NE(r.nested, nullptr);
  EXPECT_EQ(r.nested->typeCode, type("T.B"));
  EXPECT_EQ(classMember<int32_t>(*r.nested, "code"), 2);
  // Encoding the decoded value again also covers what is not compared singly, such as the outer
  // text and its code 1.
  EXPECT_EQ(toHex(encode(exceptionType(), back.get())), toHex(wire));
}

TEST_F(ExceptionConvertersTest, MembersWithoutClassDataCannotBeWritten) {
  OwnedValue value(exceptionType());
  // Sets the class without raiseException, so the class data stays null. detach() leaves the
  // record a reference of its own.
  value.as<ZOAExceptionRecord>().typeCode = ZOA::TypeCodeRef::retain(type("T.C")).detach();
  EXPECT_EQ(failureOf([&] { encode(exceptionType(), value.get()); }),
            "ThriftRpcBridge: exception T.C has class members but no class data");
}

TEST_F(ExceptionConvertersTest, UnresolvedClassFailsInsteadOfReadingOn) {
  // Name, empty definition, text "A", nested flag 0, then four bytes where a member would be.
  // Without the class, the reader cannot know the layout of what follows the flag.
  const std::string wire = prefixed("T.UnknownException") + hex("00 00 00 00") +
                           hex("01 00 00 00 41") + hex("00 00 00 00") + hex("07 00 00 00");
  OwnedValue back(exceptionType());
  BlobReader reader(&m_bridge, wire);
  EXPECT_EQ(failureOf([&] { reader.read(exceptionType(), back.get()); }),
            "ThriftRpcBridge: Unable to resolve the exception class T.UnknownException");
  EXPECT_EQ(reader.position(), wire.size() - 4) << "nothing read past the nested flag";
}

// Found by fuzzing: a nested exception whose "class" was a sequence type was later written
// as a sequence, reading the exception record as a sequence record.
TEST_F(ExceptionConvertersTest, ClassThatIsNotAnExceptionTypeIsRefused) {
  // Unlike the class above, T.Int32Seq can be resolved, so only a check of its kind refuses it.
  const std::string wire = prefixed("T.Int32Seq") + hex("00 00 00 00") + hex("00 00 00 00") +
                           hex("00 00 00 00");
  OwnedValue back(exceptionType());
  BlobReader reader(&m_bridge, wire);
  EXPECT_EQ(failureOf([&] { reader.read(exceptionType(), back.get()); }),
            "ThriftRpcBridge: the exception class T.Int32Seq is not an exception type");

  OwnedValue value(exceptionType());
  ZOAExceptionRecord& e = value.as<ZOAExceptionRecord>();
  ZOA::Values::raiseException(e, exceptionType(), "outer");
  e.nested = static_cast<ZOAExceptionRecord*>(std::calloc(1, sizeof(ZOAExceptionRecord)));
  e.nested->typeCode = ZOA::TypeCodeRef::retain(type("T.Int32Seq")).detach();
  // Without class data the nested record would be skipped with flag 0; this block makes the writer
  // go on to the class check.
  e.nested->classData = ZOA_AllocMemZero_20_0(1, 0);
  EXPECT_EQ(failureOf([&] { encode(exceptionType(), value.get()); }),
            "ThriftRpcBridge: the exception class T.Int32Seq is not an exception type");
}

}  // namespace
}  // namespace marshal_test
