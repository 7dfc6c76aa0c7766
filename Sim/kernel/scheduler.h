// Event scheduler of the simulated board. Models schedule actions at future cycles; the CPU side
// advances time, and every action due runs at its own cycle, in time order, ties in the order
// they were scheduled. Deterministic by construction.
//
// Hot path: at(), cancel() and advance_to() allocate nothing in steady state. Actions live in
// fixed inline storage (Scheduler::Action, at most Action::kCapacity bytes of captures, checked
// at compile time), in slots that are reused, ordered by a binary heap in one vector; the vectors
// grow only when more actions are outstanding at once than ever before.
//
// Timers are the cheaper path for a model's own recurring step (the I2C master's next bus step,
// the SysTick's next zero): a plain callback registered once, then armed for one cycle at a time.
// Arming costs no action built and no slot taken or released, and an armed timer runs among the
// actions exactly as an action scheduled with at() at the moment of arming would. A board has a
// few timers (at most kMaxTimers); the armed ones are kept beside the heap in a short list in the
// order they are due. Arming, disarming and running a timer allocate nothing.
//
// The cycle of whatever is due first (an action or a timer) is kept up to date as they change, so
// that advance_to() with nothing due is one comparison.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Sim/kernel/time.h"

namespace sim {

// A move-only `void()` callable held in place: no heap, whatever it captures. Capture `this` and
// a few small values (an enum, a generation count), not containers.
// NOLINTBEGIN(cppcoreguidelines-pro-type-member-init,google-explicit-constructor): see the constructors
class InlineAction {
 public:
  static constexpr std::size_t kCapacity = 48;
  static constexpr std::size_t kAlignment = alignof(void*);  // so that a scheduler slot is 64 bytes

  // storage_ stays raw until a callable is built in it; the converting constructor is implicit, as
  // std::function's: a lambda converts.
  InlineAction() noexcept = default;

  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, InlineAction>>>
  InlineAction(F&& f) {
    construct(std::forward<F>(f));
  }

  // Replaces the callable with `f`, built in place.
  template <typename F>
  void assign(F&& f) {
    if constexpr (std::is_same_v<std::decay_t<F>, InlineAction>) {
      *this = std::forward<F>(f);
    } else {
      destroy();
      construct(std::forward<F>(f));
    }
  }

  InlineAction(InlineAction&& other) noexcept { take(other); }
  // NOLINTEND(cppcoreguidelines-pro-type-member-init,google-explicit-constructor)
  InlineAction& operator=(InlineAction&& other) noexcept {
    if (this != &other) {
      destroy();
      take(other);
    }
    return *this;
  }
  InlineAction(const InlineAction&) = delete;
  InlineAction& operator=(const InlineAction&) = delete;
  ~InlineAction() { destroy(); }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->invoke(storage_); }

 private:
  template <typename F>
  void construct(F&& f) {
    using Fn = std::decay_t<F>;
    static_assert(std::is_invocable_r_v<void, Fn&>, "a scheduled action is called with no arguments");
    static_assert(sizeof(Fn) <= kCapacity,
                  "the captures of this scheduled action do not fit Scheduler::Action's inline storage "
                  "(InlineAction::kCapacity bytes): capture `this` and small values, not containers");
    static_assert(alignof(Fn) <= kAlignment, "a scheduled action's captures are over-aligned (8 bytes at most)");
    static_assert(std::is_nothrow_move_constructible_v<Fn>, "a scheduled action must move without throwing");
    ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
    ops_ = &kOps<Fn>;
  }

  struct Ops {
    void (*invoke)(void*);
    void (*relocate)(void* to, void* from) noexcept;  // null: copy the bytes
    void (*destroy)(void*) noexcept;                  // null: nothing to do
  };

  template <typename Fn>
  static constexpr bool kTrivial = std::is_trivially_copyable_v<Fn>&& std::is_trivially_destructible_v<Fn>;

  template <typename Fn>
  static constexpr Ops kOps = {
      [](void* p) { (*static_cast<Fn*>(p))(); },
      kTrivial<Fn> ? nullptr
                   : +[](void* to, void* from) noexcept {
                       ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
                       static_cast<Fn*>(from)->~Fn();
                     },
      kTrivial<Fn> ? nullptr : +[](void* p) noexcept { static_cast<Fn*>(p)->~Fn(); },
  };

  void take(InlineAction& other) noexcept {
    ops_ = other.ops_;
    if (ops_ == nullptr) return;
    if (ops_->relocate != nullptr) {
      ops_->relocate(storage_, other.storage_);
    } else {
      std::memcpy(storage_, other.storage_, kCapacity);
    }
    other.ops_ = nullptr;
  }
  void destroy() noexcept {
    if (ops_ != nullptr && ops_->destroy != nullptr) ops_->destroy(storage_);
    ops_ = nullptr;
  }

  alignas(kAlignment) unsigned char storage_[kCapacity];
  const Ops* ops_ = nullptr;
};

class Scheduler {
 public:
  using Action = InlineAction;
  using Id = std::uint64_t;

  Scheduler();

  Cycle now() const { return now_; }

  // Schedules `action` at cycle `when` (not before now). Returns an id for cancel().
  // The action (a callable taking no arguments, or an Action) is built in its slot.
  template <typename F>
  Id at(Cycle when, F&& action) {
    const std::uint32_t slot = take_slot();
    if constexpr (std::is_nothrow_constructible_v<std::decay_t<F>, F&&>) {
      slots_[slot].action.assign(std::forward<F>(action));
    } else {
      try {
        slots_[slot].action.assign(std::forward<F>(action));
      } catch (...) {
        free_slots_.push_back(slot);  // a capture that failed to copy
        throw;
      }
    }
    return enqueue(when, slot);
  }
  template <typename F>
  Id after(Cycle delay, F&& action) {
    return at(now_ + delay, std::forward<F>(action));
  }
  // Cancels a scheduled action; unknown, cancelled or already-run ids are ignored.
  void cancel(Id id);

