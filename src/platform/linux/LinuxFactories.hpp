#pragma once

// The Linux implementations behind the platform interfaces, gathered for the composition in
// LinuxPlatform and for the programs and tests that build a platform of their own.
#include "platform/apps/linux/LinuxBundleReader.hpp"
#include "platform/apps/linux/LinuxDesktopEntryReader.hpp"
#include "platform/exec/linux/LinuxExecEvents.hpp"
#include "platform/process/linux/LinuxProcessTable.hpp"
#include "platform/system/linux/BootClock.hpp"
#include "platform/system/linux/BootIdentifier.hpp"
#include "platform/system/linux/CaresNameServerQuery.hpp"
#include "platform/system/linux/Journal.hpp"
#include "platform/system/linux/LinuxContentDigester.hpp"
#include "platform/system/linux/LinuxFileSystem.hpp"
#include "platform/system/linux/LinuxProtectedFiles.hpp"
#include "platform/system/linux/LinuxFileWatch.hpp"
#include "platform/system/linux/LinuxResolver.hpp"
#include "platform/system/linux/LinuxToolLauncher.hpp"
#include "platform/system/linux/RandomUuid.hpp"
