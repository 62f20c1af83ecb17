// The buffered transport of the bridge's connections: large reads go from the socket
// straight into the caller's memory in large pieces; small reads stay buffered; the
// bytes delivered and their order are the stock buffered transport's.
#include "Protocol/DirectReadTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

namespace {

using namespace ZOA::Framework::Remoting::ThriftRpc;
using apache::thrift::transport::TTransportException;
using apache::thrift::transport::TVirtualTransport;

// A socket stand-in that serves a fixed byte stream, at most `piece` bytes per read (as
// a socket hands over what has arrived), and counts the reads asked of it.
class CountingSource : public TVirtualTransport<CountingSource> {
 public:
  CountingSource(std::string bytes, uint32_t piece) : m_bytes(std::move(bytes)), m_piece(piece) {}

  uint32_t read(uint8_t* buf, uint32_t len) {
    ++reads;
    const auto give = static_cast<uint32_t>(
        std::min<size_t>({size_t{len}, size_t{m_piece}, m_bytes.size() - m_at}));
    std::copy_n(m_bytes.data() + m_at, give, buf);
    m_at += give;
    return give;
  }
  bool isOpen() const override { return true; }

  uint64_t reads = 0;

 private:
  const std::string m_bytes;
  const uint32_t m_piece;
  size_t m_at = 0;
};

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

struct Case {
  const char* name;
  std::vector<uint32_t> reads;  // the sizes the caller reads, one after the other
  uint32_t piece;               // what the source hands over per read at most
  uint64_t mostSourceReads;     // what the stream may cost in reads of the source
};

// 512 bytes is Thrift's default buffer size, which the transport keeps.
const Case kCases[] = {
    // A length prefix, then an 8 MB blob: the stock transport would refill its 512-byte
    // buffer some 16,000 times; here the blob takes one read per piece the socket has.
    {"prefix then 8 MB blob", {4, 8u << 20}, 1u << 20, 1 + 8 + 1},
    {"8 MB blob arriving in 64 KiB pieces", {8u << 20}, 64u << 10, 128},
    // Reads smaller than the buffer are served from it: 200 reads of 4 bytes cost two
    // refills of 512 bytes.
    {"small reads stay buffered", std::vector<uint32_t>(200, 4), 1u << 20, 2},
    // A read as large as the buffer, the buffer being empty, skips it.
    {"a read of exactly the buffer size", {512, 512}, 1u << 20, 2},
    // Buffered bytes first, then the rest of a large read directly.
    {"buffered head of a large read", {100, 100000, 4}, 1u << 20, 3},
};

TEST(DirectReadTransport, ReadsDeliverTheStreamInLargePieces) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint64_t total = 0;
    for (uint32_t n : c.reads) total += n;
    const std::string stream = pattern(total);
    auto source = std::make_shared<CountingSource>(stream, c.piece);
    DirectReadTransport transport(source, nullptr);

    std::string received;
    for (uint32_t n : c.reads) {
      std::string piece(n, '\0');
      transport.readAll(reinterpret_cast<uint8_t*>(&piece[0]), n);
      received += piece;
    }
    EXPECT_TRUE(received == stream) << "the bytes or their order differ";
    EXPECT_LE(source->reads, c.mostSourceReads);
  }
}

TEST(DirectReadTransport, EndOfStreamInALargeReadIsReported) {
  auto source = std::make_shared<CountingSource>(pattern(3000), 1u << 20);
  DirectReadTransport transport(source, nullptr);
  std::string blob(5000, '\0');
  try {
    transport.readAll(reinterpret_cast<uint8_t*>(&blob[0]), 5000);
    FAIL() << "a read past the end of the stream succeeded";
  } catch (const TTransportException& e) {
    EXPECT_EQ(e.getType(), TTransportException::END_OF_FILE);
    EXPECT_STREQ(e.what(), "No more data to read.");
  }
}

}  // namespace
