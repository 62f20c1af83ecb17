#pragma once
// What a soak worker reports and the driver adds up: its latencies as a histogram of
// eighth-octave buckets (so that the driver can merge the workers' and take p50/p99 of
// the whole run) and its failures counted by kind. Each travels as one line of text:
//   "latency B:COUNT B:COUNT ..."   bucket B holds latencies below 2^(B/8) microseconds
//   "failure COUNT KIND"            KIND: the call, the exception class and its text
//   "refused COUNT KIND"            the same for calls through a restarted peer's old reference
// Not thread-safe: each caller thread keeps its own and the worker merges them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace zoasoak {

class LatencyHistogram {
 public:
  static constexpr int kBuckets = 256;

  void add(double microseconds) {
    int bucket = microseconds < 1.0 ? 0 : static_cast<int>(std::log2(microseconds) * 8.0) + 1;
    if (bucket >= kBuckets) bucket = kBuckets - 1;
    ++m_counts[bucket];
    ++m_total;
  }
  void merge(const LatencyHistogram& other) {
    for (int i = 0; i < kBuckets; ++i) m_counts[i] += other.m_counts[i];
    m_total += other.m_total;
  }
  uint64_t total() const { return m_total; }

  // The upper bound, in microseconds, of the bucket that holds the fraction `q` of all.
  double quantile(double q) const {
    if (m_total == 0) return 0.0;
    const double wanted = q * static_cast<double>(m_total);
    uint64_t seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
      seen += m_counts[i];
      if (static_cast<double>(seen) >= wanted) return std::exp2(static_cast<double>(i) / 8.0);
    }
    return std::exp2(static_cast<double>(kBuckets - 1) / 8.0);
  }

  std::string line() const {
    std::string text = "latency";
    for (int i = 0; i < kBuckets; ++i) {
      if (m_counts[i] != 0) text += " " + std::to_string(i) + ":" + std::to_string(m_counts[i]);
    }
    return text;
  }
  // Adds the buckets of a line() ("latency ..."); false when it is not one.
  bool mergeLine(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    if (!(in >> word) || word != "latency") return false;
    while (in >> word) {
      const size_t colon = word.find(':');
      if (colon == std::string::npos) return false;
      const long bucket = std::strtol(word.substr(0, colon).c_str(), nullptr, 10);
      const unsigned long long count = std::strtoull(word.substr(colon + 1).c_str(), nullptr, 10);
      if (bucket < 0 || bucket >= kBuckets) return false;
      m_counts[bucket] += count;
      m_total += count;
    }
    return true;
  }

 private:
  uint64_t m_counts[kBuckets] = {};
  uint64_t m_total = 0;
};

// Failures by kind. The kinds are few (a refused connect, a connection lost mid-call,
// a reference the restarted peer refuses); past kMaxKinds the rest count as "(other)".
class FailureCounts {
 public:
  static constexpr size_t kMaxKinds = 64;

  void add(const std::string& kind, uint64_t count = 1) {
    if (m_counts.size() >= kMaxKinds && m_counts.find(kind) == m_counts.end()) {
      m_counts["(other)"] += count;
    } else {
      m_counts[kind] += count;
    }
    m_total += count;
  }
  void merge(const FailureCounts& other) {
    for (const auto& entry : other.m_counts) add(entry.first, entry.second);
  }
  uint64_t total() const { return m_total; }
  const std::map<std::string, uint64_t>& counts() const { return m_counts; }

  // Adds a "WORD COUNT KIND" line ("failure ..." by default); false when it is not one.
  bool mergeLine(const std::string& text, const std::string& word = "failure") {
    const std::string prefix = word + " ";
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t blank = text.find(' ', prefix.size());
    if (blank == std::string::npos) return false;
    add(text.substr(blank + 1), std::strtoull(text.substr(prefix.size(), blank - prefix.size()).c_str(), nullptr, 10));
    return true;
  }

 private:
  std::map<std::string, uint64_t> m_counts;
  uint64_t m_total = 0;
};

}  // namespace zoasoak
