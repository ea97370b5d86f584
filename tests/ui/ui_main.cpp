// The window's tests run on Qt's offscreen platform, inside one application object.
#include <QApplication>

#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  Q_INIT_RESOURCE(tarnvik);
  return RUN_ALL_TESTS();
}
