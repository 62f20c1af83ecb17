#include "Server/InvokeArguments.h"

#include <string>

#include <thrift/protocol/TProtocol.h>

#include "Protocol/BoundedBinaryProtocol.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::protocol::TInputRecursionTracker;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;

namespace {

// Field ids of the wire contract (BridgeServer.thrift).
constexpr int16_t kArgsPor = 1;
constexpr int16_t kArgsMethodIndex = 2;
constexpr int16_t kArgsInVals = 3;
constexpr int16_t kPorServerInfo = 1;
constexpr int16_t kPorReference = 2;
constexpr int16_t kServerInfoEndpoint = 1;
constexpr int16_t kServerInfoAttributes = 2;
constexpr int16_t kEndpointAddr = 1;
constexpr int16_t kEndpointPort = 2;

}  // namespace

uint32_t InvokeArguments::read(TProtocol* iprot) {
  // A fresh request: what the generated reader's default-built arguments hold.
  m_por.serverInfo.ep.addr.clear();
  m_por.serverInfo.ep.port = 0;
  m_por.serverInfo.ep.__isset = {};
  m_por.serverInfo.__isset = {};
  m_por.reference.clear();
  m_por.__isset = {};
  m_methodIndex = 0;
  m_inVals.clear();
  m_wireCount = 0;
  m_attributesRead = false;
  m_textBytes = 0;

  TInputRecursionTracker tracker(*iprot);
  uint32_t xfer = 0;
  std::string fname;
  TType ftype;
  int16_t fid;
  xfer += iprot->readStructBegin(fname);
  while (true) {
    xfer += iprot->readFieldBegin(fname, ftype, fid);
    if (ftype == apache::thrift::protocol::T_STOP) break;
    if (fid == kArgsPor && ftype == apache::thrift::protocol::T_STRUCT) {
      xfer += readPor(iprot);
    } else if (fid == kArgsMethodIndex && ftype == apache::thrift::protocol::T_I32) {
      xfer += iprot->readI32(m_methodIndex);
    } else if (fid == kArgsInVals && ftype == apache::thrift::protocol::T_STRING) {
      xfer += readInVals(iprot);
    } else {
      xfer += iprot->skip(ftype);
    }
    xfer += iprot->readFieldEnd();
  }
  xfer += iprot->readStructEnd();
  if (m_attributesRead) {
    settleAttributes();
  } else {
    m_por.serverInfo.attributes.clear();
  }
  return xfer;
}

uint32_t InvokeArguments::readInVals(TProtocol* iprot) {
  if (auto* bounded = BoundedBinaryProtocol::of(iprot)) return bounded->readBinaryInto(m_inVals);
  // Another protocol (a test's) reads its own way.
  std::string bytes;
  const uint32_t xfer = iprot->readBinary(bytes);
  m_inVals.assign(bytes);
  return xfer;
}

uint32_t InvokeArguments::readPor(TProtocol* iprot) {
  TInputRecursionTracker tracker(*iprot);
  uint32_t xfer = 0;
  std::string fname;
  TType ftype;
  int16_t fid;
  xfer += iprot->readStructBegin(fname);
  while (true) {
    xfer += iprot->readFieldBegin(fname, ftype, fid);
    if (ftype == apache::thrift::protocol::T_STOP) break;
    if (fid == kPorServerInfo && ftype == apache::thrift::protocol::T_STRUCT) {
      xfer += readServerInfo(iprot);
      m_por.__isset.serverInfo = true;
    } else if (fid == kPorReference && ftype == apache::thrift::protocol::T_STRING) {
      xfer += iprot->readString(m_por.reference);
      // A repeated field is added again, so the sum can exceed the text now held; trim() compares
      // it with its limit.
      m_textBytes += m_por.reference.size();
      m_por.__isset.reference = true;
    } else {
      xfer += iprot->skip(ftype);
    }
    xfer += iprot->readFieldEnd();
  }
  xfer += iprot->readStructEnd();
  return xfer;
}

