#pragma once
// What a received reference text names: the owner's process id, the object's address
// in the owner and the owner's POR text, read the way the proxy factory reads it. Shared
// with the host program's commands, so that every reader reads a text the same way and
// refuses the same texts.
// Pure functions of their arguments; thread-safe.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct ReferenceText {
  // The literal between the object address and the POR text.
  static constexpr const char* kSeparator = "__Thrift__";
  // The longest reference text read from outside, about a hundred times a real one (the
  // registry writes about 150 bytes): a longer text is refused before it is copied or
  // read, so that one text cannot make a proxy, its reference and every line that quotes
  // it as large as itself.
  static constexpr size_t kMaxLength = 16384;
  // The most attributes its POR text may carry (Server/PorText).
  static constexpr size_t kMaxAttributes = 64;

  enum class Fault {
    kNone,
    kMalformed,          // not "<pid> <address>__Thrift__<addr>:<port>-<key>/..."
    kTooLong,            // more than kMaxLength bytes; `measure` is the length
    kTooManyAttributes,  // more than kMaxAttributes attributes; `measure` is their count
  };

  bool ok = false;  // fault == kNone
  Fault fault = Fault::kMalformed;
  size_t measure = 0;
  int64_t pid = 0;
  uint64_t address = 0;
  std::string porText;

  // Words as a stream reads them: the process id (signed decimal), the object address
  // (unsigned decimal) and the rest of the next word, of which the POR text is what
  // follows the first separator. A POR text without an endpoint ("<addr>:<port>-")
  // could reach no server and is refused as well, and so are the texts over the bounds
  // above. The text comes from a peer: any text is read without raising.
  static ReferenceText parse(const std::string& text);
  // The same for `length` bytes at `text` (null for none). A length over kMaxLength is
  // refused by itself: no byte is read or copied.
  static ReferenceText parse(const char* text, size_t length);

  // Why the text was refused, for the refusal lines: 'the reference text is not of the
  // form "..."', "the reference text has <n> bytes, more than the 16384 a reference text
  // may have", "the reference text's POR has <n> attributes, more than the 64 a POR may
  // have"; empty for a text that was read.
  std::string faultText() const;

  // The first line of a stream (without its end), for the commands that read a text from
  // a file: at most kMaxLength + 1 bytes are taken, enough for parse to refuse a longer
  // line by its length, so that a large file costs no more than that.
  static std::string firstLine(std::istream& in);
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
