#include "Client/NoSignalSocketBio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// The errors after which OpenSSL's socket BIO asks its caller to try again.
bool retryable(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
    case EALREADY:
    case ENOTCONN:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

int descriptorOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

int sendNoSignal(BIO* bio, const char* data, int length) {
  errno = 0;
  const ssize_t sent = ::send(descriptorOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  BIO_clear_retry_flags(bio);
  if (sent <= 0 && retryable(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int receive(BIO* bio, char* data, int length) {
  if (data == nullptr) return 0;
  errno = 0;
  const ssize_t got = ::recv(descriptorOf(bio), data, static_cast<size_t>(length), 0);
  BIO_clear_retry_flags(bio);
  if (got <= 0) {
    if (retryable(errno)) {
      BIO_set_retry_read(bio);
    } else if (got == 0) {
      // An orderly end of the stream: OpenSSL tells it from a truncated record by this flag.
      BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    }
  }
  return static_cast<int>(got);
}

int writeText(BIO* bio, const char* text) {
  return sendNoSignal(bio, text, static_cast<int>(std::strlen(text)));
}

long control(BIO* bio, int command, long number, void* pointer) {
  switch (command) {
    case BIO_C_SET_FD:
      BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(pointer))));
      BIO_set_shutdown(bio, static_cast<int>(number));
      BIO_set_init(bio, 1);
      return 1;
    case BIO_C_GET_FD:
      if (BIO_get_init(bio) == 0) return -1;
      if (pointer != nullptr) *static_cast<int*>(pointer) = descriptorOf(bio);
      return descriptorOf(bio);
    case BIO_CTRL_GET_CLOSE:
      return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
      BIO_set_shutdown(bio, static_cast<int>(number));
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    case BIO_CTRL_DUP:
    case BIO_CTRL_FLUSH:
      // Every send goes to the kernel at once: there is nothing to flush.
      return 1;
    default:
      return 0;
  }
}

int create(BIO* bio) {
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(-1)));
  BIO_set_init(bio, 0);
  return 1;
}

// The descriptor is the Thrift socket's, closed by it: nothing to do here.
int destroy(BIO* bio) { return bio != nullptr ? 1 : 0; }

BIO_METHOD* makeMethod() {
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                    "socket without SIGPIPE");
  if (method == nullptr) return nullptr;
  if (BIO_meth_set_write(method, sendNoSignal) != 1 || BIO_meth_set_read(method, receive) != 1 ||
      BIO_meth_set_puts(method, writeText) != 1 || BIO_meth_set_ctrl(method, control) != 1 ||
      BIO_meth_set_create(method, create) != 1 || BIO_meth_set_destroy(method, destroy) != 1) {
    BIO_meth_free(method);
    return nullptr;
  }
  return method;
}

// Made on first use and never freed: a connection thread that a stop left running
// (TbServerStopTimeoutMs) may still read or write its socket while the process's
// static objects are destroyed at exit, and its BIO must find its method then.
const BIO_METHOD* noSignalMethod() {
  static const BIO_METHOD* const method = makeMethod();
  return method;
}

}  // namespace

BioHandle newNoSignalSocketBio(int fd) {
  const BIO_METHOD* method = noSignalMethod();
  if (method == nullptr) return nullptr;
  BioHandle bio(BIO_new(method));
  if (bio) BIO_set_fd(bio.get(), fd, BIO_NOCLOSE);
  return bio;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
