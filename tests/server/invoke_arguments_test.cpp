// The server's own reader of `invoke` arguments against the generated one: the same
// request must give the same POR, method index and input blob, whatever a previous
// request on the same connection left behind, and a peer's unusual request must not
// make the connection keep what it grew.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "BridgeServer.h"
#include "Server/InvokeArguments.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
namespace tt = apache::thrift::protocol;

using Writer = std::function<void(TProtocol&)>;

// Runs the writer against an in-memory binary protocol and hands back the bytes as a string of
// their own, so one request can be fed to several readers after this buffer is gone.
std::string written(const Writer& write) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol protocol(buffer);
  write(protocol);
  return buffer->getBufferAsString();
}

// COPY makes the buffer own its bytes. Callers rely on that when they pass a temporary, as in
// readerOf(written(...)), because the returned protocol outlives the string.
std::shared_ptr<TBinaryProtocol> readerOf(const std::string& bytes) {
  auto buffer = std::make_shared<TMemoryBuffer>(
      reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())), static_cast<uint32_t>(bytes.size()),
      TMemoryBuffer::COPY);
  return std::make_shared<TBinaryProtocol>(buffer);
}

// The type and id in the header are not checked against what the body writes, so the body must
// write exactly one value of that type. The name stays empty because the binary protocol does not
// send field names.
void field(TProtocol& p, TType type, int16_t id, const std::function<void()>& body) {
  p.writeFieldBegin("", type, id);
  body();
  p.writeFieldEnd();
}

// The stop marker is what ends a struct on the wire; without it a reader would take the bytes that
// follow as another field header.
void structOf(TProtocol& p, const std::function<void()>& fields) {
  p.writeStructBegin("");
  fields();
  p.writeFieldStop();
  p.writeStructEnd();
}

// Takes a vector rather than a map so that a case can send keys out of order or twice. The count
// sent is the number of entries, repeated keys included.
void attributes(TProtocol& p, const std::vector<std::pair<std::string, std::string>>& entries) {
  field(p, tt::T_MAP, 2, [&] {
    p.writeMapBegin(tt::T_STRING, tt::T_STRING, static_cast<uint32_t>(entries.size()));
    for (const auto& entry : entries) {
      p.writeString(entry.first);
      p.writeString(entry.second);
    }
    p.writeMapEnd();
  });
}

