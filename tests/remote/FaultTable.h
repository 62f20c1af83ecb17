#pragma once
// The fault table of docs/reliability.md: each fault test, when ZOA_FAULT_TABLE names a
// file, appends its row there (one write of one line, so that test processes running in
// parallel do not mix their rows). tools/fault_table.sh runs the tests and orders the
// rows by their first field. Every run also finds its row in the document as it stands,
// so that the table and the tests cannot drift apart.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace zoatest {

struct FaultRow {
  std::string order;       // sorts the rows: the table lists them in this order
  std::string fault;       // what was done to the peer or the connection
  std::string callerSaw;   // the exception record and trace of the calls
  std::string recovery;    // what the next calls did
  std::string figures;     // the test process's figures once all was released
  std::string peer;        // the peer's own accounts, or what a killed peer held
};

// The row as the document's table shows it.
inline std::string faultTableLine(const FaultRow& row) {
  return "| " + row.fault + " | " + row.callerSaw + " | " + row.recovery + " | " + row.figures + " | " + row.peer +
         " |";
}

// Whether docs/reliability.md shows the row as a line of its own.
inline bool documentShowsRow(const FaultRow& row) {
  std::ifstream in(std::string(ZOA_SOURCE_DIR) + "/docs/reliability.md");
  for (std::string line; std::getline(in, line);) {
    if (line == faultTableLine(row)) return true;
  }
  return false;
}

inline void recordFaultRow(const FaultRow& row) {
  const char* path = std::getenv("ZOA_FAULT_TABLE");
  if (path == nullptr || *path == '\0') return;
  const std::string line = row.order + "\t" + faultTableLine(row) + "\n";
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace zoatest
