#pragma once
// One QGuiApplication (offscreen) for the whole test program: the wait cursor and
// the pool's timer need an application object.

#include <gtest/gtest.h>

#include <QGuiApplication>

class GuiEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    if (!QCoreApplication::instance()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      static int argc = 1;
      static char name[] = "vxdatabase_session_test";
      static char* argv[] = {name, nullptr};
      new QGuiApplication(argc, argv);
    }
  }
};
