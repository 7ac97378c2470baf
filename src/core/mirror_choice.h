// Which mirror the next transfer of a download spread over several goes to.
// The healthy mirrors share the transfers, the one with the fewest under way
// first; a mirror whose transfers failed or were too slow since it last
// served one whole is asked only while every other has failed as often.
#pragma once

#include <cstddef>
#include <vector>

namespace core {

class MirrorChoice {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  explicit MirrorChoice(size_t mirrors);

  // The mirror for a transfer, counted as under way until Ended: not
  // `avoid` (the one that failed this transfer's bytes last; kNone: any)
  // when there is another. kNone when there are no mirrors.
  size_t Pick(size_t avoid);
  // A transfer of the mirror is over: it brought the bytes whole, or it
  // failed or was too slow.
  void Ended(size_t mirror, bool served);
  // Bytes the mirror served whole turned out not to be what was asked for.
  void Refused(size_t mirror);

  // True while some mirror has not failed since it last served.
  bool AnyHealthy() const;

 private:
  struct Mirror {
    int underWay = 0;
    int failures = 0;  // since it last served
  };
  std::vector<Mirror> mirrors_;
};

}  // namespace core
