/*
 * Helpers for tests that run a server as a child process on loopback. FreePort asks the kernel for
 * an unused port, and Answers reports whether a TCP connect succeeds. ListensOn reads Linux's
 * /proc to check that a given process holds the listening socket. StopChild ends the child and
 * reaps it.
 */
#include "tests/support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace orvane::testsupport {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

}  // namespace

int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Returns 0 when the socket, bind or getsockname fails.
  if (s < 0) return 0;
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(s);
  return port;
}

bool Answers(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in addr = loopback(port);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

bool ListensOn(pid_t pid, int port) {
  std::set<std::string> inodes;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the header
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retrans, uid, timeout, inode;
    // Lines that don't split into these ten fields are skipped.
    if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >> inode)) continue;
    auto colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
    // The local address looks like "0100007F:1F90", with the port in hex after the colon; 1F90 is
    // 8080. Only the IPv4 table is read.
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
  }
  if (inodes.empty()) return false;
  std::error_code ec;
  // If the process's fd folder can't be read, ec is set and the loop doesn't run, so the result is
  // false.
  for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    std::error_code lec;
    std::string target = std::filesystem::read_symlink(fd.path(), lec).string();
    // A socket link reads "socket:[12345]". Its eight-character prefix plus ']' make nine
    // characters, so size 10 guarantees at least one digit, and the substring takes what lies
    // between the brackets.
    if (lec || target.rfind("socket:[", 0) != 0 || target.size() < 10) continue;
    if (inodes.contains(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Waits up to 250 × 20 ms = 5 seconds for the child to exit on SIGTERM, then kills it and blocks
  // until it is reaped.
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Setting -1 makes a second call return at once.
  pid = -1;
}

}  // namespace orvane::testsupport
