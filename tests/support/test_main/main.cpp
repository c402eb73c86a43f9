// The unit test programs' entry: the process locale comes from the environment, as GTK sets
// it in the real program, so a run under LANG=ru_RU.UTF-8 sees what a Russian desktop sees.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
