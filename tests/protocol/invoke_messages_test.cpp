// The invoke messages with the value blob in memory of the caller's: the bytes written
// are the generated client's and processor's, and replies are read as the generated
// client reads them, with the bridge protocol's reading rules.
#include "Protocol/InvokeMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "BridgeServer.h"
#include "Protocol/BoundedBinaryProtocol.h"
#include "WireBytes.h"

namespace {

using namespace ZOA::Framework::Remoting::ThriftRpc;
using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransportException;

// Memory that records the room it was asked for.
class RecordingSink : public ByteSink {
 public:
  // Returns the start of the storage, not the place after the kept bytes. `resize` preserves what
  // was there, but growing may move it, so a pointer from an earlier call must not be used after
  // the next one.
  uint8_t* room(uint32_t size, uint32_t keep, uint32_t whole) override {
    // Checked before the resize, since afterwards the new size could hide a `keep` larger than
    // what was stored.
    EXPECT_LE(keep, m_bytes.size());
    EXPECT_GE(whole, size);
    // Records `size`, the room really demanded, and not `whole`, which is only checked to be no
    // smaller.
    largestRoom = std::max<uint64_t>(largestRoom, size);
    if (size > m_bytes.size()) m_bytes.resize(size);
    return reinterpret_cast<uint8_t*>(&m_bytes[0]);
  }
  // The length is kept apart from the storage, which grows but never shrinks: after "ab" and then
  // "c" the storage still has two bytes, and a size of 1 makes `bytes()` give "c".
  void setSize(uint32_t size) override { m_size = size; }
  std::string_view bytes() const override { return std::string_view(m_bytes.data(), m_size); }

  uint64_t largestRoom = 0;