void endpoint(TProtocol& p, const std::string& addr, int32_t port) {
  field(p, tt::T_STRUCT, 1, [&] {
    structOf(p, [&] {
      field(p, tt::T_STRING, 1, [&] { p.writeString(addr); });
      field(p, tt::T_I32, 2, [&] { p.writeI32(port); });
    });
  });
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// A request whose POR carries one attributes field for each entry of `fields`, in turn.
Writer requestWithFields(const std::vector<Attributes>& fields, const std::string& reference,
                         int32_t methodIndex, const std::string& inVals) {
  return [=](TProtocol& p) {
    structOf(p, [&] {
      field(p, tt::T_STRUCT, 1, [&] {
        structOf(p, [&] {
          field(p, tt::T_STRUCT, 1, [&] {
            structOf(p, [&] {
              endpoint(p, "10.0.0.7", 32768);
              for (const Attributes& attrs : fields) attributes(p, attrs);
            });
          });
          field(p, tt::T_STRING, 2, [&] { p.writeString(reference); });
        });
      });
      field(p, tt::T_I32, 2, [&] { p.writeI32(methodIndex); });
      field(p, tt::T_STRING, 3, [&] { p.writeBinary(inVals); });
    });
  };
}

// A request as a client writes it: the POR with its attributes in key order.
Writer request(const Attributes& attrs, const std::string& reference, int32_t methodIndex,
               const std::string& inVals) {
  return requestWithFields({attrs}, reference, methodIndex, inVals);
}

// The keys are distinct and already sorted, so the size of this list is also the size of the map
// that is read from it.
const std::vector<std::pair<std::string, std::string>> kAttributes = {
    {"kid", "0x00000002"}, {"pid", "04711"}, {"sec", "U"}, {"sst", "000123456789"}, {"x", "1"}};

struct Case {
  const char* name;
  Writer write;
};

std::vector<Case> cases() {
  const std::string longText(3000, 'r');
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 100; ++i) many.push_back({"k" + std::to_string(1000 + i), "v"});
  // Requests that start as the kept map's keys do and then part from them, each after
  // the client's usual one, which leaves those keys in the map.
  const Writer usual = request(kAttributes, "000001C4F2A03B10", 3, "u");
  Attributes onlyFirst(kAttributes.begin(), kAttributes.begin() + 3);
  Attributes oneMore = kAttributes;
  oneMore.push_back({"y", "2"});
  Attributes partingAtThird = onlyFirst;
  partingAtThird[2] = {"seb", "W"};
  partingAtThird.push_back({"sst", "5"});
  Attributes otherValues = kAttributes;
  for (auto& attribute : otherValues) attribute.second += "-2";
  return {
      {"a client's request", request(kAttributes, "000001C4F2A03B10", 3, std::string("\x01\x00\x02", 3))},
      {"the same keys, other values",
       request({{"kid", "0x00000009"}, {"pid", "1"}, {"sec", "W"}, {"sst", "2"}, {"x", ""}},
               "000001C4F2A03B20", 4, "ab")},
      {"other keys", request({{"a", "1"}, {"sec", "S"}}, "R", 1, "")},
      {"keys out of order", request({{"sst", "9"}, {"kid", "8"}, {"sec", "U"}}, "R2", 2, "z")},
      {"a repeated key: the last wins", request({{"sec", "U"}, {"sec", "W"}}, "R3", 5, "")},
      {"no attributes", request({}, "R4", 6, "in")},
      {"many attributes and long texts", request(many, longText, 7, longText)},
      {"a client's request again", request(kAttributes, "000001C4F2A03B10", 3, "x")},
      {"the client's first keys only", request(onlyFirst, "P1", 3, "")},
      {"the client's request after its first keys", usual},
      {"the client's keys and one more", request(oneMore, "P2", 3, "")},
      {"the client's request after one key more", usual},
      {"the client's keys parting at the third", request(partingAtThird, "P3", 3, "")},
      {"the client's request after parting keys", usual},
      {"the client's keys twice: the second field wins",
       requestWithFields({kAttributes, otherValues}, "P4", 3, "")},
      {"the client's keys, then its first keys in a repeated field",
       requestWithFields({otherValues, onlyFirst}, "P5", 3, "")},
      {"other keys, then the client's keys in a repeated field",
       requestWithFields({{{"a", "1"}}, otherValues}, "P6", 3, "")},
      {"the client's request after repeated fields", usual},
      {"no fields at all", [](TProtocol& p) { structOf(p, [] {}); }},
      {"unknown and mistyped fields are skipped",
       [](TProtocol& p) {
         structOf(p, [&] {
           field(p, tt::T_I32, 1, [&] { p.writeI32(5); });           // POR as a number
           field(p, tt::T_STRING, 2, [&] { p.writeString("nine"); });  // index as text
           field(p, tt::T_LIST, 9, [&] {
             p.writeListBegin(tt::T_I64, 2);
             p.writeI64(1);
             p.writeI64(2);
             p.writeListEnd();
           });
           field(p, tt::T_STRUCT, 1, [&] {
             structOf(p, [&] {
               field(p, tt::T_STRUCT, 1, [&] {
                 structOf(p, [&] {
                   field(p, tt::T_STRUCT, 1, [&] {
                     structOf(p, [&] {
                       field(p, tt::T_I32, 1, [&] { p.writeI32(1); });  // addr as a number
                       field(p, tt::T_STRING, 7, [&] { p.writeString("?"); });
                       field(p, tt::T_I32, 2, [&] { p.writeI32(40000); });
                     });
                   });
                   field(p, tt::T_LIST, 2, [&] {  // attributes as a list
                     p.writeListBegin(tt::T_STRING, 1);
                     p.writeString("sec");
                     p.writeListEnd();
                   });
                 });
               });
               field(p, tt::T_I64, 2, [&] { p.writeI64(1); });  // reference as a number
             });
           });
           field(p, tt::T_STRING, 3, [&] { p.writeBinary("blob"); });
         });
       }},
      {"a repeated POR and attributes field",
       [](TProtocol& p) {
         structOf(p, [&] {
           field(p, tt::T_STRUCT, 1, [&] {
             structOf(p, [&] {
               field(p, tt::T_STRUCT, 1, [&] {
                 structOf(p, [&] {
                   endpoint(p, "first", 1);
                   attributes(p, {{"a", "1"}, {"b", "2"}});
                   attributes(p, {{"c", "3"}});
                 });
               });
               field(p, tt::T_STRING, 2, [&] { p.writeString("REF"); });
             });
           });
           field(p, tt::T_STRUCT, 1, [&] {
             structOf(p, [&] {
               field(p, tt::T_STRUCT, 1, [&] {
                 structOf(p, [&] { field(p, tt::T_I32, 2, [&] { p.writeI32(2); }); });
               });
             });
           });
           field(p, tt::T_I32, 2, [&] { p.writeI32(8); });
           field(p, tt::T_I32, 2, [&] { p.writeI32(9); });
         });
       }},
  };
}

