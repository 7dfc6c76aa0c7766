// The GDB server speaking the remote serial protocol to a raw client, on a fake core: the
// handshake, registers, memory, breakpoints and watchpoints reaching the core, monitor commands,
// resumes and their stop replies, flash programming, bad input that leaves the server serving,
// and connections that are not gdb's. Last, gdb itself against the server.
#include "frontends/gdb/gdb_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using sim::Halt;
using sim::Resume;
using thermosim::GdbServer;

constexpr std::uint32_t kRam = 0x2000'0000u;
constexpr std::uint32_t kRamSize = 256;
constexpr std::uint32_t kFlash = 0x0800'0000u;
constexpr std::uint32_t kFlashSize = 0x2'0000u;  // sectors 0 to 4: 4 x 16 KiB, 64 KiB

// Registers, 256 bytes of RAM, the first 128 KiB of flash and the breakpoint units, behind a lock
// (the server runs in a thread of its own; the test looks at what reached the core).
class FakeCore : public sim::DebugAccess {
 public:
  FakeCore() {
    for (int n = 0; n < sim::debug_reg::kCount; ++n)
      regs_[n] = 0x1000'0000u * (n % 16) + static_cast<std::uint32_t>(n);
    for (std::uint32_t i = 0; i < kRamSize; ++i) ram_[i] = static_cast<std::uint8_t>(i);
    flash_.assign(kFlashSize, 0x5A);
  }
  std::uint32_t reg(int number) const override {
    std::lock_guard lock(mutex_);
    return regs_.at(static_cast<std::size_t>(number));
  }
  void set_reg(int number, std::uint32_t value) override {
    std::lock_guard lock(mutex_);
    regs_.at(static_cast<std::size_t>(number)) = value;
  }
  bool read_memory(std::uint32_t address, std::uint8_t* out, std::uint32_t size) override {
    std::lock_guard lock(mutex_);
    std::uint8_t* p = at(address, size);
    if (p == nullptr) return false;
    std::copy_n(p, size, out);
    return true;
  }
  bool write_memory(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size) override {
    std::lock_guard lock(mutex_);
    std::uint8_t* p = at(address, size);
    if (p == nullptr) return false;
    std::copy_n(bytes, size, p);
    ++writes_;
    return true;
  }
  bool add_breakpoint(std::uint32_t address, bool hardware) override {
    std::lock_guard lock(mutex_);
    auto& set = hardware ? hardware_ : software_;
    if (hardware && hardware_.size() >= kHardwareBreakpoints) return false;
    return set.insert(address).second;
  }
  bool remove_breakpoint(std::uint32_t address, bool hardware) override {
    std::lock_guard lock(mutex_);
    return (hardware ? hardware_ : software_).erase(address) == 1;
  }
  bool add_watchpoint(sim::WatchKind kind, std::uint32_t address, std::uint32_t length) override {
    std::lock_guard lock(mutex_);
    if (watchpoints_.size() >= kWatchpoints) return false;
    return watchpoints_.insert({kind, address, length}).second;
  }
  bool remove_watchpoint(sim::WatchKind kind, std::uint32_t address, std::uint32_t length) override {
    std::lock_guard lock(mutex_);
    return watchpoints_.erase({kind, address, length}) == 1;
  }
  std::uint64_t cycle() const override { return 1234; }

