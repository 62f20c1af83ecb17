#pragma once
// The TCP ports on which a process listens, read from the kernel's socket tables: the
// sockets of /proc/<pid>/net/tcp and tcp6 in the listening state whose inodes belong to
// the process's open file descriptors. The tables list the whole network namespace, so
// the inode match is what makes the answer this process's own. Header-only: shared by
// zoahost serve and the tests that load the bridge.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zoahost {

inline std::set<uint64_t> socketInodesOf(const std::string& procDir) {
  std::set<uint64_t> inodes;
  const std::string fdDir = procDir + "/fd";
  DIR* dir = ::opendir(fdDir.c_str());
  if (!dir) return inodes;
  while (dirent* entry = ::readdir(dir)) {
    char target[128];
    const std::string link = fdDir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long long inode = 0;
    if (std::sscanf(target, "socket:[%llu]", &inode) == 1) inodes.insert(inode);
  }
  ::closedir(dir);
  return inodes;
}

// Ascending, without duplicates (a dual-stack socket appears once).
inline std::vector<int> listeningTcpPorts(const std::string& procDir = "/proc/self") {
  const std::set<uint64_t> inodes = socketInodesOf(procDir);
  std::set<int> ports;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in(procDir + table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      uint64_t inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode)) {
        continue;
      }
      const std::string::size_type colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos || !inodes.count(inode)) continue;
      ports.insert(static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
  }
  return std::vector<int>(ports.begin(), ports.end());
}

}  // namespace zoahost
