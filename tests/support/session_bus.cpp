/*
 * Runs a private dbus-daemon for the test program and, on request, gnome-keyring-daemon as the
 * secret service on that bus. Start writes a bus configuration into the bus's temporary folder,
 * spawns the daemon with its stdout piped, and takes the first line it prints as the bus address.
 * StartSecretService spawns the keyring with an environment that points only at that folder and
 * the address, then polls SecretServiceAnswers until the secrets name has an owner. The destructor
 * stops the keyring before the bus. SessionBusForProcess keeps one bus for the whole program and
 * exports its address.
 */
#include "tests/support/session_bus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/ports.h"

// The parent's environment, handed to posix_spawnp when spawn gets no env of its own.
extern char** environ;

namespace orvane::testsupport {

namespace {

using Clock = std::chrono::steady_clock;
// Wide: a loaded machine starts a daemon slowly, and waiting longer costs nothing when it's up.
constexpr auto kStartLimit = std::chrono::seconds(30);

// What spawn hands back; the caller owns out and must close it.
struct Spawned {
  pid_t pid = -1;
  int out = -1;  // the read end of the child's stdout, when asked for
};

// Runs argv with stdin from inFd (or /dev/null), stdout into a pipe when pipeOut (else to log),
// stderr to log, and the environment env (or this process's).
base::Result<Spawned> spawn(std::vector<std::string> args, const std::vector<std::string>* env,
                            int inFd, bool pipeOut, const std::string& log) {
  // O_CLOEXEC keeps both ends out of other children; dup2 onto fd 1 clears the flag on the copy,
  // so the child still gets its stdout.
  int pipeFds[2] = {-1, -1};
  if (pipeOut && ::pipe2(pipeFds, O_CLOEXEC) != 0)
    return base::Error(fmt::format("pipe: {}", std::strerror(errno)));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (inFd >= 0) posix_spawn_file_actions_adddup2(&fa, inFd, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in order: fd 2 is opened on the log before the else branch copies it onto fd
  // 1, so stdout follows stderr into the log.
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (pipeOut) posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
  else posix_spawn_file_actions_adddup2(&fa, 2, 1);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // argv and envp point into these strings, which must stay alive until posix_spawnp returns.
  std::vector<std::string> envCopy = env ? *env : std::vector<std::string>{};
  for (auto& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number rather than setting errno, hence strerror(rc) below.
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its write end in every case, so the read end reaches EOF once the child exits
  // instead of waiting until the deadline.
  if (pipeOut) ::close(pipeFds[1]);
  if (rc != 0) {
    if (pipeOut) ::close(pipeFds[0]);
    return base::Error(fmt::format("can't run {} (is it installed?): {}", args[0], std::strerror(rc)));
  }
  return Spawned{pid, pipeOut ? pipeFds[0] : -1};
}

// Gives the whole file, or an empty string when it can't be opened; used to put a daemon's log
// into error messages.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One line from fd, waiting until the deadline.
base::Result<std::string> readLine(int fd, Clock::time_point deadline) {
  std::string line;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Polls for at least 1 ms, so a deadline under a millisecond away doesn't spin on poll(0); a
    // timeout or interruption just re-checks the deadline.
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (::poll(&p, 1, std::max(ms, 1)) <= 0) continue;
    char c = 0;
    // One byte at a time, so nothing past the newline is taken from the pipe; EOF or a read error
    // ends the wait.
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  // Also reached on EOF before a newline, in which case the partial line is dropped.
  return base::Error("no address before the child ended or the time ran out");
}

}  // namespace

// The listen address unix:dir= puts the bus socket in the TempDir the constructor makes.
base::Result<std::unique_ptr<SessionBus>> SessionBus::Start() {
  std::unique_ptr<SessionBus> b(new SessionBus());
  // No <servicedir>: nothing starts on demand, so a missing secret service stays missing.
  const std::string conf = b->dir_.File("bus.conf");
  std::ofstream(conf) << fmt::format(
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:dir={}</listen><auth>EXTERNAL</auth>\n"
      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
      b->dir_.Path());
  const std::string log = b->dir_.File("bus.log");
  // --nofork keeps the spawned pid the daemon's own, so StopChild ends the right process;
  // --print-address=1 writes to the pipe.
  ORVANE_TRY(auto child, spawn({"dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile",
                                "--print-address=1"},
                               nullptr, -1, true, log));
  // bus_ is set before the address is read, so an early return destroys b and its destructor stops
  // the daemon.
  b->bus_ = child.pid;
  auto address = readLine(child.out, Clock::now() + kStartLimit);
  ::close(child.out);
  // An empty first line counts as failure too.
  if (!address || address->empty())
    return base::Error("dbus-daemon gave no address: " + readAll(log));
  b->address_ = *address;
  return b;
}

// The keyring is stopped first, while the bus it uses is still there.
SessionBus::~SessionBus() {
  StopSecretService();
  if (bus_ > 0) {
    // The process's session connection ends the program when its bus closes, unless told not to.
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      if (g_dbus_connection_get_unique_name(c) != nullptr) g_dbus_connection_set_exit_on_close(c, FALSE);
      g_object_unref(c);
    }
  }
  StopChild(bus_);
}

// A connection of its own to address_, rather than the shared one, so the answer comes from this
// bus whatever DBUS_SESSION_BUS_ADDRESS says.
base::Result<bool> SessionBus::SecretServiceAnswers() const {
  GError* err = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (c == nullptr) {
    std::string msg = err ? err->message : "unknown";
    if (err) g_error_free(err);
    return base::Error("the private bus: " + msg);
  }
  g_dbus_connection_set_exit_on_close(c, FALSE);
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", "org.freedesktop.secrets"),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000,
                                            nullptr, &err);
  // Closed and released before the result is looked at, so both paths free the connection; err is
  // still freed below.
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  if (r == nullptr) {
    std::string msg = err ? err->message : "unknown";
    if (err) g_error_free(err);
    return base::Error("the private bus: " + msg);
  }
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  // A failed connection or call comes back as an error, not false, and StartSecretService stops
  // waiting on it.
  return has == TRUE;
}

base::Status SessionBus::StartSecretService() {
  // A second call while the keyring runs does nothing.
  if (keyring_ > 0) return {};
  const std::string root = dir_.Path();
  for (const char* sub : {"home", "data", "cfg", "run"}) std::filesystem::create_directories(root + "/" + sub);
  // The XDG base directory specification requires the runtime folder to be accessible only by its
  // owner.
  std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
  // Only what the keyring needs: its folders in ours, and this bus.
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "HOME=" + root + "/home",
      "XDG_DATA_HOME=" + root + "/data",
      "XDG_CONFIG_HOME=" + root + "/cfg",
      "XDG_RUNTIME_DIR=" + root + "/run",
      "DBUS_SESSION_BUS_ADDRESS=" + address_,
  };
  // --unlock reads the login keyring's password from stdin; a new keyring is made with it.
  int in[2];
  // This pipe's read end becomes the keyring's stdin.
  if (::pipe2(in, O_CLOEXEC) != 0) return base::Error(fmt::format("pipe: {}", std::strerror(errno)));
  const std::string log = dir_.File("keyring.log");
  auto child = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                     &env, in[0], false, log);
  ::close(in[0]);
  // The password is a few bytes, well under a pipe's buffer, so the write doesn't block before the
  // child reads; closing in[1] afterwards gives it EOF.
  if (child) {
    const std::string password = "orvane-test-keyring";
    (void)!::write(in[1], password.data(), password.size());
  }
  ::close(in[1]);
  if (!child) return base::Error("secret service: " + child.error().Message());
  keyring_ = child->pid;
  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    // WNOHANG returns the pid once the child has exited, which reaps it; keyring_ goes back to -1
    // so nothing signals a reaped pid.
    if (::waitpid(keyring_, nullptr, WNOHANG) == keyring_) {
      keyring_ = -1;
      return base::Error("gnome-keyring-daemon ended: " + readAll(log));
    }
    auto up = SecretServiceAnswers();
    // A bus failure ends the wait at once; the keyring keeps running until StopSecretService or
    // the destructor.
    if (!up) return up.error();
    if (*up) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On timeout the keyring is stopped, so a later call starts afresh.
  StopSecretService();
  return base::Error("the secret service didn't come up within 30 seconds: " + readAll(log));
}

void SessionBus::StopSecretService() { StopChild(keyring_); }

base::Result<SessionBus*> SessionBusForProcess() {
  // Initialised once, thread-safely; a failed start is kept as well, so later calls return the
  // same error without retrying. The address is exported before any caller can connect.
  static base::Result<std::unique_ptr<SessionBus>> started = [] {
    auto b = SessionBus::Start();
    if (b) ::setenv("DBUS_SESSION_BUS_ADDRESS", (*b)->Address().c_str(), 1);
    return b;
  }();
  if (!started) return started.error();
  return started->get();
}

}  // namespace orvane::testsupport
