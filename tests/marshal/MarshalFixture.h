#pragma once
// Shared helpers of the marshal tests: a bridge record with filled tables, hex blobs,
// encode/decode through the blob owners, host type lookups and failure texts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>

#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/BlobReader.h"
#include "Marshal/BlobWriter.h"
#include "Marshal/ConverterTables.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"

namespace marshal_test {

using ZOA::ZOATypeCode_20_0;
using ZOA::Framework::Remoting::ThriftRpc::BlobReader;
using ZOA::Framework::Remoting::ThriftRpc::BlobWriter;
using ZOA::Framework::Remoting::ThriftRpc::ThriftRpcBridgeData;
using ZOA::Values::OwnedValue;

// "03 00 00 00 61" -> the bytes; blanks are ignored.
inline std::string hex(const std::string& text) {
  std::string bytes;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                  : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

inline std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A 32-bit little-endian length followed by the text: how names and definitions travel.
inline std::string prefixed(const std::string& text) {
  const auto n = static_cast<uint32_t>(text.size());
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return out + text;
}

// The TypeCode encoding of a type that the sender knows: name and self-contained definition.
inline std::string typeCodeBytes(const ZOATypeCode_20_0* type) {
  return prefixed(type->getName()) + prefixed(type->getXMLDefinition(true));
}

inline ZOATypeCode_20_0* type(const std::string& name) {
  ZOA::TypeCodeRef found = ZOA::getCachedTypeCode_20_0(name, false);
  if (!found) ADD_FAILURE() << "type " << name << " is not cached";
  return found.get();  // type codes live as long as the process
}

inline ZOATypeCode_20_0* builtIn(int32_t kind) { return ZOA::getBuiltInTypeCode(kind); }

inline void loadTypes(const std::string& xml) {
  ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(xml, true, nullptr);
}

class MarshalTest : public ::testing::Test {
 protected:
  MarshalTest() {
    ZOA::Framework::Remoting::ThriftRpc::fillConverterTables(m_bridge);
    m_liveAtStart = ZOA::Memory::liveBlocks();
  }

  std::string encode(ZOATypeCode_20_0* typeCode, const void* value) {
    BlobWriter writer(&m_bridge);
    writer.write(typeCode, value);
    return writer.bytes();
  }

  // Reads one value that must take the whole blob.
  void decode(const std::string& blob, ZOATypeCode_20_0* typeCode, void* value) {
    BlobReader reader(&m_bridge, blob);
    reader.read(typeCode, value);
    EXPECT_TRUE(reader.atEnd()) << "stopped at " << reader.position() << " of " << blob.size();
  }

  // The text of the bridge failure that `action` raises; checks code and exception name.
  static std::string failureOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const ZOA::ZOASystemException_20& error) {
      EXPECT_EQ(error.getCode(), 2026000000);
      EXPECT_EQ(error.getName(), "ZOAException");
      return error.getText();
    }
    ADD_FAILURE() << "no ZOASystemException_20 was raised";
    return std::string();
  }

  int64_t liveBlocksSinceStart() const { return ZOA::Memory::liveBlocks() - m_liveAtStart; }

  ThriftRpcBridgeData m_bridge;
  int64_t m_liveAtStart = 0;
};

}  // namespace marshal_test
