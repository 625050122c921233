/*
 * Initialises GoogleTest, then calls RegisterAllClasses once before the tests run.
 */
#include <gtest/gtest.h>

#include "app/all_classes.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Has to come before RUN_ALL_TESTS, since tests may create registered classes.
  voxa::RegisterAllClasses();
  return RUN_ALL_TESTS();
}