  std::set<std::uint32_t> hardware() const {
    std::lock_guard lock(mutex_);
    return hardware_;
  }
  std::set<std::uint32_t> software() const {
    std::lock_guard lock(mutex_);
    return software_;
  }
  std::set<std::tuple<sim::WatchKind, std::uint32_t, std::uint32_t>> watchpoints() const {
    std::lock_guard lock(mutex_);
    return watchpoints_;
  }
  std::uint8_t byte(std::uint32_t address) const {
    std::lock_guard lock(mutex_);
    return address >= kRam ? ram_.at(address - kRam) : flash_.at(address - kFlash);
  }
  // The flash bytes from `address` on that hold `value`.
  std::uint32_t run_of(std::uint32_t address, std::uint8_t value) const {
    std::lock_guard lock(mutex_);
    std::uint32_t n = 0;
    while (address - kFlash + n < kFlashSize && flash_[address - kFlash + n] == value) ++n;
    return n;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::uint8_t* at(std::uint32_t address, std::uint32_t size) {
    if (address >= kRam && address - kRam <= kRamSize && size <= kRamSize - (address - kRam))
      return ram_.data() + (address - kRam);
    if (address >= kFlash && address - kFlash <= kFlashSize && size <= kFlashSize - (address - kFlash))
      return flash_.data() + (address - kFlash);
    return nullptr;
  }

  mutable std::mutex mutex_;
  std::array<std::uint32_t, sim::debug_reg::kCount> regs_{};
  std::array<std::uint8_t, kRamSize> ram_{};
  std::vector<std::uint8_t> flash_;
  int writes_ = 0;
  std::set<std::uint32_t> hardware_, software_;
  std::set<std::tuple<sim::WatchKind, std::uint32_t, std::uint32_t>> watchpoints_;
};

// The client frames and encodes as the server does: one framing, pinned against the protocol's
// own examples in the tests of gdb_packet below.
using thermosim::gdb::frame;
using thermosim::gdb::to_hex;

std::string unhex(std::string_view text) {
  std::string bytes;
  EXPECT_TRUE(thermosim::gdb::parse_hex_bytes(text, bytes)) << text;
  return bytes;
}

// A raw protocol client; every read gives up after two seconds so that a fault cannot hang.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect");
    timeval timeout{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&&) = delete;
  Client& operator=(Client&&) = delete;
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void raw(std::string_view bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void send(std::string_view data) const { raw(frame(data)); }
  // The next byte, or -1 at the end of the connection or after the time-out.
  int get() const {
    char c = 0;
    if (::recv(fd_, &c, 1, 0) != 1) return -1;
    return static_cast<std::uint8_t>(c);
  }
  // The next packet's data ("<none>" when none comes), acknowledged in ack mode; bytes before it
  // (acknowledgements) are skipped.
  std::string reply() const {
    int c = 0;
    while ((c = get()) != '$')
      if (c < 0) return "<none>";
    std::string data;
    while ((c = get()) != '#') {
      if (c < 0) return "<none>";
      data.push_back(static_cast<char>(c));
    }
    std::string sum{static_cast<char>(get()), static_cast<char>(get())};
    EXPECT_EQ(frame(data).substr(data.size() + 2), sum) << "checksum of " << data;
    if (ack_) raw("+");
    return data;
  }
  std::string command(std::string_view data) const {
    send(data);
    return reply();
  }
  // A monitor command: the console text (O packets) and the final reply.
  std::pair<std::string, std::string> monitor(std::string_view text) const {
    send("qRcmd," + to_hex(text));
    std::string console;
    for (;;) {
      std::string r = reply();
      if (r.size() > 1 && r[0] == 'O' && r != "OK") {
        console += unhex(r.substr(1));
        continue;
      }
      return {console, r};
    }
  }
  void start_no_ack() {
    raw("+");
    EXPECT_NE(command("qSupported:multiprocess+;swbreak+;hwbreak+").find("QStartNoAckMode+"), std::string::npos);
    EXPECT_EQ(command("QStartNoAckMode"), "OK");
    ack_ = false;
  }
  bool closed_by_server() const {
    while (get() >= 0) {
    }
    return true;
  }
  // Whether the server closed the connection (an end or a reset, not the read's time-out),
  // without a byte of reply.
  bool closed_without_reply() const {
    char c = 0;
    const ssize_t got = ::recv(fd_, &c, 1, 0);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_ = -1;
  bool ack_ = true;
};

// The core's side: halted() in a loop on the fake core. After a continue or step the next
// scripted halt comes at once; without one the core "runs", asking interrupt_requested(), until
// the client interrupts it.
class GdbServerTest : public ::testing::Test {
 public:
  GdbServerTest(const GdbServerTest&) = delete;
  GdbServerTest& operator=(const GdbServerTest&) = delete;
  GdbServerTest(GdbServerTest&&) = delete;
  GdbServerTest& operator=(GdbServerTest&&) = delete;
  ~GdbServerTest() override;

 protected:
  GdbServerTest()
      : server_(0, [this](std::string_view command) {
          std::lock_guard lock(mutex_);
          commands_.emplace_back(command);
          if (command == "time") return std::string("cycle 1234\nline two");
          return "unknown command: " + std::string(command);
        }) {
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    Halt halt{Halt::Reason::kReset, 0x0800'0000u, 0, sim::WatchKind::kWrite, {}};
    while (!stop_) {
      Resume resume = server_.halted(halt, core_);
      std::optional<Halt> next;
      {
        std::lock_guard lock(mutex_);
        resumes_.push_back(resume);
        if (!script_.empty() && resume != Resume::kDetach) {
          next = script_.front();
          script_.pop_front();
        }
      }
      if (resume == Resume::kKill) return;
      if (resume == Resume::kReset) {
        halt = Halt{};
        continue;
      }
      if (next) {
        halt = *next;
        continue;
      }
      while (!server_.interrupt_requested()) {
        if (stop_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      halt = Halt{Halt::Reason::kInterrupt, 0x0800'0100u, 0, sim::WatchKind::kWrite, {}};
    }
  }

  void script(Halt halt) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(halt));
  }
  // Waits (briefly) for the server to return `count` resumes; the last one.
  std::optional<Resume> resume_number(std::size_t count) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (resumes_.size() >= count) return resumes_[count - 1];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }
  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::size_t resumes() {
    std::lock_guard lock(mutex_);
    return resumes_.size();
  }

  FakeCore core_;
  GdbServer server_;
  std::mutex mutex_;
  std::deque<Halt> script_;
  std::vector<Resume> resumes_;
  std::vector<std::string> commands_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string le32(std::uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
  return text;
}

GdbServerTest::~GdbServerTest() {
  stop_ = true;
  try {
    Client wake(server_.port());  // ends a wait for a client: it speaks as gdb, and hangs up
    wake.raw("+");
  } catch (const std::exception&) {
  }
  thread_.join();
}
TEST_F(GdbServerTest, handshake_and_register_round_trips) {
  Client gdb(server_.port());
  gdb.start_no_ack();
  EXPECT_EQ(gdb.command("?"), "T05thread:1;");
  std::string all = gdb.command("g");
  ASSERT_EQ(all.size(), 56u * 8);
  for (int n = 0; n < 56; ++n) EXPECT_EQ(all.substr(static_cast<std::size_t>(n) * 8, 8), le32(core_.reg(n))) << n;
  EXPECT_EQ(gdb.command("p f"), "E01");  // not hex
  EXPECT_EQ(gdb.command("p37"), le32(core_.reg(0x37)));
  EXPECT_EQ(gdb.command("p38"), "E01");  // past fpscr
  EXPECT_EQ(gdb.command("P17=78563412"), "OK");
  EXPECT_EQ(core_.reg(sim::debug_reg::kS0), 0x1234'5678u);
  EXPECT_EQ(gdb.command("P17=785634"), "E01");
  std::string changed = all;
  changed.replace(15 * 8, 8, le32(0x0800'1235u));
  EXPECT_EQ(gdb.command("G" + changed), "OK");
  EXPECT_EQ(core_.reg(sim::debug_reg::kPc), 0x0800'1235u);
  EXPECT_EQ(gdb.command("g"), changed);
  EXPECT_EQ(gdb.command("G" + changed.substr(8)), "E01");  // one register short
  // The answers gdb asks for on the way in.
  EXPECT_EQ(gdb.command("qAttached:1"), "1");
  EXPECT_EQ(gdb.command("qC"), "QC1");
  EXPECT_EQ(gdb.command("qfThreadInfo"), "m1");
  EXPECT_EQ(gdb.command("qsThreadInfo"), "l");
  EXPECT_EQ(gdb.command("Hg0"), "OK");
  EXPECT_EQ(gdb.command("T1"), "OK");
  EXPECT_EQ(gdb.command("vCont?"), "vCont;c;C;s;S");
  for (const char* unsupported : {"qOffsets", "qTStatus", "vMustReplyEmpty", "qSymbol::", "Z9,0,0", "xyzzy"})
    EXPECT_EQ(gdb.command(unsupported), "") << unsupported;
}

TEST_F(GdbServerTest, memory_reads_and_writes_reach_the_core) {
  Client gdb(server_.port());
  gdb.start_no_ack();
  EXPECT_EQ(gdb.command("m20000010,4"), "10111213");
  EXPECT_EQ(gdb.command("M20000010,3:aabbcc"), "OK");
  EXPECT_EQ(gdb.command("m2000000f,5"), "0faabbcc13");
  // Binary data: `}` escapes (here `#`, `$`, `}` and `*`), `*` repeats the byte before it.
  EXPECT_EQ(gdb.command(std::string("X20000020,8:}\x03}\x04}]}\x0a") + "x* "), "OK");
  EXPECT_EQ(gdb.command("m20000020,8"), "23247d2a78787878");
  EXPECT_EQ(gdb.command("X20000000,0:"), "OK");  // gdb's probe for X
  // Where nothing is, and reads that run into nothing: what is there.
  EXPECT_EQ(gdb.command("m30000000,4"), "E01");
  EXPECT_EQ(gdb.command("m200000fe,4"), "feff");
  EXPECT_EQ(gdb.command("M30000000,1:00"), "E01");
  for (const char* bad : {"m20000000", "mzz,4", "M20000000,2:aa", "M20000000,1:g0", "X20000000,2:a", "m1ffffffff,1"})
    EXPECT_EQ(gdb.command(bad), "E01") << bad;
}

TEST_F(GdbServerTest, breakpoints_and_watchpoints_reach_the_core_until_none_is_left) {
  Client gdb(server_.port());
  gdb.start_no_ack();
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(gdb.command("Z1," + std::to_string(8000100 + 2 * i) + ",2"), "OK");
  EXPECT_EQ(gdb.command("Z1,8000200,2"), "E01");  // the FPB's six are taken
  EXPECT_EQ(gdb.command("z1,8000100,2"), "OK");
  EXPECT_EQ(gdb.command("z1,8000100,2"), "E01");  // not set
  EXPECT_EQ(gdb.command("Z1,8000200,2"), "OK");
  EXPECT_EQ(gdb.command("Z0,8000300,2;X1,0"), "OK");  // with a condition list (not evaluated)
  EXPECT_EQ(core_.hardware().size(), 6u);
  EXPECT_TRUE(core_.hardware().contains(0x0800'0200u));
  EXPECT_EQ(core_.software(), std::set<std::uint32_t>{0x0800'0300u});

  EXPECT_EQ(gdb.command("Z2,20000010,4"), "OK");
  EXPECT_EQ(gdb.command("Z3,20000020,2"), "OK");
  EXPECT_EQ(gdb.command("Z4,20000030,1"), "OK");
  EXPECT_EQ(gdb.command("Z2,20000040,4"), "OK");
  EXPECT_EQ(gdb.command("Z2,20000050,4"), "E01");  // the DWT's four are taken
  using W = sim::WatchKind;
  EXPECT_TRUE(core_.watchpoints().contains({W::kRead, 0x2000'0020u, 2}));
  EXPECT_TRUE(core_.watchpoints().contains({W::kAccess, 0x2000'0030u, 1}));
  EXPECT_EQ(gdb.command("z3,20000020,2"), "OK");
  EXPECT_FALSE(core_.watchpoints().contains({W::kRead, 0x2000'0020u, 2}));
  for (const char* bad : {"Z1", "Z1,8000100", "Z1,zz,2", "z2,20000010"}) EXPECT_EQ(gdb.command(bad), "E01") << bad;

  // Detaching: OK, the connection closed, the core runs on. What the client left set is taken
  // away (gdb removes its own before it detaches; this one did not).
  EXPECT_EQ(gdb.command("D"), "OK");
  EXPECT_TRUE(gdb.closed_by_server());
  EXPECT_EQ(resume_number(1), Resume::kDetach);
  EXPECT_TRUE(core_.hardware().empty());
  EXPECT_TRUE(core_.watchpoints().empty());
  // A new client interrupts the run and finds the core halted.
  Client again(server_.port());
  again.start_no_ack();
  EXPECT_EQ(again.command("?"), "T05thread:1;");
}

TEST_F(GdbServerTest, monitor_commands_show_their_text_and_reset_resets) {
  Client gdb(server_.port());
  gdb.start_no_ack();
  EXPECT_EQ(gdb.monitor("time"), std::make_pair(std::string("cycle 1234\nline two\n"), std::string("OK")));
  EXPECT_EQ(gdb.monitor("  frobnicate now "),
            std::make_pair(std::string("unknown command: frobnicate now\n"), std::string("OK")));
  EXPECT_EQ(commands(), (std::vector<std::string>{"time", "frobnicate now"}));
  EXPECT_EQ(gdb.command("qRcmd,7"), "E01");  // not hex
  auto [text, reply] = gdb.monitor("reset");
  EXPECT_NE(text.find("Reset"), std::string::npos);
  EXPECT_EQ(reply, "OK");
  EXPECT_EQ(resume_number(1), Resume::kReset);
  EXPECT_EQ(gdb.command("?"), "T05thread:1;");  // halted again, at the reset
}

TEST_F(GdbServerTest, resumes_return_to_the_core_and_the_stop_is_reported) {
  struct Case {
    const char* command = nullptr;
    Resume resume = Resume::kContinue;
    std::optional<Halt> halt;  // nothing: the client interrupts with Ctrl-C
    const char* console = nullptr;
    const char* stop = nullptr;
  };
  using R = Halt::Reason;
  const Case cases[] = {
      {"c", Resume::kContinue, Halt{R::kBreakpoint, 0x0800'0102u, 0, sim::WatchKind::kWrite, {}}, "", "T05thread:1;"},
      {"s", Resume::kStep, Halt{R::kStep, 0x0800'0104u, 0, sim::WatchKind::kWrite, {}}, "", "T05thread:1;"},
      {"vCont;s:1;c", Resume::kStep, Halt{R::kStep, 0x0800'0106u, 0, sim::WatchKind::kWrite, {}}, "", "T05thread:1;"},
      {"vCont;c", Resume::kContinue, Halt{R::kWatchpoint, 0, 0x2000'0010u, sim::WatchKind::kWrite, {}}, "",
       "T05watch:20000010;thread:1;"},
      {"C0b", Resume::kContinue, Halt{R::kWatchpoint, 0, 0x2000'0abcu, sim::WatchKind::kRead, {}}, "",
       "T05rwatch:20000abc;thread:1;"},
      {"c", Resume::kContinue, Halt{R::kWatchpoint, 0, 0x4000'0000u, sim::WatchKind::kAccess, {}}, "",
       "T05awatch:40000000;thread:1;"},
      {"c", Resume::kContinue, Halt{R::kFault, 0, 0, sim::WatchKind::kWrite, "hard fault: bus error at 0x60000000"},
       "hard fault: bus error at 0x60000000\n", "T0bthread:1;"},
      {"c", Resume::kContinue, std::nullopt, "", "T02thread:1;"},
      {"c", Resume::kContinue, Halt{R::kEnd, 0, 0, sim::WatchKind::kWrite, {}}, "", "W00"},
  };
  Client gdb(server_.port());
  gdb.start_no_ack();
  std::size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    if (c.halt) script(*c.halt);
    gdb.send(c.command);
    EXPECT_EQ(resume_number(++count), c.resume);
    if (!c.halt) gdb.raw("\x03");
    std::string console, stop;
    while ((stop = gdb.reply()).size() > 1 && stop[0] == 'O') console += unhex(stop.substr(1));
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(stop, c.stop);
  }
  // Continuing from an address, and the end of the run.
  script(Halt{R::kBreakpoint, 0x0800'0200u, 0, sim::WatchKind::kWrite, {}});
  EXPECT_EQ(gdb.command("c8000200"), "T05thread:1;");
  EXPECT_EQ(core_.reg(sim::debug_reg::kPc), 0x0800'0200u);
  EXPECT_EQ(gdb.command("vKill;1"), "OK");
  EXPECT_EQ(resume_number(count + 2), Resume::kKill);
}

TEST_F(GdbServerTest, bad_input_leaves_the_server_serving) {
  Client gdb(server_.port());
  gdb.raw("+");
  // In ack mode: a bad checksum is answered `-`, a good packet `+` and its reply.
  gdb.raw("$qC#00");
  EXPECT_EQ(gdb.get(), '-');
  gdb.raw("$qC#zz");
  EXPECT_EQ(gdb.get(), '-');
  gdb.send("qC");
  EXPECT_EQ(gdb.get(), '+');
  EXPECT_EQ(gdb.reply(), "QC1");
  // Our `-` asks for the last reply again.
  gdb.raw("-");
  EXPECT_EQ(gdb.reply(), "QC1");
  gdb.start_no_ack();
  // Garbage between packets, a packet cut short by the start of another, an empty packet, an
  // oversized packet, a bad checksum (ignored without acks).
  gdb.raw("garbage\x01\xff++--");
  EXPECT_EQ(gdb.command("qC"), "QC1");
  gdb.raw("$m2000");
  EXPECT_EQ(gdb.command("qC"), "QC1");
  EXPECT_EQ(gdb.command(""), "");
  gdb.send("M20000000,8000:" + std::string(0x10000, '0'));
  EXPECT_EQ(gdb.reply(), "E01");
  gdb.raw("$qC#00");
  EXPECT_EQ(gdb.command("qfThreadInfo"), "m1");
  // A second client is told and closed; the first is still served.
  {
    Client second(server_.port());
    second.raw("+");
    second.send("qSupported");
    std::string refusal = second.reply();
    EXPECT_EQ(refusal.substr(0, 7), "E.busy:") << refusal;
    EXPECT_NE(refusal.find("already attached"), std::string::npos) << refusal;
    EXPECT_TRUE(second.closed_by_server());
  }
  EXPECT_EQ(gdb.command("qC"), "QC1");
  EXPECT_EQ(gdb.command("Z1,8000100,2"), "OK");
  // Dropped in the middle of a packet: the core runs on without the breakpoint it set, and the
  // next client is served.
  gdb.raw("$m20000000,");
  gdb.close();
  EXPECT_EQ(resume_number(1), Resume::kDetach);
  EXPECT_TRUE(core_.hardware().empty());
  Client next(server_.port());
  next.start_no_ack();
  EXPECT_EQ(next.command("m20000001,1"), "01");
  // Hung up while the core runs: the core runs on; the next client interrupts it.
  next.send("c");
  EXPECT_EQ(resume_number(2), Resume::kContinue);
  next.close();
  Client last(server_.port());
  last.start_no_ack();
  EXPECT_EQ(last.command("?"), "T05thread:1;");
}

// What reaches the port from a web browser (a page on any site may POST to it) or anything else
// that is not gdb: closed at once, before a byte of it is read as the protocol, and the server
// still waits for its first client.
TEST_F(GdbServerTest, a_connection_that_does_not_begin_as_gdb_does_is_closed_and_runs_nothing) {
  const std::string packets = frame("qRcmd," + to_hex("press BTN1")) + frame("M20000010,1:ff");
  struct Case {
    std::string bytes;  // empty: the peer says nothing and hangs up
    const char* why;
  };
  const Case cases[] = {
      {"POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://elsewhere.example\r\nContent-Type: text/plain\r\n"
       "Content-Length: " +
           std::to_string(packets.size()) + "\r\n\r\n" + packets,
       "a page's POST with packets in its body"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "a browser's GET"},
      {std::string("\x16\x03\x01\x00\x05", 5) + packets, "a TLS client hello"},
      {"", "a port scanner: connected and gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Client stranger(server_.port());
    if (c.bytes.empty()) continue;  // closed by the client
    stranger.raw(c.bytes);
    EXPECT_TRUE(stranger.closed_without_reply());
  }
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(core_.writes(), 0);
  EXPECT_EQ(resumes(), 0u) << "the server took a stranger for a client that came and went";
  Client gdb(server_.port());
  gdb.start_no_ack();
  EXPECT_EQ(gdb.command("?"), "T05thread:1;");  // still the first halt, at the reset
  EXPECT_EQ(gdb.command("m20000010,1"), "10");
}

// While the core runs on without a debugger, a stranger does not halt it; gdb does.
TEST_F(GdbServerTest, a_page_s_request_does_not_halt_the_core_that_runs_on_without_a_debugger) {
  {
    Client gdb(server_.port());
    gdb.start_no_ack();
    EXPECT_EQ(gdb.command("D"), "OK");
  }
  EXPECT_EQ(resume_number(1), Resume::kDetach);
  Client page(server_.port());
  page.raw("POST / HTTP/1.1\r\nContent-Length: 23\r\n\r\n" + frame("qRcmd," + to_hex("time")));
  EXPECT_TRUE(page.closed_without_reply());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(resumes(), 1u) << "the core was halted for it";
  EXPECT_TRUE(commands().empty());
  Client again(server_.port());
  again.start_no_ack();
  EXPECT_EQ(again.command("?"), "T05thread:1;");
}

// A connection that has not spoken holds no place: gdb connecting after it is served.
TEST_F(GdbServerTest, a_connection_that_says_nothing_gives_its_place_to_gdb) {
  Client silent(server_.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // taken as the first connection
  Client gdb(server_.port());
  gdb.start_no_ack();
  EXPECT_EQ(gdb.command("qC"), "QC1");
  EXPECT_TRUE(silent.closed_without_reply());
}

// gdb's `load`: erases whole sectors of the memory map (erased flash reads 0xFF), writes, done.
TEST_F(GdbServerTest, load_erases_whole_sectors_and_writes_the_flash) {
  Client gdb(server_.port());
  gdb.start_no_ack();
  struct Case {
    const char* packet;
    const char* reply;
    const char* why;
  };
  const Case cases[] = {
      {"vFlashErase:08004000,4000", "OK", "sector 1 (16 KiB)"},
      {"vFlashErase:0800c000,14000", "OK", "sectors 3 and 4 (16 and 64 KiB)"},
      {"vFlashErase:08002000,2000", "E02", "half of sector 0"},
      {"vFlashErase:08010000,4000", "E02", "a quarter of the 64 KiB sector"},
      {"vFlashErase:080f0000,20000", "E.memtype", "past the end of the flash"},
      {"vFlashErase:20000000,100", "E.memtype", "RAM"},
      {"vFlashErase:08004000", "E01", "no length"},
      {"vFlashWrite:20000000:ab", "E.memtype", "RAM"},
      {"vFlashWrite:080fffff:ab", "E.memtype", "past the end of the flash"},
      {"vFlashWrite:zz:ab", "E01", "no address"},
  };
  for (const Case& c : cases) EXPECT_EQ(gdb.command(c.packet), c.reply) << c.why;
  EXPECT_EQ(core_.run_of(0x0800'4000u, 0xFF), 0x4000u);
  EXPECT_EQ(core_.byte(0x0800'8000u), 0x5A) << "sector 2 was not erased";
  EXPECT_EQ(core_.run_of(0x0800'C000u, 0xFF), 0x1'4000u);
  EXPECT_EQ(core_.byte(0x0800'2000u), 0x5A) << "a refused erase erased";
  // Binary data as in X: `}` escapes `#`.
  EXPECT_EQ(gdb.command("vFlashWrite:08004010:}\x03"
                        "ab"),
            "OK");
  EXPECT_EQ(gdb.command("vFlashDone"), "OK");
  EXPECT_EQ(gdb.command("m0800400f,5"), "ff236162ff");
}

// As OpenOCD's users type them, and IDEs send them: reset halt, reset init, reset run, halt,
// resume. Running on so, the core stops for each of gdb's packets while they come.
TEST_F(GdbServerTest, monitor_reset_halt_and_resume_as_openocd_users_type_them) {
  Client gdb(server_.port());
  gdb.start_no_ack();
  auto [text, reply] = gdb.monitor("reset halt");
  EXPECT_NE(text.find("halts at the reset vector"), std::string::npos) << text;
  EXPECT_NE(text.find("maintenance flush register-cache"), std::string::npos) << text;
  EXPECT_EQ(reply, "OK");
  EXPECT_EQ(resume_number(1), Resume::kReset);
  EXPECT_EQ(gdb.monitor("reset init").second, "OK");
  EXPECT_EQ(resume_number(2), Resume::kReset);
  EXPECT_EQ(gdb.command("?"), "T05thread:1;");

  // Refused, with what was wrong: nothing happens.
  for (const auto& [command, why] :
       {std::pair{"reset now",
                  "monitor: reset: expected halt, init, run or nothing more, "
                  "found 'now'\n"},
        std::pair{"halt at once", "monitor: halt: expected nothing more, found 'at once'\n"},
        std::pair{"resume 1", "monitor: resume: expected nothing more, found '1'\n"}})
    EXPECT_EQ(gdb.monitor(command).first, why);
  EXPECT_EQ(resumes(), 2u);

  // reset run: reset, then on at once, without a stop reply (gdb waits for none).
  EXPECT_NE(gdb.monitor("reset run").first.find("runs from the reset vector"), std::string::npos);
  EXPECT_EQ(resume_number(3), Resume::kReset);
  EXPECT_EQ(resume_number(4), Resume::kContinue);
  EXPECT_EQ(gdb.command("qC"), "QC1");  // served in a halt of its own, and no stop reply before it
  EXPECT_EQ(resume_number(5), Resume::kContinue);
  // halt: it stays halted, where it is.
  EXPECT_EQ(gdb.monitor("halt").first,
            "Halted at pc 0xf000000f (cycle 1234).\n"
            "(gdb shows the registers it read before until: maintenance flush register-cache)\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * GdbServer::kServingMs));
  EXPECT_EQ(resumes(), 5u);
  EXPECT_EQ(gdb.monitor("halt").first, "The core is halted at pc 0xf000000f (cycle 1234).\n");
  // resume, then gdb's continue: taken as ever, and gdb waits for its stop.
  EXPECT_NE(gdb.monitor("resume").first.find("runs on"), std::string::npos);
  EXPECT_EQ(resume_number(6), Resume::kContinue);
  gdb.send("c");
  EXPECT_EQ(resume_number(7), Resume::kContinue);
  gdb.raw("\x03");
  EXPECT_EQ(gdb.reply(), "T02thread:1;");
}

TEST_F(GdbServerTest, target_description_and_memory_map_come_in_parts) {
  Client gdb(server_.port());
  gdb.start_no_ack();
  auto read_all = [&gdb](const std::string& object) {
    std::string whole;
    for (;;) {
      char args[32];
      std::snprintf(args, sizeof args, "%zx,80", whole.size());
      std::string part = gdb.command(object + args);
      if (part.empty() || (part[0] != 'm' && part[0] != 'l')) return "bad reply " + part;
      whole += part.substr(1);
      if (part[0] == 'l') return whole;
    }
  };
  EXPECT_EQ(read_all("qXfer:features:read:target.xml:"), thermosim::gdb_target_xml());
  EXPECT_EQ(read_all("qXfer:memory-map:read::"), thermosim::gdb_memory_map_xml());
  EXPECT_EQ(gdb.command("qXfer:features:read:other.xml:0,100"), "E00");
  EXPECT_EQ(gdb.command("qXfer:features:read:target.xml:100000,100"), "l");

  std::string_view xml = thermosim::gdb_target_xml();
  for (const char* piece :
       {"<architecture>arm</architecture>", "org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.m-system",
        "name=\"sp\" bitsize=\"32\" regnum=\"13\" type=\"data_ptr\"",
        "name=\"pc\" bitsize=\"32\" regnum=\"15\" type=\"code_ptr\"", "name=\"xpsr\" bitsize=\"32\" regnum=\"16\"",
        "name=\"control\" bitsize=\"32\" regnum=\"22\"",
        "name=\"s0\" bitsize=\"32\" regnum=\"23\" type=\"ieee_single\"", "name=\"s31\" bitsize=\"32\" regnum=\"54\"",
        "name=\"fpscr\" bitsize=\"32\" regnum=\"55\""})
    EXPECT_NE(xml.find(piece), std::string_view::npos) << piece;
  // The flash in its sectors (4 x 16 KiB, 64 KiB, 7 x 128 KiB), at 0x08000000 and aliased at 0.
  std::string_view map = thermosim::gdb_memory_map_xml();
  for (const char* piece : {"<memory type=\"flash\" start=\"0x08000000\" length=\"0x00010000\"><property "
                            "name=\"blocksize\">0x00004000</property></memory>",
                            "<memory type=\"flash\" start=\"0x08010000\" length=\"0x00010000\"><property "
                            "name=\"blocksize\">0x00010000</property></memory>",
                            "<memory type=\"flash\" start=\"0x08020000\" length=\"0x000e0000\"><property "
                            "name=\"blocksize\">0x00020000</property></memory>",
                            "<memory type=\"flash\" start=\"0x00020000\" length=\"0x000e0000\"><property "
                            "name=\"blocksize\">0x00020000</property></memory>",
                            "<memory type=\"ram\" start=\"0x20000000\" length=\"0x00020000\"/>",
                            "<memory type=\"ram\" start=\"0xe0000000\" length=\"0x00100000\"/>"})
    EXPECT_NE(map.find(piece), std::string_view::npos) << piece;
}

// The checksum and the framing, against frames worked out by hand from the protocol's rule (the
// sum of the data's bytes modulo 256, two lower-case hex digits), as gdb's own traces show them.
TEST(GdbPacket, frames_carry_the_sum_of_their_bytes_modulo_256) {
  struct Case {
    std::string data;
    const char* framed;
    const char* why;
  };
  const Case cases[] = {
      {"", "$#00", "the empty packet"},
      {"OK", "$OK#9a", "0x4f + 0x4b"},
      {"m0,4", "$m0,4#fd", "no carry"},
      {"qSupported", "$qSupported#37", "0x437: the carry dropped"},
      {"\xff", "$\xff#ff", "a byte above 0x7f counts as unsigned"},
      {"\x80\x80\x01", "$\x80\x80\x01#01", "bytes above 0x7f that wrap"},
  };
  for (const Case& c : cases) EXPECT_EQ(frame(c.data), c.framed) << c.why;
}

// Console text goes to gdb in O packets of hex, 1024 bytes of text each at most.
TEST(GdbPacket, console_text_is_sent_in_hex_in_o_packets_of_at_most_1024_bytes) {
  using thermosim::gdb::console_packets;
  EXPECT_TRUE(console_packets("").empty());
  EXPECT_EQ(console_packets("hi\n"), std::vector<std::string>{"O68690a"});
  const std::vector<std::string> long_text = console_packets(std::string(1024, 'a') + "b");
  ASSERT_EQ(long_text.size(), 2u);
  std::string first = "O";
  for (int i = 0; i < 1024; ++i) first += "61";
  EXPECT_EQ(long_text[0], first);
  EXPECT_EQ(long_text[1], "O62");
}

// The stream as it comes, a byte at a time: a packet split anywhere is still one packet, a Ctrl-C
// between packets is an interrupt, and in ack mode the stream's own answers come out in order.
TEST(GdbPacket, a_stream_fed_a_byte_at_a_time_gives_its_packets_and_answers) {
  thermosim::gdb::PacketStream stream;
  const std::string bytes = std::string("+$qC#b4\x03$qC#00-$m0,4#fd");
  for (char c : bytes) stream.feed(&c, 1);
  using Kind = thermosim::gdb::PacketStream::Input::Kind;
  thermosim::gdb::PacketStream::Input input;
  std::string out;
  ASSERT_TRUE(stream.next(input, out));
  EXPECT_EQ(input.kind, Kind::kPacket);
  EXPECT_EQ(input.data, "qC");
  EXPECT_EQ(out, "+");
  stream.write("QC1", out);
  ASSERT_TRUE(stream.next(input, out));
  EXPECT_EQ(input.kind, Kind::kInterrupt);
  // The bad checksum is refused, and the `-` after it asks for the last reply again.
  ASSERT_TRUE(stream.next(input, out));
  EXPECT_EQ(input.data, "m0,4");
  EXPECT_EQ(out, "+$QC1#c5-$QC1#c5+");
  EXPECT_FALSE(stream.next(input, out));
  EXPECT_FALSE(stream.pending());
}

TEST(GdbServer, a_port_in_use_is_named_with_the_reason) {
  GdbServer first(0, nullptr);
  try {
    GdbServer second(first.port(), nullptr);
    FAIL() << "listened twice on one port";
  } catch (const std::runtime_error& error) {
    std::string message = error.what();
    EXPECT_NE(message.find("127.0.0.1:" + std::to_string(first.port())), std::string::npos) << message;
    EXPECT_NE(message.find("in use"), std::string::npos) << message;
  }
}

#ifdef GDB_PROGRAM
// gdb itself: it takes the target description, reads registers and memory, and detaches.
TEST_F(GdbServerTest, gdb_reads_registers_and_memory_and_detaches) {
  std::string command =
      std::string(GDB_PROGRAM) +
      " -nx -batch -ex 'set remotetimeout 5' -ex 'target extended-remote :" + std::to_string(server_.port()) +
      "' -ex 'info registers pc sp xpsr' -ex 'p $s1' -ex 'p/x $fpscr' -ex 'p/x $control'"
      " -ex 'x/4xb 0x20000010' -ex 'detach' 2>&1";
  core_.set_reg(sim::debug_reg::kS0 + 1, 0x3FC0'0000u);  // 1.5f
  FILE* pipe = ::popen(command.c_str(), "r");            // NOLINT(cert-env33-c): runs gdb, the point of the test
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  EXPECT_EQ(::pclose(pipe), 0) << output;
  for (const char* piece : {"pc             0xf000000f", "sp             0xd000000d", "xpsr           0x10", "= 1.5",
                            "= 0x70000037", "= 0x60000016", "0x10\t0x11\t0x12\t0x13", "detached"})
    EXPECT_NE(output.find(piece), std::string::npos) << piece << "\n" << output;
  for (const char* complaint : {"rejected", "Remote failure", "Truncated", "error", "Error"})
    EXPECT_EQ(output.find(complaint), std::string::npos) << complaint << "\n" << output;
  EXPECT_EQ(resume_number(1), Resume::kDetach);
}
#endif

}  // namespace
