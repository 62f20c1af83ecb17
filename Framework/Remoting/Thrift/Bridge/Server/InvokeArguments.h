#pragma once
// The arguments of one `invoke` request, read from the protocol as the generated
// reader reads them (the same fields, the same skipping of unknown or mistyped ones,
// the same nesting limit, the last of repeated attributes winning), but into storage
// kept from one request to the next: the generated reader builds a fresh ZOA_POR with
// its map of attributes for every call and destroys it afterwards, which costs more
// than a small call itself. A client sends the same attribute keys in key order on
// every call: while the keys read match the kept map's, in order, each value is read
// straight into its node (no node, buffer or copy per call); anything else rebuilds the
// map from the attributes as listed. Storage grown by an unusual request is given back after it (see
// trim), so what a connection keeps is bounded whatever a peer sends. The value blob is
// read into a BlobStorage, as the bridge's protocol reads it (the message budget, growth
// only as the bytes arrive), without zero-filling it first; a large one lies in one of
// the process's spare buffers until the request is answered.
// Not thread-safe: one per connection thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <thrift/protocol/TProtocol.h>

#include "BridgeServer_types.h"
#include "Marshal/BlobStorage.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class InvokeArguments {
 public:
  // Attributes and characters of a request's POR that are kept for the next request.
  static constexpr size_t kKeptAttributes = 16;
  static constexpr size_t kKeptTextBytes = 1024;

  InvokeArguments() = default;
  InvokeArguments(const InvokeArguments&) = delete;
  InvokeArguments& operator=(const InvokeArguments&) = delete;

  // Reads the argument struct of one request (not the message header or end). The
  // previous request's values are gone.
  uint32_t read(apache::thrift::protocol::TProtocol* iprot);
  // Gives back storage beyond the kept bounds; called once a request is answered.
  void trim();

  const ZOA_POR& zoaPor() const { return m_por; }
  int32_t methodIndex() const { return m_methodIndex; }
  // The request's value blob, until the next read or trim.
  std::string_view inVals() const { return m_inVals.view(); }
  // Attribute slots kept for the next request.
  size_t keptAttributeSlots() const { return m_wire.size(); }

 private:
  uint32_t readInVals(apache::thrift::protocol::TProtocol* iprot);
  uint32_t readPor(apache::thrift::protocol::TProtocol* iprot);
  uint32_t readServerInfo(apache::thrift::protocol::TProtocol* iprot);
  uint32_t readEndpoint(apache::thrift::protocol::TProtocol* iprot);
  uint32_t readAttributes(apache::thrift::protocol::TProtocol* iprot);
  // Leaves the POR's map as the request's attributes make it: nothing left to do when
  // every key matched the kept map's, else the map is rebuilt from m_wire.
  void settleAttributes();
  // The request's keys stopped matching the kept map's: the values read into its nodes so
  // far move to m_wire, where the rest are read.
  void stopMatching();

  ZOA_POR m_por;
  int32_t m_methodIndex = 0;
  BlobStorage m_inVals;
  // The attributes as the request listed them; the first m_wireCount are this request's.
  std::vector<std::pair<std::string, std::string>> m_wire;
  size_t m_wireCount = 0;
  // While m_matching, the first m_wireCount keys equal the kept map's first ones and their
  // values are in its nodes (not in m_wire); m_next is the node the next key must match.
  bool m_matching = false;
  std::map<std::string, std::string>::iterator m_next;
  bool m_attributesRead = false;  // the request carried the attributes field
  size_t m_textBytes = 0;         // characters of the POR read for this request
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