TEST(InvokeArguments, ReadsEveryRequestAsTheGeneratedReaderDoes) {
  thr::InvokeArguments reused;  // one connection's, across all the requests
  // The second pass lets the first case follow the last one, so it too is read over another
  // request's leftovers.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(c.name);
      const std::string bytes = written(c.write);
      // A new object for each request, so the expected values carry nothing over from earlier
      // ones.
      thr::BridgeServer_invoke_args generated;
      auto generatedReader = readerOf(bytes);
      const uint32_t generatedLength = generated.read(generatedReader.get());
      // Reading consumes the buffer, so each side needs a reader of its own over the same bytes.
      auto reader = readerOf(bytes);
      EXPECT_EQ(reused.read(reader.get()), generatedLength);
      // Unread bytes would be taken for the start of whatever comes next on a connection.
      EXPECT_EQ(std::static_pointer_cast<TMemoryBuffer>(reader->getTransport())->available_read(), 0u);
      EXPECT_TRUE(reused.zoaPor() == generated.zoa_por);
      // The comparison of whole PORs only says that they differ; these checks show in which part.
      EXPECT_EQ(reused.zoaPor().serverInfo.attributes, generated.zoa_por.serverInfo.attributes);
      EXPECT_EQ(reused.zoaPor().reference, generated.zoa_por.reference);
      EXPECT_EQ(reused.zoaPor().serverInfo.ep.addr, generated.zoa_por.serverInfo.ep.addr);
      EXPECT_EQ(reused.zoaPor().serverInfo.ep.port, generated.zoa_por.serverInfo.ep.port);
      EXPECT_EQ(reused.methodIndex(), generated.methodIndex);
      EXPECT_EQ(reused.inVals(), generated.inVals);
      // Comes after the comparisons because trimming can empty the attributes.
      reused.trim();
    }
  }
}

