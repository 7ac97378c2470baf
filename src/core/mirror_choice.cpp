#include "core/mirror_choice.h"

namespace core {

MirrorChoice::MirrorChoice(size_t mirrors) : mirrors_(mirrors) {}

size_t MirrorChoice::Pick(size_t avoid) {
  size_t best = kNone;
  for (size_t m = 0; m < mirrors_.size(); ++m) {
    if (m == avoid && mirrors_.size() > 1) continue;
    if (best == kNone || mirrors_[m].failures < mirrors_[best].failures ||
        (mirrors_[m].failures == mirrors_[best].failures && mirrors_[m].underWay < mirrors_[best].underWay))
      best = m;
  }
  if (best != kNone) ++mirrors_[best].underWay;
  return best;
}

void MirrorChoice::Ended(size_t mirror, bool served) {
  Mirror& ended = mirrors_.at(mirror);
  if (ended.underWay > 0) --ended.underWay;
  if (served)
    ended.failures = 0;
  else
    ++ended.failures;
}

void MirrorChoice::Refused(size_t mirror) { ++mirrors_.at(mirror).failures; }

bool MirrorChoice::AnyHealthy() const {
  for (const Mirror& mirror : mirrors_) {
    if (mirror.failures == 0) return true;
  }
  return false;
}

}  // namespace core
