#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/process/OpenedFile.hpp"
#include "platform/process/ProcessTable.hpp"

// What a process holds in its memory, read through its /proc entries: its environment and the
// files it maps. Both are the process's own words, read with bounds. Every function takes a
// descriptor of /proc.
namespace kolvex::platform::processfiles {

// The "environ" below `entry` ("<pid>" or a thread's "<tid>" below a task folder of `directory`).
std::optional<std::string> environmentOf(int directory, const char* entry);

std::vector<OpenedFile> openMappedFiles(int proc, int pid,
                                        const ProcessTable::MappingFilter& wanted);

}  // namespace kolvex::platform::processfiles