// The map's claimed count is the peer's word: a count far beyond the bytes that follow
// ends the read as the generated reader's does, and the next request reads cleanly.
TEST(InvokeArguments, AClaimedCountBeyondTheBytesFailsAsTheGeneratedReaderDoes) {
  const std::string truncated = written([](TProtocol& p) {
    p.writeStructBegin("");
    field(p, tt::T_STRUCT, 1, [&] {
      p.writeStructBegin("");
      field(p, tt::T_STRUCT, 1, [&] {
        p.writeStructBegin("");
        p.writeFieldBegin("", tt::T_MAP, 2);
        // Far beyond the bytes, yet small enough for the stock protocol's own size check,
        // which multiplies it as an int.
        p.writeMapBegin(tt::T_STRING, tt::T_STRING, 100000);
        p.writeString("sec");
        p.writeString("U");
      });
    });
  });
  thr::InvokeArguments reused;
  thr::BridgeServer_invoke_args generated;
  EXPECT_THROW(generated.read(readerOf(truncated).get()),
               apache::thrift::transport::TTransportException);
  EXPECT_THROW(reused.read(readerOf(truncated).get()),
               apache::thrift::transport::TTransportException);
  reused.trim();
  EXPECT_LE(reused.keptAttributeSlots(), thr::InvokeArguments::kKeptAttributes);

  const std::string next = written(request(kAttributes, "NEXT", 2, "in"));
  reused.read(readerOf(next).get());
  EXPECT_EQ(reused.zoaPor().serverInfo.attributes.size(), kAttributes.size());
  EXPECT_EQ(reused.zoaPor().reference, "NEXT");
  EXPECT_EQ(reused.inVals(), "in");
  reused.trim();

  // A request that ends within the kept map's keys, after some values were read into
  // their nodes; the request after it reads as the generated reader reads it.
  const std::string cut = written([](TProtocol& p) {
    p.writeStructBegin("");
    field(p, tt::T_STRUCT, 1, [&] {
      p.writeStructBegin("");
      field(p, tt::T_STRUCT, 1, [&] {
        p.writeStructBegin("");
        p.writeFieldBegin("", tt::T_MAP, 2);
        p.writeMapBegin(tt::T_STRING, tt::T_STRING, static_cast<uint32_t>(kAttributes.size()));
        p.writeString(kAttributes[0].first);
        p.writeString("cut");
        p.writeString(kAttributes[1].first);
      });
    });
  });
  EXPECT_THROW(reused.read(readerOf(cut).get()), apache::thrift::transport::TTransportException);
  reused.trim();
  for (const Attributes& attrs : {kAttributes, Attributes(kAttributes.begin(), kAttributes.begin() + 1)}) {
    const std::string after = written(request(attrs, "AFTER", 2, "in"));
    thr::BridgeServer_invoke_args expected;
    expected.read(readerOf(after).get());
    reused.read(readerOf(after).get());
    EXPECT_EQ(reused.zoaPor().serverInfo.attributes, expected.zoa_por.serverInfo.attributes);
    reused.trim();
  }
}

// What a request with many attributes grew is given back once it is answered; a
// client's usual request is kept for the next one.
TEST(InvokeArguments, KeepsOnlyAUsualRequestsStorage) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 1000; ++i) many.push_back({"k" + std::to_string(10000 + i), "v"});
  thr::InvokeArguments reused;
  reused.read(readerOf(written(request(many, "R", 1, ""))).get());
  // The keys are distinct, so 1000 entries take 1000 slots, and they stay until trim() is called.
  EXPECT_EQ(reused.keptAttributeSlots(), 1000u);
  reused.trim();
  // Past the limit trim() gives everything back instead of cutting down to kKeptAttributes, and
  // the attributes in the POR go with it.
  EXPECT_EQ(reused.keptAttributeSlots(), 0u);
  EXPECT_TRUE(reused.zoaPor().serverInfo.attributes.empty());

  reused.read(readerOf(written(request(kAttributes, "R", 1, ""))).get());
  reused.trim();
  // Five slots are within the limit, so both the storage and the attributes last read stay in
  // place after trim().
  EXPECT_EQ(reused.keptAttributeSlots(), kAttributes.size());
  EXPECT_EQ(reused.zoaPor().serverInfo.attributes.size(), kAttributes.size());
}

}  // namespace
