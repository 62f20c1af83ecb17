#pragma once
// The `invoke` messages with the value blob where its owner keeps it: the client's call
// and the server's reply written from the memory the blob lies in (BlobPieces: the
// writer's storage and blocks of the values' own memory), and the reply read into
// memory the caller gives (a ByteSink), with the bytes on the wire of the generated
// client and processor and the same reading, skipping and failures as theirs. Every
// call of the bridge is an `invoke`; its blob is the one part of a message that can be
// large, and the generated code holds it in strings that are zero-filled as they grow
// and copied on the way.
// Stateless; the protocols are owned by the one thread that uses them.
#include <cstdint>
#include <string_view>

#include <thrift/protocol/TProtocol.h>

#include "BridgeServer_types.h"
#include "Protocol/BlobPieces.h"
#include "Protocol/ByteSink.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class InvokeMessages {
 public:
  // The client's side, as BridgeServerClient's send_invoke and recv_invoke: the CALL
  // message, ended and flushed; the REPLY read with its outputs in `outVals`, the error
  // flag returned. A reply of another kind, a TApplicationException, a ThrException or a
  // reply without a result fails as the generated client fails.
  static void send(apache::thrift::protocol::TProtocol* out, const ZOA_POR& por, int32_t methodIndex,
                   const BlobPieces& inVals);
  static int32_t receive(apache::thrift::protocol::TProtocol* in, ByteSink& outVals);

  // The server's side: the result struct of a REPLY that carries an OutArg (the bytes of
  // BridgeServer_invoke_result::write with `success` set); the message head and end are
  // the caller's.
  static uint32_t writeResult(apache::thrift::protocol::TProtocol* out, int32_t error, const BlobPieces& outVals);

  // The call's argument struct, for the tests that hold it to the generated code's bytes.
  static uint32_t writeArgs(apache::thrift::protocol::TProtocol* out, const ZOA_POR& por, int32_t methodIndex,
                            const BlobPieces& inVals);
  // Reads a presult struct as BridgeServer_invoke_presult::read: sets success (error,
  // outVals) or te, the last of repeated fields winning.
  struct Result {
    bool success = false;
    int32_t error = 0;
    bool te = false;
    ThrException thrown;
  };
  static uint32_t readResult(apache::thrift::protocol::TProtocol* in, ByteSink& outVals, Result& result);
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
