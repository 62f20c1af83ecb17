#pragma once
// The OpenSSL socket BIO of the bridge's TLS sockets: OpenSSL's own socket BIO writes with
// plain write(), so a peer that has gone away raises SIGPIPE, whose default action ends
// the host process. This one sends with send(MSG_NOSIGNAL) and receives with recv(), and
// reports would-block and interrupted calls for retry as OpenSSL's socket BIO does, so
// that a TLS socket needs no signal mask around its calls: the write fails with EPIPE,
// nothing is raised, and no thread's mask is touched.
// The BIO never closes the descriptor, which stays the Thrift socket's.
// Thread-safe: the BIO method is made once per process; each BIO belongs to one socket.
#include <openssl/bio.h>

#include <memory>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioHandle = std::unique_ptr<BIO, BioDeleter>;

// A BIO on `fd`, or null when OpenSSL could not make one (its reason in the error queue).
BioHandle newNoSignalSocketBio(int fd);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
