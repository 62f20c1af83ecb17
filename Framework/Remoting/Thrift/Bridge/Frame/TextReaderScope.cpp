/*
 * Links the open scopes of a thread through m_previous and keeps the innermost reader beside them,
 * so current() is a single read.
 */
#include "Frame/TextReaderScope.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

thread_local const TextReaderScope* t_innermost = nullptr;
thread_local const PeerIdentity* t_reader = nullptr;

}  // namespace

TextReaderScope::TextReaderScope(const PeerIdentity* reader) : m_reader(reader), m_previous(t_innermost) {
  t_innermost = this;
  t_reader = reader;
}

// Scopes must close in reverse order of opening, because this restores the enclosing scope without
// checking which one is innermost.
TextReaderScope::~TextReaderScope() {
  t_innermost = m_previous;
  t_reader = m_previous != nullptr ? m_previous->m_reader : nullptr;
}

const PeerIdentity* TextReaderScope::current() { return t_reader; }

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
