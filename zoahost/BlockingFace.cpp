/*
 * Wraps an object in a record whose function pointers lead to static functions, each of which
 * finds its face again from the record's address. Reference counting and interface requests pass
 * straight to the inner object; only invoke looks at what is asked, comparing the called method's
 * name with the one to block.
 */
#include "BlockingFace.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace zoahost {

namespace {

class BlockingFace {
 public:
  BlockingFace(ZOA::Component::LocalObjectRef inner, ZOA::TypeCodeRef type, std::string method)
      : m_inner(std::move(inner)), m_type(std::move(type)), m_method(std::move(method)) {
    m_binary.addReference = &BlockingFace::addReference;
    m_binary.releaseReference = &BlockingFace::releaseReference;
    m_binary.getInterface = &BlockingFace::getInterface;
    m_binary.invoke = &BlockingFace::invoke;
    m_binary.bridgeKind = 0;
  }
  // object() gives out the address of m_binary, so a face has to stay where it was built; deleting
  // the copies rules out implicit moves too.
  BlockingFace(const BlockingFace&) = delete;
  BlockingFace& operator=(const BlockingFace&) = delete;

  ZOABinaryObject* object() { return &m_binary; }

 private:
  // m_binary is the first member: the record's address is the face's.
  static BlockingFace* self(ZOABinaryObject* object) { return reinterpret_cast<BlockingFace*>(object); }
  // The inner object does the counting, so no release through the record destroys the face.
  static void addReference(ZOABinaryObject* object) {
    ZOABinaryObject* inner = self(object)->m_inner.get();
    inner->addReference(inner);
  }
  static void releaseReference(ZOABinaryObject* object) {
    ZOABinaryObject* inner = self(object)->m_inner.get();
    inner->releaseReference(inner);
  }
  // The answer is the inner object's own, so calls made through *out do not pass this face's
  // invoke.
  static int32_t getInterface(ZOABinaryObject* object, const ZOAString* name, ZOABinaryObject** out) {
    ZOABinaryObject* inner = self(object)->m_inner.get();
    return inner->getInterface(inner, name, out);
  }
  static void invoke(ZOABinaryObject* object, int32_t method, void** args, void* returnSpace,
                     ZOAExceptionRecord* exception) {
    BlockingFace* face = self(object);
    // The range test comes before the name lookup. With methods a and b and m_method "b", index 1
    // blocks, while 0, 2 and -1 go on to the inner object.
    if (method >= 0 && static_cast<uint32_t>(method) < face->m_type->getMethodCount() &&
        face->m_type->getMethodName(static_cast<uint32_t>(method)) == face->m_method) {
      std::fprintf(stderr, "blocked in %s\n", face->m_method.c_str());
      std::fflush(stderr);
      // pause() returns once a signal handler has run, hence the loop.
      for (;;) ::pause();  // the stop signals are blocked on every thread but sigwait's
    }
    face->m_inner.invoke(method, args, returnSpace, exception);
  }

  ZOABinaryObject m_binary{};
  ZOA::Component::LocalObjectRef m_inner;
  ZOA::TypeCodeRef m_type;
  std::string m_method;
};

// The faces of this run, kept until the process ends (a blocked call never leaves its
// face).
std::vector<std::unique_ptr<BlockingFace>>& faces() {
  // Held by pointer: when the vector grows, the faces themselves do not move and their records'
  // addresses stay valid.
  static std::vector<std::unique_ptr<BlockingFace>> all;
  return all;
}

}  // namespace

ZOA::Component::LocalObjectRef blockingFace(ZOA::Component::LocalObjectRef inner, ZOA::TypeCodeRef type,
                                            std::string method) {
  faces().push_back(std::make_unique<BlockingFace>(std::move(inner), std::move(type), std::move(method)));
  return ZOA::Component::LocalObjectRef::retain(faces().back()->object());
}

}  // namespace zoahost
