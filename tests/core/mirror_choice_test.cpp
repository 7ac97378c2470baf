#include "core/mirror_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using core::MirrorChoice;

std::vector<size_t> PickMany(MirrorChoice& choice, int count) {
  std::vector<size_t> picked;
  for (int i = 0; i < count; ++i) picked.push_back(choice.Pick(MirrorChoice::kNone));
  return picked;
}

TEST(MirrorChoice, HealthyMirrorsShareTheTransfers) {
  MirrorChoice choice(3);
  EXPECT_EQ(PickMany(choice, 6), (std::vector<size_t>{0, 1, 2, 0, 1, 2}));
  // The mirror whose transfer ended first gets the next.
  choice.Ended(1, true);
  EXPECT_EQ(choice.Pick(MirrorChoice::kNone), 1u);
  EXPECT_TRUE(choice.AnyHealthy());
}

// A mirror that failed or was too slow is asked no more while another has
// failed less; once every mirror has failed as often, they share again, and
// a mirror that serves is healthy again.
TEST(MirrorChoice, AFailingMirrorIsAskedOnlyWhenTheOthersFailToo) {
  MirrorChoice choice(2);
  EXPECT_EQ(PickMany(choice, 2), (std::vector<size_t>{0, 1}));
  choice.Ended(0, false);
  EXPECT_EQ(PickMany(choice, 3), (std::vector<size_t>{1, 1, 1}));
  EXPECT_TRUE(choice.AnyHealthy());
  choice.Ended(1, false);
  EXPECT_FALSE(choice.AnyHealthy());
  // Mirror 1 has three transfers under way, mirror 0 none.
  EXPECT_EQ(PickMany(choice, 5), (std::vector<size_t>{0, 0, 0, 0, 1}));
  choice.Ended(0, true);
  EXPECT_TRUE(choice.AnyHealthy());
  EXPECT_EQ(PickMany(choice, 2), (std::vector<size_t>{0, 0}));
  // Bytes it served that were not the chunk count as a failure.
  choice.Refused(0);
  EXPECT_FALSE(choice.AnyHealthy());
}

// A transfer is not asked again of the mirror that failed its bytes last,
// while there is another, however often that one failed.
TEST(MirrorChoice, ATransferAvoidsTheMirrorThatFailedItLast) {
  MirrorChoice choice(2);
  choice.Ended(choice.Pick(MirrorChoice::kNone), false);  // mirror 0 fails
  EXPECT_EQ(choice.Pick(1), 0u);
  EXPECT_EQ(choice.Pick(0), 1u);
  MirrorChoice alone(1);
  EXPECT_EQ(alone.Pick(0), 0u);
  EXPECT_EQ(MirrorChoice(0).Pick(MirrorChoice::kNone), MirrorChoice::kNone);
}

}  // namespace