 private:
  std::string m_bytes;
  uint32_t m_size = 0;
};

ZOA_POR samplePor() {
  ZOA_POR por;
  por.serverInfo.ep.addr = "127.0.0.1";
  por.serverInfo.ep.port = 32768;
  por.serverInfo.attributes = {{"kid", "0x00000001"}, {"name", "tbs_u"}, {"pid", "04711"}, {"sec", "U"}};
  por.reference = "000055ED1D104890";
  return por;
}

// The second term shifts the pattern, which would otherwise repeat every 256 bytes: byte 0 is 0
// but byte 256 is 2. A lost or swapped block therefore shows up in a comparison.
std::string blobOf(size_t size) {
  std::string blob(size, '\0');
  for (size_t i = 0; i < size; ++i) blob[i] = static_cast<char>((i * 13 + i / 97) & 0xFF);
  return blob;
}

// The protocols under test: Thrift's own, and the bridge's, whose blob goes through
// writeBinaryBytes and readBinaryInto.
struct Protocols {
  // Both protocols write to and read from this one buffer.
  std::shared_ptr<TMemoryBuffer> buffer = std::make_shared<TMemoryBuffer>();
  std::shared_ptr<TProtocol> plain = std::make_shared<TBinaryProtocol>(buffer);
  std::shared_ptr<TProtocol> bounded =
      std::make_shared<BoundedBinaryProtocol>(buffer, BoundedBinaryProtocol::Refusal::kMaxMessageSize);
  // Empties the buffer as well as copying it; otherwise the next message would be appended to this
  // one and no comparison would hold.
  std::string taken() {
    std::string bytes = buffer->getBufferAsString();
    buffer->resetBuffer();
    return bytes;
  }
};

const size_t kBlobSizes[] = {0, 1, 4, 255, 256, 1 << 20, (1 << 20) + 1, 3 << 20};

// The ways a blob can lie in memory: in one piece, or cut into pieces (an empty one
// among them), as a writer's storage with blocks lent from values gives it.
std::vector<std::vector<BlobPiece>> layoutsOf(const std::string& blob) {
  // The pieces point into `blob`, which must outlive the returned layouts.
  const auto* bytes = reinterpret_cast<const uint8_t*>(blob.data());
  // The last piece takes the remainder of the division: 256 bytes are cut into 85, 0, 85 and 86.
  // For a single byte the third is 0, so three empty pieces come before the one that holds it.
  const size_t third = blob.size() / 3;
  return {
      {BlobPiece{bytes, blob.size()}},
      {BlobPiece{bytes, third}, BlobPiece{bytes + third, 0}, BlobPiece{bytes + third, third},
       BlobPiece{bytes + 2 * third, blob.size() - 2 * third}},
  };
}

// Refers to the layout's own array, so the layout must outlive the result; `size` must be the sum
// of its pieces.
BlobPieces piecesOf(const std::vector<BlobPiece>& layout, size_t size) {
  return BlobPieces{layout.data(), layout.size(), size};
}

TEST(InvokeMessagesTest, TheCallIsTheGeneratedClientsToTheByte) {
  for (size_t size : kBlobSizes) {
    SCOPED_TRACE(size);
    const std::string blob = blobOf(size);
    Protocols p;
    // The generated client writes once through Thrift's own protocol, and these bytes are the
    // reference for both layouts through both protocols.
    BridgeServerClient(p.plain).send_invoke(samplePor(), 7, blob);
    const std::string generated = p.taken();
    for (const auto& layout : layoutsOf(blob)) {
      for (TProtocol* out : {p.plain.get(), p.bounded.get()}) {
        InvokeMessages::send(out, samplePor(), 7, piecesOf(layout, blob.size()));
        // Not EXPECT_EQ, which would print messages of up to 3 MiB on failure.
        EXPECT_TRUE(p.taken() == generated);
      }
    }
  }
}

TEST(InvokeMessagesTest, TheReplyIsTheGeneratedProcessorsToTheByte) {
  for (size_t size : kBlobSizes) {
    for (int32_t error : {0, 1}) {
      SCOPED_TRACE(std::to_string(size) + " " + std::to_string(error));
      const std::string blob = blobOf(size);
      Protocols p;
      // Only the result struct is written and compared, without a message head around it.
      BridgeServer_invoke_result result;
      result.success.error = error;
      result.success.outVals = blob;
      // The generated `write` leaves out a result that is not marked as set, and the reference
      // would be an empty struct.
      result.__isset.success = true;
      result.write(p.plain.get());
      const std::string generated = p.taken();
      for (const auto& layout : layoutsOf(blob)) {
        for (TProtocol* out : {p.plain.get(), p.bounded.get()}) {
          InvokeMessages::writeResult(out, error, piecesOf(layout, blob.size()));
          EXPECT_TRUE(p.taken() == generated);
        }
      }
    }
  }
}

// What a reply read comes to: the error and outputs, or what was thrown.
std::string outcome(const std::function<void(std::string&)>& read) {
  std::string seen;
  try {
    read(seen);
  } catch (const ThrException& e) {
    return "ThrException " + std::to_string(e.errorCode) + " " + e.errorText;
  } catch (const TApplicationException& e) {
    return "TApplicationException " + std::to_string(e.getType()) + " " + e.what();
  } catch (const TTransportException& e) {
    return "TTransportException " + std::to_string(e.getType()) + " " + e.what();
  } catch (const std::exception& e) {
    // Has to come last, as the types above also derive from std::exception and would lose their
    // code here.
    return std::string("exception ") + e.what();
  }
  return seen;
}

// A REPLY message of `name` holding `result` (the bytes of a presult struct).
std::string reply(const std::string& result, const std::string& name = "invoke", const char* type = "02") {
  // Head of a strict binary message: version, type byte (01 call, 02 reply, 03 exception), then
  // the name with its length, and a sequence number of zero.
  const std::string head = wire::bytes(std::string("80 01 00 ") + type);
  std::string length(4, '\0');
  const uint32_t n = static_cast<uint32_t>(name.size());
  // Big-endian, highest byte first: "invoke" has length 6 and gives 00 00 00 06.
  for (int i = 0; i < 4; ++i) length[static_cast<size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
  return head + length + name + wire::bytes("00000000") + result;
}

TEST(InvokeMessagesTest, RepliesAreReadAsTheGeneratedClientReadsThem) {
  const std::string bigBlob = blobOf((2 << 20) + 5);
  std::string bigLength(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bigLength[static_cast<size_t>(i)] = static_cast<char>((bigBlob.size() >> (24 - 8 * i)) & 0xFF);
  }
  // In the bytes, 0c opens a struct field, 08 an Int32 and 0b a string, each followed by its field
  // id; 00 ends a struct, so a full reply closes with two. No outcome is written down here,
  // because the generated client supplies it.
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"outputs", reply(wire::bytes("0c 0000  08 0001 00000000  0b 0002 00000003 'abc'  00  00"))},
      {"an exception value", reply(wire::bytes("0c 0000  08 0001 00000001  0b 0002 00000002 'xy'  00  00"))},
      {"a large blob", reply(wire::bytes("0c 0000  08 0001 00000000  0b 0002") + bigLength + bigBlob + wire::bytes("00 00"))},
      {"no outVals field", reply(wire::bytes("0c 0000  08 0001 00000000  00  00"))},
      {"unknown and mistyped fields are skipped",
       reply(wire::bytes("0c 0000  0b 0001 00000001 'z'  08 0002 00000005  0b 0009 00000001 'q'  08 0001 00000001"
                         "  0b 0002 00000001 'k'  00  08 0005 00000009  00"))},
      {"the last of repeated fields wins",
       reply(wire::bytes("0c 0000  08 0001 00000001  0b 0002 00000002 'ab'  00"
                         "  0c 0000  0b 0002 00000001 'c'  00  00"))},
      {"a ThrException", reply(wire::bytes("0c 0001  08 0001 78c5fa11  0b 0002 00000004 'gone'  00  00"))},
      {"no result", reply(wire::bytes("00"))},
      {"an application exception",
       reply(wire::bytes("0b 0001 00000004 'oops'  08 0002 00000006  00"), "invoke", "03")},
      {"another name: skipped, then read",
       reply(wire::bytes("00") + wire::bytes("0c 0000  08 0001 00000000  0b 0002 00000001 'r'  00  00"), "other")},
      {"a call: skipped, then read",
       reply(wire::bytes("00") + wire::bytes("0c 0000  08 0001 00000000  0b 0002 00000001 's'  00  00"), "invoke", "01")},
      {"cut short", reply(wire::bytes("0c 0000  08 0001 00000000  0b 0002 00000010 'abc'"))},
      {"a blob beyond the message's budget", reply(wire::bytes("0c 0000  08 0001 00000000  0b 0002 7ffffff0"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Protocols p;
    p.buffer->write(reinterpret_cast<const uint8_t*>(c.message.data()), static_cast<uint32_t>(c.message.size()));
    const std::string generated = outcome([&](std::string& seen) {
      // Both readers use the bounded protocol, so a difference can only come from how the message
      // is read. Nothing needs to be sent first, as the reply already lies in the buffer.
      BridgeServerClient client(p.bounded);
      OutArg answer;
      client.recv_invoke(answer);
      seen = std::to_string(answer.error) + " " + answer.outVals;
    });
    // A read that threw may have left bytes behind; the second reader must start at the head of
    // the same message.
    p.buffer->resetBuffer();
    p.buffer->write(reinterpret_cast<const uint8_t*>(c.message.data()), static_cast<uint32_t>(c.message.size()));
    RecordingSink sink;
    const std::string ours = outcome([&](std::string& seen) {
      const int32_t error = InvokeMessages::receive(p.bounded.get(), sink);
      seen = std::to_string(error) + " " + std::string(sink.bytes());
    });
    // The outputs can exceed 2 MiB, so only the first 200 characters of each are shown.
    EXPECT_TRUE(ours == generated) << ours.substr(0, 200) << "\n" << generated.substr(0, 200);
  }
}

// The blob of a reply costs memory only as its bytes arrive, as every string does.
TEST(InvokeMessagesTest, AClaimedBlobCostsOnlyTheBytesThatArrived) {
  // Each case sends fewer bytes than it claims, so the read has to fail. The bound follows the
  // bytes sent: for the same claim of 96 MiB it is one step when one byte arrives and two when 1
  // MiB and one byte do.
  const struct {
    uint32_t claimed;
    size_t sent;
    uint64_t mostRoom;
  } cases[] = {
      {96u << 20, 0, BoundedBinaryProtocol::kReadStep},
      {96u << 20, 1, BoundedBinaryProtocol::kReadStep},
      {96u << 20, (1u << 20) + 1, 2 * BoundedBinaryProtocol::kReadStep},
      {8u << 20, 3u << 20, 4 * BoundedBinaryProtocol::kReadStep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.claimed) + " claimed, " + std::to_string(c.sent) + " sent");
    std::string length(4, '\0');
    for (int i = 0; i < 4; ++i) length[static_cast<size_t>(i)] = static_cast<char>((c.claimed >> (24 - 8 * i)) & 0xFF);
    const std::string message =
        reply(wire::bytes("0c 0000  08 0001 00000000  0b 0002") + length + std::string(c.sent, 'b'));
    Protocols p;
    p.buffer->write(reinterpret_cast<const uint8_t*>(message.data()), static_cast<uint32_t>(message.size()));
    RecordingSink sink;
    EXPECT_THROW(InvokeMessages::receive(p.bounded.get(), sink), TTransportException);
    // The sink outlives the exception, so the largest request made before the failure can still be
    // checked.
    EXPECT_LE(sink.largestRoom, c.mostRoom);
  }
}

}  // namespace
