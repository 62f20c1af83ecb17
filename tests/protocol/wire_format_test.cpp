// Byte-exact encoding of the BridgeServer structures and messages, and the reader's
// tolerance rules (unknown or mistyped fields skipped, missing fields empty).
#include <gtest/gtest.h>

#include <functional>

#include "BridgeServer.h"
#include "WireBytes.h"

namespace {

using namespace ZOA::Framework::Remoting::ThriftRpc;
using wire::bytes;
using wire::hex;

// Wire pieces, written out once: field header = type, id (i16); string = i32 length, bytes.
const char kEndpointBytes[] =
    "0b 0001 00000009 '192.0.2.5'"  // 1: addr
    "08 0002 00008000"              // 2: port 32768
    "00";
// Unlike kEndpointBytes, this piece and kReferenceBytes carry no closing 00: the test that joins
// them adds the stop byte of the enclosing struct, so the same fields can be laid out in another
// order.
const char kAttributesBytes[] =
    "0d 0002 0b 0b 00000002"               // 2: map<string,string>, 2 entries
    "00000003 'kid' 0000000a '0x00000001'"  // ascending key order
    "00000003 'sec' 00000001 'U'";
// The length 0x10 counts the 16 characters of the text; changing the text means changing the
// length and samplePor() with it.
const char kReferenceBytes[] = "0b 0002 00000010 '000001C4F2A03B10'";

ZOA_POR samplePor() {
  ZOA_POR por;
  por.serverInfo.ep.addr = "192.0.2.5";
  // 32768 is one more than an i16 can hold, so the expected 00008000 also shows that the port
  // travels as a full i32.
  por.serverInfo.ep.port = 32768;
  por.serverInfo.attributes["sec"] = "U";  // inserted out of order on purpose
  por.serverInfo.attributes["kid"] = "0x00000001";
  por.reference = "000001C4F2A03B10";
  return por;
}

std::string samplePorBytes() {
  // The two 0c 0001 headers open serverInfo and, inside it, ep. kEndpointBytes closes ep itself,
  // the first "00" closes serverInfo and the last one closes the ZOA_POR.
  return bytes(std::string("0c 0001") + "0c 0001" + kEndpointBytes + kAttributesBytes + "00" +
               kReferenceBytes + "00");
}

TEST(WireFormat, StructsEncodeFieldByFieldInIdOrder) {
  OutArg out;
  out.error = 1;
  // The explicit length keeps the leading zero byte, at which a plain C string would end; the wire
  // must show length 2 and then 00ff.
  out.outVals = std::string("\x00\xff", 2);
  ThrException te;
  // In hex this is 78c25651, the four big-endian bytes expected below.
  te.errorCode = 2026002001;
  te.errorText = "proxy not found";
  ZOA_POR empty;

  struct Case {
    const char* name;
    std::string encoded;
    std::string expected;
  } cases[] = {
      {"ZOA_POR", wire::encode(samplePor()), samplePorBytes()},
      // Every field is written even when empty: an empty map still carries its types.
      {"empty ZOA_POR", wire::encode(empty),
       bytes("0c 0001 0c 0001 0b 0001 00000000 08 0002 00000000 00"
             "0d 0002 0b 0b 00000000 00 0b 0002 00000000 00")},
      {"OutArg", wire::encode(out), bytes("08 0001 00000001 0b 0002 00000002 00ff 00")},
      {"ThrException", wire::encode(te),
       bytes("08 0001 78c25651 0b 0002 0000000f 'proxy not found' 00")},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(c.expected), hex(c.encoded)) << c.name;
}

// Only the sending half of the call runs, so no reply has to be prepared. The arguments form a
// struct of their own, whose stop byte is the final 00, after the one that already ended zoa_por.
TEST(WireFormat, ClientSendsInvokeWithStrictHeaderAndSequenceIdZero) {
  wire::MemoryProtocol channel;
  BridgeServerClient client(channel.protocol);
  client.send_invoke(samplePor(), 7, std::string("\x01\x02", 2));
  const std::string expected =
      bytes("80010001 00000006 'invoke' 00000000") +  // version 1, CALL; name; seq id 0
      bytes("0c 0001") + samplePorBytes() +          // 1: zoa_por
      bytes("08 0002 00000007"                       // 2: methodIndex
            "0b 0003 00000002 0102"                  // 3: inVals
            "00");
  EXPECT_EQ(hex(expected), hex(channel.written()));
}

// A skipped value must be consumed to its exact length, or the next field header would be read
// from the wrong offset; the fields that follow a skipped one prove this.
TEST(WireFormat, ReaderSkipsUnknownAndMistypedFieldsAndKeepsMissingOnesEmpty) {
  // Each input differs from the sample in one way; `check` names what must come out.
  struct Case {
    const char* name;
    std::string input;
    std::function<void(const ZOA_POR&)> check;
  } cases[] = {
      {"fields in reverse order",
       bytes(std::string(kReferenceBytes) + "0c 0001" + kAttributesBytes + "0c 0001" +
             kEndpointBytes + "00 00"),
       [](const ZOA_POR& p) {
         EXPECT_EQ(samplePor(), p);
       }},
      {"unknown field id 9 in ZOA_POR and in Endpoint",
       bytes(std::string("08 0009 0000002a") + "0c 0001 0c 0001 0b 0009 00000001 'x'" +
             kEndpointBytes + kAttributesBytes + "00" + kReferenceBytes + "00"),
       [](const ZOA_POR& p) { EXPECT_EQ(samplePor(), p); }},
      {"declared id with another type (port as string)",
       bytes("0c 0001 0c 0001 0b 0001 00000001 'a' 0b 0002 00000002 '99' 00 00 00"),
       [](const ZOA_POR& p) {
         // The string '99' is passed over, not converted: addr, read before it, stays "a" and the
         // port keeps its default 0.
         EXPECT_EQ("a", p.serverInfo.ep.addr);
         EXPECT_EQ(0, p.serverInfo.ep.port);
       }},
      {"serverInfo without attributes",
       bytes(std::string("0c 0001 0c 0001") + kEndpointBytes + "00" + kReferenceBytes + "00"),
       [](const ZOA_POR& p) {
         EXPECT_TRUE(p.serverInfo.attributes.empty());
         EXPECT_EQ(32768, p.serverInfo.ep.port);
         // The reference comes after the shortened serverInfo, so reading it correctly shows that
         // the struct ended at the right byte.
         EXPECT_EQ("000001C4F2A03B10", p.reference);
       }},
      {"nothing at all", bytes("00"),
       [](const ZOA_POR& p) {
         EXPECT_EQ("", p.serverInfo.ep.addr);
         EXPECT_EQ(0, p.serverInfo.ep.port);
         EXPECT_TRUE(p.serverInfo.attributes.empty());
         EXPECT_EQ("", p.reference);
       }},
      {"duplicate map key keeps the later value",
       bytes("0c 0001 0d 0002 0b 0b 00000002 00000003 'sec' 00000001 'U'"
             "00000003 'sec' 00000001 'W' 00 00"),
       [](const ZOA_POR& p) {
         // The wire announces two entries but both have the key 'sec', so one remains. A failed
         // ASSERT leaves only this lambda, and the loop goes on to the next case.
         ASSERT_EQ(1u, p.serverInfo.attributes.size());
         EXPECT_EQ("W", p.serverInfo.attributes.at("sec"));
       }},
  };
  for (const Case& c : cases) {
    // The checks run inside lambdas that don't know their case, so the trace adds its name to a
    // failure.
    SCOPED_TRACE(c.name);
    c.check(wire::decode<ZOA_POR>(c.input));
  }
}

TEST(WireFormat, OutArgAndThrExceptionReadersSkipExtraFields) {
  // The unknown id 9 comes first and id 2 precedes id 1, so this covers skipping and field order
  // together.
  const OutArg out = wire::decode<OutArg>(
      bytes("0b 0009 00000001 'x' 0b 0002 00000001 'v' 08 0001 00000001 00"));
  EXPECT_EQ(1, out.error);
  EXPECT_EQ("v", out.outVals);
  const ThrException te = wire::decode<ThrException>(
      bytes("08 0001 78c25651 08 0002 00000001 08 0009 00000001 00"));
  EXPECT_EQ(2026002001, te.errorCode);
  EXPECT_EQ("", te.errorText);  // id 2 came as i32: skipped
}

TEST(WireFormat, ReadingAMapReplacesWhatWasThere) {
  wire::MemoryProtocol m;
  m.feed(bytes("0c 0001 0d 0002 0b 0b 00000001 00000003 'pid' 00000005 '04711' 00 00"));
  // The target starts with 'sec' and 'kid' while the input holds only 'pid': a reader that merged
  // would end with three entries. wire::decode takes no existing object, hence the direct read().
  ZOA_POR por = samplePor();
  por.read(m.protocol.get());
  ASSERT_EQ(1u, por.serverInfo.attributes.size());
  EXPECT_EQ("04711", por.serverInfo.attributes.at("pid"));
}

}  // namespace
