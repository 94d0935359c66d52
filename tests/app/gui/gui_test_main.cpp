// The GUI tests run on the offscreen platform with one QApplication.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // No window of the tests reaches the desktop of the machine they run on
  // (its notifications, its sleep lock): those that test the desktop
  // services start buses of their own.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norvane-tests");
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/norvane-tests");
  // A first start offers the language of the user's locale: the tests
  // expect English texts whatever the machine's messages language is.
  if (qEnvironmentVariableIsEmpty("LC_ALL")) qputenv("LC_MESSAGES", "C");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
