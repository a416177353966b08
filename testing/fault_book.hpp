// The bookkeeping of faults put on a host's system-call table: each call of a kind counted, and
// the fault that hits it handed back (the Nth call, once or from then on). The table's entries are
// plain functions, so they reach the book through a static: one book at a time.
//   Fault needs: kind (an enum of at most `kinds` values), nth, persist, shortTo, none.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace kittest {

template <class Fault, std::size_t kinds>
class FaultBook {
 public:
  using Kind = decltype(Fault::kind);

  // A persistent fault stops after this many hits, so that an operation that would retry it for
  // ever ends, with a call count the test then rejects, instead of hanging.
  static constexpr int runaway = 1000;

  FaultBook() { active_ = this; }
  ~FaultBook() { active_ = nullptr; }
  FaultBook(const FaultBook&) = delete;
  FaultBook& operator=(const FaultBook&) = delete;

  void inject(const Fault& fault) { faults_.push_back({fault, 0}); }
  void inject(const std::vector<Fault>& faults) {
    for (const Fault& fault : faults) inject(fault);
  }
  int calls(Kind kind) const { return calls_[static_cast<std::size_t>(kind)]; }

 protected:
  // Counts the call and returns the fault that hits it, if any.
  static const Fault* hit(Kind kind) {
    FaultBook& self = *active_;
    const int count = ++self.calls_[static_cast<std::size_t>(kind)];
    for (Armed& armed : self.faults_) {
      const Fault& fault = armed.fault;
      if (fault.kind != kind) continue;
      if (count == fault.nth || (fault.persist && count > fault.nth && armed.hits < runaway)) {
        ++armed.hits;
        return &fault;
      }
    }
    return nullptr;
  }
  // A fault on a read or write that fails the call rather than shortening it.
  static bool failing(const Fault* fault) {
    return fault != nullptr && fault->shortTo == 0 && !fault->none;
  }

 private:
  struct Armed {
    Fault fault;
    int hits;
  };

  static inline FaultBook* active_ = nullptr;
  std::array<int, kinds> calls_{};
  std::vector<Armed> faults_;
};

}  // namespace kittest
