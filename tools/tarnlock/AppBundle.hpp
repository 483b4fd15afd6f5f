#pragma once

#include <string>

#include "commitment/FocusCommitment.hpp"
#include "common/Error.hpp"
#include "platform/BundleReader.hpp"

namespace kolvex::tarnlock {

// The application entry for the bundle directory the user named: its absolute path, its
// identifier, and its name (CFBundleName, or the directory's name without ".app").
Result<FocusApplication> applicationAt(const std::string& argument,
                                       const platform::BundleReader& bundles);

}  // namespace kolvex::tarnlock
