#pragma once
// Diagnostics shared by every part of the bridge: trace classes switched on by
// DEBUG_THRIFTBRIDGE, the line sink (host logger or standard output), hex dumps of
// value blobs (to the same sink), the Thrift library's output hook, and small process helpers.
// Thread-safe: the flag word is computed once and published atomically; the logger
// reference is guarded by its own recursive mutex.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// Trace class bits (the keywords of DEBUG_THRIFTBRIDGE).
enum TraceClass : uint32_t {
  kTraceRb = 0x1,
  kTraceRp = 0x2,
  kTraceRn = 0x4,
  kTraceSp = 0x8,
  kTraceSn = 0x10,
  kTraceTc = 0x20,
  kTraceGs = 0x40,
  kTraceUs = 0x80,
  kTraceMs = 0x100,
  kTraceGc = 0x200,
  kTraceUc = 0x400,
  kTraceMc = 0x800,
  kTracePp = 0x1000,
  kTracePc = 0x2000,
  kTraceSi = 0x4000,
  kTraceSm = 0x8000,
  kTraceHd = 0x10000,
  kTraceUt = 0x20000,
  kTraceEs = 0x40000,
  kTracePi = 0x80000,
  kTraceFn = 0x100000,
  kTraceQt = 0x80040000,
};

// The flag word parsed from a DEBUG_THRIFTBRIDGE value (exposed for tests).
uint32_t parseTraceFlags(const char* value);
namespace TraceWord {
// Bit 32 marks the word as computed, so that one atomic load answers both "computed?"
// and "which bits?" and a reader never sees a half-published word.
constexpr uint64_t kComputedBit = uint64_t(1) << 32;
extern std::atomic<uint64_t> g_flagWord;
// Parses DEBUG_THRIFTBRIDGE and publishes the word (the first use).
uint32_t compute();
}  // namespace TraceWord

// The cached flag word of this process (computed on first use). Inline: every trace line
// asks it, switched on or not, many times a call.
inline uint32_t traceFlags() {
  const uint64_t word = TraceWord::g_flagWord.load(std::memory_order_acquire);
  if (word & TraceWord::kComputedBit) return static_cast<uint32_t>(word);
  return TraceWord::compute();
}
inline bool traceOn(uint32_t cls) { return (traceFlags() & cls) != 0; }
// Bit 31, set by "qt" and "QA".
inline bool traceFullDumps() { return static_cast<int32_t>(traceFlags()) < 0; }

// "pid[<pid>] " + text, to the host logger (level 0) or standard output.
void traceLine(const std::string& text);
// The same for wide text (converted to UTF-8 for the sink).
void traceLineW(const std::wstring& text);
// A message of several lines without the "pid[" prefix (the registry's and pool's dumps).
void traceRaw(const std::string& text);
// Control characters (but the tab) written as \xNN, as traceLine writes them: for
// messages that go through traceRaw with texts that peers sent.
std::string escapeControls(const std::string& text);

// Texts a peer sent (reference keys, type-code XML, names) are repeated in trace lines
// and error texts only up to this many bytes, so that one request cannot make the log
// and the error text as large as itself; the registry hands out keys of 16 characters.
constexpr size_t kPeerTextBound = 256;
// The text itself when it has at most kPeerTextBound bytes; otherwise its first
// kPeerTextBound bytes followed by "... (" <length> " bytes)".
std::string boundedPeerText(const std::string& text);
// The same for `length` bytes at `text`; reads no byte past the bound.
std::string boundedPeerText(const char* text, size_t length);
// Prints a value blob in the bridge's fixed dump format, through writeDirect.
void hexDump(const char* title, const void* bytes, int32_t length);
// The two outputs that are not trace lines (the hex dumps, and the line of a secure
// server whose TLS set-up failed): to the host's logger when the host has one, so that a
// host program's standard output carries only what the program prints itself; otherwise
// to standard output, flushed. `text` is written as it stands, its last line end left to
// the logger. `level` is the logger's: 0 for the dumps, trace output as the trace lines
// are; 3 (an error) for the failure line, which carries no "pid[" prefix.
void writeDirect(const std::string& text, int32_t level);
// The Thrift library's global output function: "Thrift: " + message, logger level 2.
// Repeats of one kind of message (ThrottledLineKinds) are written at most once a second,
// with " (N similar lines left out)" for those held back since the last one.
void thriftOutput(const char* message);
// Makes thriftOutput the Thrift library's output function. The first call installs it;
// later ones do nothing: servers and client connections are set up on many threads at
// once, and Thrift reads the hook, a plain pointer, without a lock.
void routeThriftOutput();

int64_t processId();
// Dotted IPv4 text of the first address this host's name resolves to; empty on failure.
std::string hostIpAddress();
// Monotonic microseconds.
int64_t microTime();
// Leading "0x" skipped, then hexadecimal digits up to the first other character.
int32_t hexToInt(const std::string& text);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA

// Writes one trace line when the class is on; the text is only formatted then.
//   ZOA_TRACE(kTraceGs, "T_Server::stop: " << m_name << ", server stopped");
#define ZOA_TRACE(cls, expr)                                                     \
  do {                                                                           \
    if (::ZOA::Framework::Remoting::ThriftRpc::traceOn(cls)) {                   \
      std::ostringstream zoaTraceStream_;                                        \
      zoaTraceStream_ << expr;                                                   \
      ::ZOA::Framework::Remoting::ThriftRpc::traceLine(zoaTraceStream_.str());   \
    }                                                                            \
  } while (0)

// Writes one line whatever the classes are (failure reports).
#define ZOA_TRACE_ALWAYS(expr)                                                   \
  do {                                                                           \
    std::ostringstream zoaTraceStream_;                                          \
    zoaTraceStream_ << expr;                                                     \
    ::ZOA::Framework::Remoting::ThriftRpc::traceLine(zoaTraceStream_.str());     \
  } while (0)
