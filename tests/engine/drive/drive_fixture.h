// A TSCSIDevice wired to scripted drives, with a fixed wall clock so that
// command log lines are reproducible.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/drive/scripted_transport.h"
#include "engine/drive/scsi_device.h"

namespace norvane::test {

// 2026-12-10 14:07:09.042 UTC: log lines read "07:09:042".
inline std::chrono::system_clock::time_point FixedTime() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1796911629042LL));
}

struct TScriptedSetup {
  std::shared_ptr<TScriptedPassThrough> PassThrough = std::make_shared<TScriptedPassThrough>();
  std::shared_ptr<TScriptedAspi> Aspi;  // handed out by the loader when set
  std::string RequestedLibrary;
  int LoaderCalls = 0;

  TDriveEnvironment Environment() {
    TDriveEnvironment env;
    env.PassThrough = PassThrough;
    env.Clock = FixedTime;
    env.AspiLoader = [this](const std::string& name, std::string& error) -> std::unique_ptr<TAspiLibrary> {
      ++LoaderCalls;
      RequestedLibrary = name;
      if (!Aspi) {
        error = name + ": not found";
        return nullptr;
      }
      // The device owns what the loader returns; hand out a forwarding shell
      // so the test keeps the scripted library.
      struct TShell : TAspiLibrary {
        std::shared_ptr<TScriptedAspi> Inner;
        uint32_t GetSupportInfo() override { return Inner->GetSupportInfo(); }
        uint32_t SendCommand(void* block) override { return Inner->SendCommand(block); }
        std::string Version() override { return Inner->Version(); }
      };
      auto shell = std::make_unique<TShell>();
      shell->Inner = Aspi;
      return shell;
    };
    return env;
  }
};

// One scripted drive at letter C (address 1:0:0), initialised and selected.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Drive = std::make_shared<TScriptedDrive>();
    Drive->Address = {1, 0, 0, 0};
    Setup.PassThrough->Drives['C'] = Drive;
    Device = std::make_unique<TSCSIDevice>(Setup.Environment());
    ASSERT_TRUE(Device->InitializeDevices(false, "", ""));
    ASSERT_TRUE(Device->SelectDevice(0));
    Drive->ClearCommands();
  }

  // The only command sent since the last ClearCommands.
  TScriptedCommand OnlyCommand() {
    const auto commands = Drive->Commands();
    EXPECT_EQ(commands.size(), 1u);
    return commands.empty() ? TScriptedCommand{} : commands.back();
  }

  TScriptedSetup Setup;
  std::shared_ptr<TScriptedDrive> Drive;
  std::unique_ptr<TSCSIDevice> Device;
};

}  // namespace norvane::test