  // ---- Timers ----
  using TimerId = std::uint32_t;
  using TimerCallback = void (*)(void* context);
  static constexpr std::size_t kMaxTimers = 16;
  // Registers a timer that calls `callback(context)` when due; disarmed. Timers are never removed
  // (register them at construction); they survive reset(), disarmed.
  TimerId add_timer(TimerCallback callback, void* context);
  // Arms `timer` for cycle `when` (not before now), as at(when, ...) would schedule it: in time
  // order, ties in the order of scheduling. An armed timer is moved (as cancel() and at()).
  // Inline: a model arms its timer on every step.
  void arm(TimerId timer, Cycle when) {
    Timer& t = timers_[timer];
    if (t.armed) [[unlikely]] {
      unlist(timer);
      update_next();
    }
    t.armed = true;
    const Cycle at = when > now_ ? when : now_;
    t.when = at;
    const std::uint64_t sequence = next_sequence_++;
    // The newest sequence: due after every armed timer due at the same cycle or earlier, which lie
    // nearer the end of the list.
    std::size_t i = armed_count_++;
    for (; i > 0 && armed_[i - 1].when <= at; --i) armed_[i] = armed_[i - 1];
    armed_[i] = Armed{at, sequence, timer};
    if (at < next_when_) next_when_ = at;
  }
  // Disarms `timer`; a disarmed timer is left alone. A timer is disarmed just before it runs.
  void disarm(TimerId timer);
  bool armed(TimerId timer) const { return timers_[timer].armed; }
  // The cycle an armed timer is due.
  Cycle due(TimerId timer) const { return timers_[timer].when; }

  // Cycle of the earliest scheduled action or armed timer, if any.
  std::optional<Cycle> next_time() const {
    if (heap_.empty() && armed_count_ == 0) return std::nullopt;
    return next_when_;
  }

  // Runs every action (and timer) due at or before `until`, each with now() at its own cycle,
  // then sets now() to `until`. Actions may schedule further actions; those due by `until` run too.
  void advance_to(Cycle until) {
    if (next_when_ <= until) run_due(until);
    if (until > now_) now_ = until;
  }

  // Back to cycle 0 with nothing scheduled. Ids from before never match a later action.
  void reset();

 private:
  static constexpr std::uint32_t kNotQueued = ~std::uint32_t{0};
  static constexpr Cycle kNever = ~Cycle{0};
  static constexpr int kSlotBits = 20;  // up to 2^20 actions outstanding at once

  struct Entry {
    Cycle when;
    std::uint64_t order;  // scheduling sequence (ties) << kSlotBits | slot
    std::uint32_t slot() const { return static_cast<std::uint32_t>(order & ((1u << kSlotBits) - 1u)); }
  };
  struct Slot {
    Action action;
    std::uint32_t generation = 1;  // the id's upper half; bumped each time the slot is freed
    std::uint32_t heap_index = kNotQueued;
  };
  static_assert(sizeof(Slot) == 64, "a slot is 64 bytes, without padding");
  struct Timer {
    TimerCallback callback = nullptr;
    void* context = nullptr;
    Cycle when = 0;  // while armed
    bool armed = false;
  };
  // An armed timer in the list: its cycle and its sequence of scheduling, shared with the
  // actions (ties), beside it, so that ordering never looks into timers_.
  struct Armed {
    Cycle when;
    std::uint64_t sequence;
    TimerId timer;
  };
  // Whether the armed timer `a` runs before the heap's front (the heap not empty).
  bool before_heap_front(const Armed& a) const {
    const Entry& e = heap_.front();
    return a.when != e.when ? a.when < e.when : a.sequence < e.order >> kSlotBits;
  }

  static bool earlier(const Entry& a, const Entry& b) {
    return a.when != b.when ? a.when < b.when : a.order < b.order;
  }
  std::uint32_t take_slot();
  Id enqueue(Cycle when, std::uint32_t slot);
  void run_due(Cycle until);
  [[gnu::noinline]] void run_first_action();
  void unlist(TimerId timer);  // out of armed_
  // After a change of the heap's front (heap_changed, then update_next) or of the armed timers.
  void heap_changed() { heap_next_ = heap_.empty() ? kNever : heap_.front().when; }
  void update_next() {
    const Cycle timer = armed_count_ == 0 ? kNever : armed_[armed_count_ - 1].when;
    next_when_ = heap_next_ < timer ? heap_next_ : timer;
  }
  void place(std::size_t index, const Entry& entry) {
    heap_[index] = entry;
    slots_[entry.slot()].heap_index = static_cast<std::uint32_t>(index);
  }
  // Both take the entry by value rather than reading it back from the heap just written.
  void sift_up(std::size_t index, Entry entry);
  void sift_down(std::size_t index, Entry entry);
  void remove_at(std::size_t index);
  void release(std::uint32_t slot);

  Cycle now_ = 0;
  std::uint64_t next_sequence_ = 0;  // 44 bits in an entry: 1.7e13 actions per run
  std::vector<Entry> heap_;          // min-heap on (when, order)
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  std::array<Timer, kMaxTimers> timers_{};
  std::size_t timer_count_ = 0;
  std::array<Armed, kMaxTimers> armed_{};  // the armed timers, the one due first last
  std::size_t armed_count_ = 0;
  Cycle heap_next_ = kNever;  // the heap's front
  Cycle next_when_ = kNever;  // the heap's front or the first armed timer, the earlier
};

}  // namespace sim
