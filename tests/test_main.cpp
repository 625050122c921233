#include <gtest/gtest.h>

#include "app/all_classes.h"
#include "core/references.h"

namespace {

// What a test destroyed is let go after it, as a frame lets it go, so that the
// memory of one test is not kept through the whole run.
class SweepAfterEachTest : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { voxa::SweepDestroyedReferences(); }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  voxa::RegisterAllClasses();
  testing::UnitTest::GetInstance()->listeners().Append(new SweepAfterEachTest());
  return RUN_ALL_TESTS();
}