uint32_t InvokeArguments::readServerInfo(TProtocol* iprot) {
  TInputRecursionTracker tracker(*iprot);
  uint32_t xfer = 0;
  std::string fname;
  TType ftype;
  int16_t fid;
  xfer += iprot->readStructBegin(fname);
  while (true) {
    xfer += iprot->readFieldBegin(fname, ftype, fid);
    if (ftype == apache::thrift::protocol::T_STOP) break;
    if (fid == kServerInfoEndpoint && ftype == apache::thrift::protocol::T_STRUCT) {
      xfer += readEndpoint(iprot);
      m_por.serverInfo.__isset.ep = true;
    } else if (fid == kServerInfoAttributes && ftype == apache::thrift::protocol::T_MAP) {
      xfer += readAttributes(iprot);
      m_por.serverInfo.__isset.attributes = true;
    } else {
      xfer += iprot->skip(ftype);
    }
    xfer += iprot->readFieldEnd();
  }
  xfer += iprot->readStructEnd();
  return xfer;
}

uint32_t InvokeArguments::readEndpoint(TProtocol* iprot) {
  TInputRecursionTracker tracker(*iprot);
  uint32_t xfer = 0;
  std::string fname;
  TType ftype;
  int16_t fid;
  Endpoint& ep = m_por.serverInfo.ep;
  xfer += iprot->readStructBegin(fname);
  while (true) {
    xfer += iprot->readFieldBegin(fname, ftype, fid);
    if (ftype == apache::thrift::protocol::T_STOP) break;
    if (fid == kEndpointAddr && ftype == apache::thrift::protocol::T_STRING) {
      xfer += iprot->readString(ep.addr);
      m_textBytes += ep.addr.size();
      ep.__isset.addr = true;
    } else if (fid == kEndpointPort && ftype == apache::thrift::protocol::T_I32) {
      xfer += iprot->readI32(ep.port);
      ep.__isset.port = true;
    } else {
      xfer += iprot->skip(ftype);
    }
    xfer += iprot->readFieldEnd();
  }
  xfer += iprot->readStructEnd();
  return xfer;
}

uint32_t InvokeArguments::readAttributes(TProtocol* iprot) {
  // A repeated attributes field replaces the earlier one, as the generated reader's
  // clear() does. The declared key and value types are not checked there either.
  m_wireCount = 0;
  m_attributesRead = true;
  auto& kept = m_por.serverInfo.attributes;
  m_matching = true;
  m_next = kept.begin();
  uint32_t xfer = 0;
  uint32_t size = 0;
  TType keyType;
  TType valueType;
  xfer += iprot->readMapBegin(keyType, valueType, size);
  // The count is the peer's claim: storage grows with what is actually read, never by it.
  for (uint32_t i = 0; i < size; ++i) {
    if (m_wireCount == m_wire.size()) m_wire.emplace_back();
    auto& attribute = m_wire[m_wireCount];
    xfer += iprot->readString(attribute.first);
    if (m_matching && (m_next == kept.end() || m_next->first != attribute.first)) stopMatching();
    std::string& value = m_matching ? m_next->second : attribute.second;
    xfer += iprot->readString(value);
    m_textBytes += attribute.first.size() + value.size();
    if (m_matching) ++m_next;
    ++m_wireCount;
  }
  xfer += iprot->readMapEnd();
  return xfer;
}

void InvokeArguments::stopMatching() {
  auto node = m_por.serverInfo.attributes.begin();
  for (size_t i = 0; i < m_wireCount; ++i, ++node) m_wire[i].second = node->second;
  m_matching = false;
}

void InvokeArguments::settleAttributes() {
  auto& attributes = m_por.serverInfo.attributes;
  // Matched keys are distinct and in order: the map already is the request's.
  if (m_matching && m_wireCount == attributes.size()) return;
  if (m_matching) stopMatching();
  attributes.clear();
  for (size_t i = 0; i < m_wireCount; ++i) attributes[m_wire[i].first] = m_wire[i].second;
}

void InvokeArguments::trim() {
  m_inVals.release();
  if (m_wire.size() <= kKeptAttributes && m_textBytes <= kKeptTextBytes) return;
  m_por = ZOA_POR();
  std::vector<std::pair<std::string, std::string>>().swap(m_wire);
  m_wireCount = 0;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
