#include "Frame/Trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <thrift/TOutput.h>

#include "Frame/ThrottledLine.h"
#include "Frame/ThrottledLineKinds.h"
#include "Frame/TraceLogger.h"
#include "ZOA/BaseStringUtility.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

struct TraceKeyword {
  const char* keyword;
  uint32_t bits;
};

// "qt" and "QA" share a value that also contains the "es" bit, so either one switches that class
// on too. Its bit 31 makes the word negative as an int32_t, which is what traceFullDumps tests.
constexpr TraceKeyword kKeywords[] = {
    {"rb", kTraceRb}, {"rp", kTraceRp}, {"rn", kTraceRn}, {"sp", kTraceSp},
    {"sn", kTraceSn}, {"tc", kTraceTc}, {"gs", kTraceGs}, {"us", kTraceUs},
    {"ms", kTraceMs}, {"gc", kTraceGc}, {"uc", kTraceUc}, {"mc", kTraceMc},
    {"pp", kTracePp}, {"pc", kTracePc}, {"si", kTraceSi}, {"sm", kTraceSm},
    {"hd", kTraceHd}, {"ut", kTraceUt}, {"es", kTraceEs}, {"pi", kTracePi},
    {"fn", kTraceFn}, {"qt", kTraceQt}, {"QA", kTraceQt},
};

// Tokens are read into a buffer of this many characters; a longer token ends parsing.
constexpr size_t kMaxTokenLength = 15;


uint32_t keywordBits(const char* token, size_t length) {
  for (const TraceKeyword& entry : kKeywords) {
    // The token is not null-terminated, so its length is compared first; "r" and "rbx" both miss
    // "rb". Case matters as well.
    if (std::strlen(entry.keyword) == length && std::memcmp(entry.keyword, token, length) == 0) {
      return entry.bits;
    }
  }
  return 0;
}

void writeToStandardOutput(const std::string& text) {
  // Text and newline go out in one fwrite, so lines from several threads do not mix within the
  // stream.
  std::string line = text;
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void writeToSink(const std::string& text) {
  ZOAILoggerInterface* logger = TraceLogger::get();
  if (logger) {
    ZOAResult_20_0 result = logger->log(text, 0);
    ZOAResult_20_0::releaseDataReference(result);
  } else {
    writeToStandardOutput(text);
  }
}

// A fixed ASCII range keeps dumps the same under any process locale.
bool printableInCLocale(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

uint32_t parseTraceFlags(const char* value) {
  if (!value) return 0;
  uint32_t word = 0;
  const char* p = value;
  // "rb:tc" gives 0x1 | 0x20 = 0x21. Empty and unknown tokens add nothing, while a token over 15
  // characters stops the loop and keeps the bits gathered so far.
  for (;;) {
    const char* end = std::strchr(p, ':');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length > kMaxTokenLength) break;
    word |= keywordBits(p, length);
    if (!end) break;
    p = end + 1;
  }
  return word;
}

namespace TraceWord {
std::atomic<uint64_t> g_flagWord{0};

uint32_t compute() {
  // Racing first users compute the same value from the same environment.
  const uint32_t flags = parseTraceFlags(std::getenv("DEBUG_THRIFTBRIDGE"));
  g_flagWord.store(kComputedBit | flags, std::memory_order_release);
  return flags;
}
}  // namespace TraceWord

namespace {
// Trace lines carry texts that peers sent (reference keys, strings, type names). A
// line break or terminal control byte among them would let a peer forge log lines, so
// control characters are written as \xNN; a line stays one line.
bool needsEscaping(const std::string& text) {
  // Reading as unsigned char keeps UTF-8 bytes from 0x80 up from looking negative and being taken
  // for controls.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}
}  // namespace

std::string escapeControls(const std::string& text) {
  if (!needsEscaping(text)) return text;
  std::string out;
  out.reserve(text.size() + 16);
  for (unsigned char c : text) {
    // This test must match the one in needsEscaping, which decides whether the loop runs at all. A
    // line feed becomes the four characters \x0a.
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string boundedPeerText(const std::string& text) {
  if (text.size() <= kPeerTextBound) return text;
  return boundedPeerText(text.data(), text.size());
}

std::string boundedPeerText(const char* text, size_t length) {
  if (length <= kPeerTextBound) return std::string(text, length);
  return std::string(text, kPeerTextBound) + "... (" + std::to_string(length) + " bytes)";
}

void traceLine(const std::string& text) {
  const std::string prefix = "pid[" + std::to_string(processId()) + "] ";
  writeToSink(needsEscaping(text) ? prefix + escapeControls(text) : prefix + text);
}

void traceLineW(const std::wstring& text) {
  const StringUtility::BaseStringUtility& strings = StringUtility::baseStringUtilityInstance_20_0();
  traceLine(strings.stringFromUString(strings.ustringFromWString(text), true));
}

void traceRaw(const std::string& text) { writeToSink(text); }

void hexDump(const char* title, const void* bytes, int32_t length) {
  const char* name = title ? title : "";
  const size_t titleLength = std::strlen(name);
  char head[64];
  std::snprintf(head, sizeof head, " - len=%6d, pid=%6d)", length, static_cast<int>(processId()));

  std::string out = "\n=====(";
  out += name;
  out += head;
  if (titleLength < 38) out.append(38 - titleLength, '=');
  out += '\n';

  const unsigned char* data = static_cast<const unsigned char*>(bytes);
  const int32_t count = data ? length : 0;
  for (int32_t row = 0; row < count; row += 16) {
    const int32_t inRow = count - row < 16 ? count - row : 16;
    for (int32_t i = 0; i < inRow; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", data[row + i]);
      out += hex;
    }
    for (int32_t i = inRow; i < 16; ++i) out += "   ";
    out += "   |";
    for (int32_t i = 0; i < inRow; ++i) {
      const unsigned char c = data[row + i];
      out += printableInCLocale(c) ? static_cast<char>(c) : '.';
    }
    out += "|\n";
  }
  out.append(70, '=');
  out += "\n\n";
  writeDirect(out, 0);
}

void writeDirect(const std::string& text, int32_t level) {
  ZOAILoggerInterface* logger = TraceLogger::get();
  if (logger) {
    // The logger ends every text with a line end of its own.
    const bool lineEnd = !text.empty() && text.back() == '\n';
    ZOAResult_20_0 result = logger->log(lineEnd ? text.substr(0, text.size() - 1) : text, level);
    ZOAResult_20_0::releaseDataReference(result);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

void thriftOutput(const char* message) {
  // Peers can make the library repeat a message without end (a failed accept at the
  // descriptor limit, a handshake that fails): repeats of one kind are limited, and a
  // message that comes once appears whole.
  // Never destroyed: Thrift may write from threads that outlive static destruction.
  static ThrottledLineKinds* const repeats = new ThrottledLineKinds();
  const std::string body = message ? message : "";
  uint64_t skipped = 0;
  if (!repeats->admit(body, microTime(), &skipped)) return;
  std::string text = "Thrift: " + body + ThrottledLine::skippedSuffix(skipped);
  ZOAILoggerInterface* logger = TraceLogger::get();
  if (logger) {
    ZOAResult_20_0 result = logger->log(text, 2);
    ZOAResult_20_0::releaseDataReference(result);
  } else {
    writeToStandardOutput(text);
  }
}

void routeThriftOutput() {
  static const bool routed = (apache::thrift::GlobalOutput.setOutputFunction(thriftOutput), true);
  (void)routed;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
