/*
 * Lays out and parses the call and reply structs field by field, so that the blob alone can take a
 * path of its own while everything else goes through the ordinary protocol calls. Both directions
 * meet in writeBlob and readBlob, which pick the piecewise path for a BoundedBinaryProtocol and a
 * plain string for any other protocol. On the client, send wraps writeArgs in a message and
 * flushes it, then receive checks the message head and leaves the body to readResult and
 * readOutArg. On the server, writeResult makes only the result struct, between a message head and
 * end that the caller writes.
 */
#include "Protocol/InvokeMessages.h"

#include <cstring>
#include <string>

#include <thrift/TApplicationException.h>

#include "Protocol/BoundedBinaryProtocol.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TInputRecursionTracker;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TOutputRecursionTracker;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;

namespace {

constexpr const char kInvoke[] = "invoke";

// Field ids of the wire contract (BridgeServer.thrift).
constexpr int16_t kArgsPor = 1;
constexpr int16_t kArgsMethodIndex = 2;
constexpr int16_t kArgsInVals = 3;
// Ids count per struct, so the 1 of te and the 1 of error do not clash. Thrift gives a return
// value the id 0 and declared exceptions the ids from 1.
constexpr int16_t kResultSuccess = 0;
constexpr int16_t kResultTe = 1;
constexpr int16_t kOutArgError = 1;
constexpr int16_t kOutArgOutVals = 2;

uint32_t writeBlob(TProtocol* out, const BlobPieces& blob) {
  // The test is for the exact class, so a protocol derived from BoundedBinaryProtocol takes the
  // string path below as well.
  if (auto* bounded = BoundedBinaryProtocol::of(out)) return bounded->writeBinaryPieces(blob);
  // Another protocol (a test's) writes a string its own way.
  std::string bytes;
  bytes.reserve(blob.size);
  for (size_t i = 0; i < blob.count; ++i) {
    bytes.append(reinterpret_cast<const char*>(blob.pieces[i].data), blob.pieces[i].size);
  }
  return out->writeBinary(bytes);
}

uint32_t readBlob(TProtocol* in, ByteSink& sink) {
  if (auto* bounded = BoundedBinaryProtocol::of(in)) return bounded->readBinaryInto(sink);
  std::string bytes;
  const uint32_t xfer = in->readBinary(bytes);
  // Nothing has arrived in the sink yet, so no bytes are kept and the full size is asked for at
  // once. The size is set only after the copy.
  uint8_t* at = sink.room(static_cast<uint32_t>(bytes.size()), 0, static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  sink.setSize(static_cast<uint32_t>(bytes.size()));
  return xfer;
}

// OutArg::read, with outVals into the sink.
uint32_t readOutArg(TProtocol* in, ByteSink& outVals, int32_t& error) {
  // Counts one level of nesting against the protocol's recursion limit until the function is left,
  // also by an exception.
  TInputRecursionTracker tracker(*in);
  uint32_t xfer = 0;
  std::string fname;
  TType ftype;
  int16_t fid;
  xfer += in->readStructBegin(fname);
  while (true) {
    xfer += in->readFieldBegin(fname, ftype, fid);
    if (ftype == apache::thrift::protocol::T_STOP) break;
    // Id and type must both match. Field 1 sent as a string, for example, falls through to the
    // skip, which consumes its value so that the next field head is read from the right place.
    if (fid == kOutArgError && ftype == apache::thrift::protocol::T_I32) {
      xfer += in->readI32(error);
    } else if (fid == kOutArgOutVals && ftype == apache::thrift::protocol::T_STRING) {
      xfer += readBlob(in, outVals);
    } else {
      xfer += in->skip(ftype);
    }
    xfer += in->readFieldEnd();
  }
  xfer += in->readStructEnd();
  return xfer;
}

}  // namespace

uint32_t InvokeMessages::writeArgs(TProtocol* out, const ZOA_POR& por, int32_t methodIndex,
                                   const BlobPieces& inVals) {
  uint32_t xfer = 0;
  TOutputRecursionTracker tracker(*out);
  xfer += out->writeStructBegin("BridgeServer_invoke_pargs");
  xfer += out->writeFieldBegin("zoa_por", apache::thrift::protocol::T_STRUCT, kArgsPor);
  xfer += por.write(out);
  xfer += out->writeFieldEnd();
  xfer += out->writeFieldBegin("methodIndex", apache::thrift::protocol::T_I32, kArgsMethodIndex);
  xfer += out->writeI32(methodIndex);
  xfer += out->writeFieldEnd();
  xfer += out->writeFieldBegin("inVals", apache::thrift::protocol::T_STRING, kArgsInVals);
  xfer += writeBlob(out, inVals);
  xfer += out->writeFieldEnd();
  xfer += out->writeFieldStop();
  xfer += out->writeStructEnd();
  return xfer;
}

// The argument struct must be complete before the message ends, and the flush comes last because a
// buffered transport may hold the bytes until then. The sequence id is 0 for every call.
void InvokeMessages::send(TProtocol* out, const ZOA_POR& por, int32_t methodIndex, const BlobPieces& inVals) {
  out->writeMessageBegin(kInvoke, apache::thrift::protocol::T_CALL, 0);
  writeArgs(out, por, methodIndex, inVals);
  out->writeMessageEnd();
  out->getTransport()->writeEnd();
  out->getTransport()->flush();
}

uint32_t InvokeMessages::readResult(TProtocol* in, ByteSink& outVals, Result& result) {
  TInputRecursionTracker tracker(*in);
  uint32_t xfer = 0;
  std::string fname;
  TType ftype;
  int16_t fid;
  xfer += in->readStructBegin(fname);
  while (true) {
    xfer += in->readFieldBegin(fname, ftype, fid);
    if (ftype == apache::thrift::protocol::T_STOP) break;
    if (fid == kResultSuccess && ftype == apache::thrift::protocol::T_STRUCT) {
      // An OutArg without an error field leaves result.error as it was, which is 0 for a fresh
      // Result. The success flag is set only once the whole struct has been read, so a read that
      // throws does not leave it set by this field.
      xfer += readOutArg(in, outVals, result.error);
      result.success = true;
    } else if (fid == kResultTe && ftype == apache::thrift::protocol::T_STRUCT) {
      xfer += result.thrown.read(in);
      result.te = true;
    } else {
      xfer += in->skip(ftype);
    }
    xfer += in->readFieldEnd();
  }
  xfer += in->readStructEnd();
  return xfer;
}

int32_t InvokeMessages::receive(TProtocol* in, ByteSink& outVals) {
  // Empties the sink first, so that a reply carrying an exception or no outputs does not leave the
  // bytes of an earlier call in it.
  outVals.setSize(0);
  int32_t seqid = 0;
  std::string fname;
  TMessageType type;
  in->readMessageBegin(fname, type, seqid);
  if (type == apache::thrift::protocol::T_EXCEPTION) {
    TApplicationException x;
    x.read(in);
    // The exception's body is read and the message ended before the throw, so the input stands at
    // the end of this message when the caller gets the exception.
    in->readMessageEnd();
    in->getTransport()->readEnd();
    throw x;
  }
  // As the generated client: a message of another kind or name is skipped, and the
  // result is read from what follows; the sequence id is not compared.
  if (type != apache::thrift::protocol::T_REPLY) {
    in->skip(apache::thrift::protocol::T_STRUCT);
    in->readMessageEnd();
    in->getTransport()->readEnd();
  }
  if (fname.compare(kInvoke) != 0) {
    in->skip(apache::thrift::protocol::T_STRUCT);
    in->readMessageEnd();
    in->getTransport()->readEnd();
  }
  Result result;
  readResult(in, outVals, result);
  in->readMessageEnd();
  in->getTransport()->readEnd();
  // Success is tested first: a result with both fields set returns its error flag and drops the
  // exception. A struct with neither, such as one holding just the stop byte, ends in
  // MISSING_RESULT.
  if (result.success) return result.error;
  if (result.te) throw result.thrown;
  throw TApplicationException(TApplicationException::MISSING_RESULT, "invoke failed: unknown result");
}

// Field order and ids must stay those readResult and readOutArg expect: OutArg sits in field 0,
// with error as its field 1 and outVals as its field 2. The value returned is the sum of what the
// protocol calls report.
uint32_t InvokeMessages::writeResult(TProtocol* out, int32_t error, const BlobPieces& outVals) {
  uint32_t xfer = 0;
  xfer += out->writeStructBegin("BridgeServer_invoke_result");
  xfer += out->writeFieldBegin("success", apache::thrift::protocol::T_STRUCT, kResultSuccess);
  {
    // The inner block limits the nesting level to the OutArg; it is given back before the outer
    // struct is closed.
    TOutputRecursionTracker tracker(*out);
    xfer += out->writeStructBegin("OutArg");
    xfer += out->writeFieldBegin("error", apache::thrift::protocol::T_I32, kOutArgError);
    xfer += out->writeI32(error);
    xfer += out->writeFieldEnd();
    xfer += out->writeFieldBegin("outVals", apache::thrift::protocol::T_STRING, kOutArgOutVals);
    xfer += writeBlob(out, outVals);
    xfer += out->writeFieldEnd();
    xfer += out->writeFieldStop();
    xfer += out->writeStructEnd();
  }
  xfer += out->writeFieldEnd();
  xfer += out->writeFieldStop();
  xfer += out->writeStructEnd();
  return xfer;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
