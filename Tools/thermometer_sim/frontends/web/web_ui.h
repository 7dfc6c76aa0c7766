// The served page's side of a run (`--serve`), on the board's thread: paces virtual time at the
// speed the page chose (1x, 10x, as fast as it goes; paused; one pass at a time), carries out
// the page's controls with the simulator's own board actions, and publishes what the page shows
// to the session that the HTTP server's thread reads (web_session.h). The server itself is
// web_server.h.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sim/kernel/events.h"
#include "Sim/kernel/trace.h"
#include "frontends/web/web_session.h"
#include "outputs/sensor_follower.h"

namespace thermosim {

class Simulation;
class WebServer;

struct ServeOptions {
  std::uint16_t port = 8080;  // 0: any free port
  std::string host = "127.0.0.1";
  bool host_given = false;  // --serve-host
};

class WebUi {
 public:
  // Starts the server; throws std::runtime_error when the address cannot be had (the port is
  // taken, the address is not this machine's).
  WebUi(Simulation& simulation, const ServeOptions& options);
  ~WebUi();
  WebUi(const WebUi&) = delete;
  WebUi& operator=(const WebUi&) = delete;

  // The address to open, "http://127.0.0.1:8080/".
  std::string url() const;
  // The events the page reads, for the run's subscription.
  static sim::EventMask wanted();
  void on_event(const sim::Event& event);

  // Called every pacing step of virtual time: the page's controls, the pace, a pause. False when
  // the run is to stop (SIGINT or SIGTERM).
  bool tick();
  // The run is over (it reached its end, or failed): serves the last state until SIGINT or
  // SIGTERM.
  void serve_until_stopped(const std::string& outcome);

  // SIGINT and SIGTERM end the run (the summary follows); a closed connection raises no SIGPIPE.
  static void install_signal_handlers();

 private:
  struct Held {
    sim::Cycle since = 0;
    std::string client;
  };
  struct Frame {
    std::uint64_t number = 0;
    sim::Cycle cycle = 0;
    std::array<std::uint8_t, sim::Ssd1306::kRamBytes> ram{};
    sim::Ssd1306::Glass glass;
    std::optional<sim::ScreenText> text;
  };
  struct Expectation {
    int line = 0;
    sim::Cycle at = 0;
    std::string wanted;
    std::string state = "pending";  // "held", "failed"
    std::string shown;
  };

  void handle(web::Control& control);
  void hold(int button, const std::string& client);
  void release(int button);
  void flush_irq_row();
  void add_sensor_point(sim::Cycle cycle, double celsius);
  void pace();
  void publish(bool force);
  std::string state_json() const;
  std::string frame_json() const;
  std::string expectations_json() const;
  static void add_row(std::vector<web::Row>& rows, std::size_t limit, web::Row row);

  Simulation& simulation_;
  ServeOptions options_;
  web::Session session_;
  std::unique_ptr<WebServer> server_;
  sim::TraceFilter trace_filter_;
  bool trace_all_irqs_ = false;  // --trace-events named the irqs it wants; else the tick is left out

  web::Speed speed_ = web::Speed::kRealTime;
  bool paused_ = false;
  bool stepping_ = false;
  std::uint64_t step_after_frame_ = 0;
  std::string ended_;  // the outcome, once over
  std::chrono::steady_clock::time_point anchor_wall_;
  sim::Cycle anchor_cycle_ = 0;
  std::chrono::steady_clock::time_point last_publish_;
  sim::Cycle last_publish_cycle_ = 0;
  double ratio_ = 0;  // virtual time over wall time since the publication before

  // What the page shows of the run comes from its events (the frames counted here, the sensor
  // followed through the scenario's actions), not from the board or the other listeners.
  std::uint64_t frames_ = 0;
  SensorFollower sensor_;
  std::map<int, Held> held_;  // buttons held by a page
  std::array<bool, 5> pressed_{};
  std::optional<std::uint32_t> count_override_;
  Frame frame_;
  std::uint64_t frame_published_ = 0;
  std::vector<Expectation> expectations_;
  bool expectations_changed_ = true;

  // Rows since the last publication, and the newest interrupt row (grown while the same handler
  // comes again): the trace's line of its first entry, how many entries, the last one's cycle.
  std::vector<web::Row> i2c_, irq_, points_, marks_;
  std::uint64_t next_id_ = 0;
  int irq_exception_ = -1;
  std::string irq_first_;
  sim::Cycle irq_last_ = 0;
  std::uint64_t irq_count_ = 0, irq_id_ = 0;
  bool irq_dirty_ = false;

  std::string trace_pending_;
  std::uint64_t trace_events_ = 0, trace_bytes_ = 0;
  bool trace_full_ = false;
};

}  // namespace thermosim
