/*
 * Turns readable patterns into bytes and back, and runs Thrift structs through an in-memory binary
 * protocol. Tests build input with bytes, pass it to decode or to MemoryProtocol::feed, and use
 * hex to show output. Malformed patterns and leftover bytes throw, so a mistyped test cannot pass
 * unnoticed.
 */
#pragma once
// Helpers that let protocol tests speak in wire bytes: hex literals with free spacing,
// and reading or writing a Thrift struct through a memory transport.
#include <cctype>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace wire {

// "0c 0001 'ab'" -> bytes; quoted runs are taken as ASCII text.
inline std::string bytes(const std::string& pattern) {
  std::string out;
  // The first digit of an unfinished pair, or -1. Spaces do not reset it, so "0 c" is the same
  // byte as "0c".
  int pending = -1;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\'') {
      const size_t end = pattern.find('\'', i + 1);
      if (end == std::string::npos) throw std::invalid_argument("unterminated text in " + pattern);
      out.append(pattern, i + 1, end - i - 1);
      // Now at the closing quote; the loop's increment steps past it.
      i = end;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
      if (pending < 0) {
        pending = v;
      } else {
        // For "0c": 0 * 16 + 12 = 12.
        out.push_back(static_cast<char>(pending * 16 + v));
        pending = -1;
      }
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      throw std::invalid_argument(std::string("bad character in hex: ") + c);
    }
  }
  if (pending >= 0) throw std::invalid_argument("odd number of hex digits in " + pattern);
  return out;
}

inline std::string hex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would index outside digits for bytes from 0x80 up.
  for (unsigned char c : data) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

struct MemoryProtocol {
  // Must be declared before protocol, whose initializer uses it.
  std::shared_ptr<apache::thrift::transport::TMemoryBuffer> buffer =
      std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  std::shared_ptr<apache::thrift::protocol::TBinaryProtocol> protocol =
      std::make_shared<apache::thrift::protocol::TBinaryProtocol>(buffer);

  std::string written() const { return buffer->getBufferAsString(); }
  void feed(const std::string& data) {
    buffer->write(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
  }
};

template <class T>
std::string encode(const T& value) {
  MemoryProtocol m;
  value.write(m.protocol.get());
  return m.written();
}

// Decodes and checks that every byte was consumed.
template <class T>
T decode(const std::string& data) {
  MemoryProtocol m;
  m.feed(data);
  T value;
  value.read(m.protocol.get());
  // A struct that stops too early would otherwise look correctly read.
  if (m.buffer->available_read() != 0) throw std::runtime_error("bytes left after the struct");
  return value;
}

}  // namespace wire
